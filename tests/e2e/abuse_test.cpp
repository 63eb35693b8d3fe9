// The real service under abuse: slow and idle clients, malformed and
// oversized requests, 500 connections at once, clients that vanish while
// waiting for a generation slot, the largest images at once, and a stop in
// the middle of all of it. Every test ends by asking /health.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/abuse_support.hpp"

namespace markforge::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string repeat(std::string_view piece, std::size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// ------------------------------------------------------------ time limits

TEST(AbuseTest, HeaderSentSlowlyIsCutAtFiveSecondsWhileOthersAreServed) {
  auto server = startService();
  ASSERT_TRUE(server);
  const int port = server->port();

  RawClient slow = RawClient::connect(port);
  ASSERT_TRUE(slow.connected());
  const auto start = Clock::now();
  ASSERT_TRUE(slow.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  // One header byte every 100 ms, never the end of the section.
  const Dribbled d = dribbleUntilCut(slow, "x", 100ms, port, start, 15s);
  EXPECT_GE(d.cutAfter, 4.9);
  EXPECT_LE(d.cutAfter, 7.0);
  EXPECT_EQ(slow.unread(), "") << "the slow request must not be answered";
  EXPECT_GE(d.answered, 10);
  EXPECT_TRUE(healthy(port));
}

TEST(AbuseTest, IdleKeepAliveConnectionClosesAtTheIdleLimit) {
  // The short-clock build: the 120 s idle limit runs as 1.2 s.
  int port = 0;
  auto service = startShortClockService(port);
  ASSERT_TRUE(service);

  RawClient idle = RawClient::connect(port);
  RawClient busy = RawClient::connect(port);
  ASSERT_TRUE(idle.send(httpGet("/health")));
  ASSERT_TRUE(idle.readResponse());
  const auto idleSince = Clock::now();
  // Meanwhile a connection that asks again every few hundred milliseconds,
  // each time well within the limit, stays open throughout.
  double closedAfter = -1;
  while (secondsSince(idleSince) < 3.0) {
    ASSERT_TRUE(busy.send(httpGet("/health")));
    const auto r = busy.readResponse();
    ASSERT_TRUE(r) << "the busy connection was closed after " << secondsSince(idleSince) << " s";
    EXPECT_EQ(r->status, 200);
    if (closedAfter >= 0) {
      std::this_thread::sleep_for(300ms);
    } else if (idle.waitClosed(300ms)) {
      closedAfter = secondsSince(idleSince);
    }
  }
  if (closedAfter < 0 && idle.waitClosed(5s)) closedAfter = secondsSince(idleSince);
  EXPECT_GE(closedAfter, 1.0) << "closed before the idle limit";
  EXPECT_LE(closedAfter, 4.0) << "not closed at the idle limit";
  EXPECT_TRUE(healthy(port));
}

// What became of renderings sent at once to the short-clock build: how
// many were answered, how many cut off unanswered and when.
struct CutOff {
  int answered = 0;
  int cut = 0;
  double firstCut = 1e9;
  double lastCut = -1;
};

CutOff sendAtOnceAndWatch(Child& service, int port, const Rendering& rendering, int count) {
  std::vector<RawClient> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(RawClient::connect(port));
    EXPECT_TRUE(clients.back().connected()) << i;
  }
  const auto sent = Clock::now();
  for (std::size_t i = 0; i < clients.size(); ++i)
    EXPECT_TRUE(clients[i].send(httpGet(rendering.target(static_cast<int>(i)))));

  std::vector<pollfd> fds;
  for (auto& c : clients) fds.push_back({c.fd(), POLLIN, 0});
  CutOff out;
  while (out.answered + out.cut < count && secondsSince(sent) < 30) {
    // The request log must not fill its pipe: past about two thousand
    // lines the service would wait on it.
    service.readAvailable();
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      fds[i].fd = -1;
      if (const auto r = clients[i].readResponse(false, 5s)) {
        EXPECT_EQ(r->status, 200) << i;
        ++out.answered;
      } else {
        EXPECT_EQ(clients[i].unread(), "") << "request " << i << " was cut in the middle of its answer";
        const double t = secondsSince(sent);
        out.firstCut = std::min(out.firstCut, t);
        out.lastCut = std::max(out.lastCut, t);
        ++out.cut;
      }
    }
  }
  EXPECT_EQ(out.answered + out.cut, count) << "requests neither answered nor cut within 30 s";
  return out;
}

TEST(AbuseTest, RequestsWaitingPastTheWriteLimitAreCutWithoutAnAnswer) {
  // The short-clock build: the 30 s write limit runs as 300 ms. Many
  // renderings at once, four at a time: the first are answered, those still
  // waiting for a slot when their limit ends are cut off unanswered, at the
  // limit, and the service goes on. The rendering is one that takes a few
  // tens of milliseconds on the machine and build at hand (so some finish
  // within the limit, under the sanitizers too), and the number of them is
  // chosen so that the queue lasts several times the limit; a machine
  // that turns out faster than measured gets four times as many again.
  raiseDescriptorLimit();
  int port = 0;
  auto service = startShortClockService(port);
  ASSERT_TRUE(service);
  constexpr double kLimit = 0.3;
  const TimedRendering timed = renderingTakingAtMost(port, 0.03);
  ASSERT_GT(timed.seconds, 0);
  const double atOnce = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  int count = std::clamp(static_cast<int>(4 * kLimit * atOnce / timed.seconds), 40, 4000);
  CutOff seen;
  for (int attempt = 0; attempt < 3; ++attempt) {
    seen = sendAtOnceAndWatch(*service, port, timed.rendering, count);
    if (::testing::Test::HasFailure()) return;
    if (seen.cut >= 1 && seen.answered >= 1) break;
    if (seen.cut == 0) count = std::min(4 * count, 4000);
  }
  EXPECT_GE(seen.answered, 1) << "no rendering was answered within the limit";
  ASSERT_GE(seen.cut, 1) << "every request of " << count
                         << " was answered within 300 ms: the renderings were too quick to show the limit";
  EXPECT_GE(seen.firstCut, kLimit - 0.01) << "a waiting request was cut before its limit";
  EXPECT_LE(seen.lastCut, 3.0) << "a waiting request outlived its limit";
  EXPECT_TRUE(healthy(port));
}

TEST(AbuseTest, ShippedExecutableKeepsAnIdleConnectionPastTheShortClock) {
  // The real executable has not been built with the short clock: a
  // connection idle for 2.5 s (twice the short limit) still serves.
  auto server = startService();
  ASSERT_TRUE(server);
  RawClient c = RawClient::connect(server->port());
  ASSERT_TRUE(c.send(httpGet("/health")));
  ASSERT_TRUE(c.readResponse());
  EXPECT_FALSE(c.waitClosed(2500ms));
  ASSERT_TRUE(c.send(httpGet("/health")));
  const auto r = c.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// ------------------------------------------------------------ bad requests

TEST(AbuseTest, MalformedAndOversizedRequestsAreRefusedWithoutHarmingOthers) {
  auto server = startService();
  ASSERT_TRUE(server);
  const int port = server->port();

  // A kept-alive client and a rendering in progress, both from before.
  RawClient kept = RawClient::connect(port);
  ASSERT_TRUE(kept.send(httpGet("/health")));
  ASSERT_TRUE(kept.readResponse());
  RawClient rendering = RawClient::connect(port);
  ASSERT_TRUE(rendering.send(httpGet("/qr?text=" + repeat("7", 7089) + "&level=L&module=10&quiet=16")));

  const std::string bigField = "X-Big: " + repeat("a", (1 << 20) + 100) + "\r\n";
  const std::string manyFields = repeat("X-Many: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n", 20000);
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  const std::vector<Case> cases = {
      {"no request line", "HELLO\r\n\r\n", 400},
      {"request line without a version", "GET /health\r\nHost: x\r\n\r\n", 400},
      {"unsupported protocol version", "GET /health HTTP/3.0\r\nHost: x\r\n\r\n", 505},
      {"malformed protocol version", "GET /health HTTP/2\r\nHost: x\r\n\r\n", 400},
      {"HTTP/1.1 without Host", "GET /health HTTP/1.1\r\n\r\n", 400},
      {"two Host fields", "GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"target that is no path", "GET health HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"bad escape in the path", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"control byte in a field", "GET /health HTTP/1.1\r\nHost: x\r\nX-Bad: a\x01z\r\n\r\n", 400},
      {"field without a colon", "GET /health HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n", 400},
      {"NUL in the request line", std::string("GET /he\0lth HTTP/1.1\r\nHost: x\r\n\r\n", 34), 400},
      {"bad chunked body", "POST /health HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"one field over 1 MiB", "GET /health HTTP/1.1\r\nHost: x\r\n" + bigField + "\r\n", 431},
      {"header section over 1 MiB", "GET /health HTTP/1.1\r\nHost: x\r\n" + manyFields + "\r\n", 431},
      {"body over 1 MiB", "POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n" + repeat("b", 2000000),
       413},
  };
  for (const Case& c : cases) {
    RawClient bad = RawClient::connect(port);
    ASSERT_TRUE(bad.connected()) << c.what;
    (void)bad.send(c.bytes);  // the server may refuse and close before it has read everything
    const auto r = bad.readResponse();
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_TRUE(bad.waitClosed(5s)) << c.what << ": the connection stays open after a refusal";
  }

  // The others never noticed.
  const auto rendered = rendering.readResponse();
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->status, 200);
  EXPECT_TRUE(pngSize(rendered->body));
  ASSERT_TRUE(kept.send(httpGet("/health")));
  const auto again = kept.readResponse();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_TRUE(healthy(port));
}

// ------------------------------------------------------------ many clients

TEST(AbuseTest, FiveHundredConcurrentConnectionsAreAllAnswered) {
  raiseDescriptorLimit();
  auto server = startService();
  ASSERT_TRUE(server);
  const int port = server->port();

  constexpr int kConnections = 500;
  std::vector<RawClient> clients;
  clients.reserve(kConnections);
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(RawClient::connect(port));
    ASSERT_TRUE(clients.back().connected()) << i;
  }
  // All 500 are open before the first request goes out; one in five asks
  // for a rendering, so the generation gate queues while the rest is served.
  const auto start = Clock::now();
  for (int i = 0; i < kConnections; ++i) {
    const std::string target = i % 5 == 0 ? "/qr?text=connection+" + std::to_string(i) : "/health";
    ASSERT_TRUE(clients[static_cast<std::size_t>(i)].send(httpGet(target))) << i;
  }
  int answered = 0;
  for (int i = 0; i < kConnections; ++i) {
    const auto r = clients[static_cast<std::size_t>(i)].readResponse(false, 60s);
    ASSERT_TRUE(r) << "connection " << i << " was not answered";
    EXPECT_EQ(r->status, 200) << i;
    if (i % 5 == 0) {
      EXPECT_TRUE(pngSize(r->body)) << i;
    } else {
      EXPECT_EQ(r->body, kHealthBody) << i;
    }
    ++answered;
  }
  EXPECT_EQ(answered, kConnections);
  std::cout << "[ figures  ] 500 concurrent connections answered in " << secondsSince(start) << " s\n";
  EXPECT_TRUE(healthy(port));
}

TEST(AbuseTest, RunningOutOfDescriptorsIsSurvived) {
  // Started with room for 64 descriptors, the service cannot take all of a
  // hundred clients at once: the rest wait in the listen queue while it
  // retries, and are served as soon as others leave.
#ifdef MARKFORGE_SANITIZED
  // UBSan's check of a dynamic type probes memory through a pipe, which it
  // cannot open once the process is out of descriptors, and then reports a
  // false "invalid vptr" inside Asio.
  GTEST_SKIP() << "built with a sanitizer, whose runtime needs free descriptors itself";
#endif
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto server = startService();
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(server);
  const int port = server->port();

  constexpr int kClients = 100, kFirst = 40;
  std::vector<RawClient> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(RawClient::connect(port));
    ASSERT_TRUE(clients.back().connected()) << i;
    ASSERT_TRUE(clients.back().send(httpGet("/health"))) << i;
  }
  for (int i = 0; i < kFirst; ++i) {
    const auto r = clients[static_cast<std::size_t>(i)].readResponse();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 200) << i;
  }
  ASSERT_TRUE(server->waitForLog("http: accept error: too many open files; retrying in 5ms")) << server->child().err();
  for (int i = 0; i < 70; ++i) clients[static_cast<std::size_t>(i)].close();
  for (int i = 70; i < kClients; ++i) {
    const auto r = clients[static_cast<std::size_t>(i)].readResponse(false, 20s);
    ASSERT_TRUE(r) << i << " was never served";
    EXPECT_EQ(r->status, 200) << i;
  }
  EXPECT_TRUE(healthy(port));
}

TEST(AbuseTest, ClientsThatVanishWhileWaitingForASlotLeaveNoWorkBehind) {
  raiseDescriptorLimit();
  auto server = startService();
  ASSERT_TRUE(server);
  const int port = server->port();
  const pid_t pid = server->child().pid();

  // The largest renderings (Data Matrix 144 × 144, 4032 × 4032 pixels, 144
  // rows of modules to filter and compress): four take the slots, the rest
  // queue, about a second of work in all. The clients stay and read their
  // answers.
  const std::string busyTarget = "/datamatrix?text=" + repeat("9", 3116) + "&module=28&quiet=0";
  const int busyCount = answersFilling(port, busyTarget, 1.0);
  std::vector<RawClient> busy;
  const long long idle = cpuTicks(pid);
  for (int i = 0; i < busyCount; ++i) {
    busy.push_back(RawClient::connect(port));
    ASSERT_TRUE(busy.back().send(httpGet(busyTarget)));
  }
  // Rendering is under way (the service has used CPU time since): the
  // slots are taken and the queue is long.
  ASSERT_TRUE(server->child().readUntil([&] { return cpuTicks(pid) - idle >= 5; }, 30s));
  // And every one of them read and queued, so that the waiters queue behind them all.
  ASSERT_TRUE(server->waitServerReadAll(30s));

  // Forty more queue behind them and vanish. Their text cannot be encoded,
  // so a generator that ran for one would answer 400 into the void and its
  // log line would show 400; a waiter that gave up writes nothing and its
  // line shows 200.
  constexpr int kWaiters = 40;
  for (int i = 0; i < kWaiters; ++i) {
    RawClient waiter = RawClient::connect(port);
    ASSERT_TRUE(waiter.send(httpGet("/code128?text=%C3%A9")));
    waiter.close();
  }
  expectWaitersLeftNoWorkBehind(*server, busy, kWaiters, 60s);
  EXPECT_TRUE(healthy(port));
}

// ------------------------------------------------------------ largest images

// A request whose module is raised as far as the pixel limit allows.
struct LargeImage {
  std::string route;
  std::string rest;  // the query after module
};

std::vector<LargeImage> largeImages() {
  return {
      {"/qr", "text=" + repeat("1", 7089) + "&level=L&quiet=16"},
      {"/datamatrix", "text=" + repeat("2", 3116) + "&quiet=16"},
      {"/aztec", "text=" + repeat("3", 3748) + "&quiet=16"},
      {"/pdf417", "text=" + repeat("4", 2610) + "&quiet=16"},
      {"/code128", "text=" + repeat("a", 80) + "&quiet=16&height=600"},
      {"/code39", "text=" + repeat("W", 128) + "&quiet=16&height=600&label=1"},
      {"/code93", "text=" + repeat("K", 128) + "&quiet=16&height=600&label=1"},
      {"/itf", "text=" + repeat("42", 64) + "&quiet=16&height=600"},
  };
}

TEST(AbuseTest, EightOfTheLargestImagesAtOnceStayUnder400MiB) {
  auto server = startService();
  ASSERT_TRUE(server);
  const int port = server->port();

  // Find, one at a time, the largest module each request is allowed.
  std::vector<std::string> targets;
  for (const LargeImage& img : largeImages()) {
    std::string chosen;
    for (int module = 32; module >= 2 && chosen.empty(); --module) {
      const std::string target = img.route + "?module=" + std::to_string(module) + "&" + img.rest;
      const auto r = fetch(port, target);
      ASSERT_TRUE(r) << target;
      if (r->status == 200) chosen = target;
    }
    ASSERT_FALSE(chosen.empty()) << img.route;
    targets.push_back(chosen);
  }

  // All eight at once.
  std::vector<RawClient> clients;
  for (const std::string& target : targets) {
    clients.push_back(RawClient::connect(port));
    ASSERT_TRUE(clients.back().send(httpGet(target)));
  }
  const auto start = Clock::now();
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const auto r = clients[i].readResponse(false, 120s);
    ASSERT_TRUE(r) << targets[i].substr(0, 40);
    ASSERT_EQ(r->status, 200) << targets[i].substr(0, 40);
    const auto size = pngSize(r->body);
    ASSERT_TRUE(size);
    const std::int64_t pixels = size->first * size->second;
    EXPECT_LE(pixels, 16'777'216) << targets[i].substr(0, 40);
    EXPECT_GE(pixels, 16'777'216 / 4 * 3) << targets[i].substr(0, 40) << " is not near the limit";
  }
  const double took = secondsSince(start);
  const long peak = peakResidentKiB(server->child().pid());
  ASSERT_GT(peak, 0);
  std::cout << "[ figures  ] eight largest images in " << took << " s, peak resident memory " << peak / 1024
            << " MiB\n";
  RecordProperty("peak_resident_kib", static_cast<int>(peak));
  EXPECT_TRUE(healthy(port));
#ifdef MARKFORGE_SANITIZED
  // The sanitizer's shadow memory and quarantine are not the shipped executable's.
  std::cout << "[ figures  ] built with a sanitizer: the 400 MiB bound is checked on the shipped build only\n";
#else
  EXPECT_LT(peak, 400 * 1024);
#endif
}

// ------------------------------------------------------------ stop under load

TEST(AbuseTest, StopDuringAllOfItEndsWithStatusZero) {
  raiseDescriptorLimit();
  for (const bool bySignal : {true, false}) {
    SCOPED_TRACE(bySignal ? "SIGTERM" : "POST /exit");
    auto server = startService();
    ASSERT_TRUE(server);
    const int port = server->port();

    std::vector<RawClient> clients;
    auto open = [&](const std::string& bytes) {
      clients.push_back(RawClient::connect(port));
      ASSERT_TRUE(clients.back().send(bytes));
    };
    for (int i = 0; i < 10; ++i) open("GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ");  // headers never finished
    for (int i = 0; i < 20; ++i) {                                                     // kept alive, idle
      open(httpGet("/health"));
      ASSERT_TRUE(clients.back().readResponse());
    }
    for (const LargeImage& img : largeImages()) open(httpGet(img.route + "?module=4&" + img.rest));  // rendering
    for (int i = 0; i < 20; ++i) open(httpGet("/code128?text=waiting+" + std::to_string(i)));        // queued
    for (int i = 0; i < 5; ++i) open("BOGUS\r\n\r\n");                                               // refused
    ASSERT_TRUE(healthy(port));

    const auto stopAt = Clock::now();
    if (bySignal) {
      ASSERT_TRUE(server->waitSignalsRegistered());
      server->child().kill(SIGTERM);
    } else {
      RawClient exit = RawClient::connect(port);
      ASSERT_TRUE(exit.send(httpGet("/exit?token=" + server->token(), "POST")));
      const auto r = exit.readResponse();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
    }
    const ExitInfo e = server->child().wait(20s);
    EXPECT_TRUE(e.exited) << server->child().err();
    EXPECT_EQ(e.status, 0);
    EXPECT_LE(secondsSince(stopAt), 8.0) << "the stop is bounded by its 5 s limit";
    EXPECT_EQ(server->countLog("shutting down"), 1);
  }
}

}  // namespace
}  // namespace markforge::testing
