/*
 * Starts services on free ports, sends them requests, and judges them from outside by their
 * answers, their log and their /proc entries. Each fetch opens a connection of its own, and the
 * timing helpers build on it: they measure single answers first, then choose how much work or how
 * large a rendering a test needs on this machine. The longer checks run client threads beside the
 * main one, share their progress through atomics, and join the threads before they judge the
 * totals or return.
 */
#include "e2e/abuse_support.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace markforge::testing {

std::unique_ptr<ServerProcess> startService(std::vector<std::string> args) {
  args.insert(args.begin(), {"-port", std::to_string(freePort())});
  auto server = std::make_unique<ServerProcess>(args);
  if (!server->waitReady()) {
    // ADD_FAILURE records the failure without leaving the function, so nullptr can still be
    // returned. Callers must check for it.
    ADD_FAILURE() << "the service did not start: " << server->child().out() << server->child().err();
    return nullptr;
  }
  return server;
}

std::unique_ptr<Child> startShortClockService(int& port) {
  port = freePort();
  auto child =
      std::make_unique<Child>(std::vector<std::string>{MARKFORGE_SHORTCLOCK_EXE, "-port", std::to_string(port)});
  if (!child->readStdoutLines(2, std::chrono::seconds(10))) {
    ADD_FAILURE() << "the short-clock service did not start: " << child->out() << child->err();
    return nullptr;
  }
  return child;
}

std::optional<HttpResponse> fetch(int port, const std::string& target, std::chrono::milliseconds limit) {
  RawClient c = RawClient::connect(port);
  if (!c.connected() || !c.send(httpGet(target))) return std::nullopt;
  // The limit applies to reading the response only, not to connecting or sending.
  return c.readResponse(false, limit);
}

double secondsPerAnswer(int port, const std::string& target, int tries) {
  std::vector<double> each;
  for (int i = 0; i < tries; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto answer = fetch(port, target);
    each.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_TRUE(answer && answer->status == 200) << target;
  }
  std::sort(each.begin(), each.end());
  // For an even number of tries this is the upper of the two middle times: with 4 tries, the third
  // fastest.
  return each.empty() ? 0 : each[each.size() / 2];
}

int answersFilling(int port, const std::string& target, double seconds) {
  // The floor keeps the division below finite. At 0.01 s an answer, 2 seconds on four cores give 2
  // * 4 / 0.01 = 800 answers. hardware_concurrency may return 0 when it does not know, which the
  // clamp turns into 1.
  const double each = std::max(secondsPerAnswer(port, target, 5), 1e-5);
  const double cores = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  return std::clamp(static_cast<int>(seconds * cores / each), 50, 8000);
}

// The filler alone is `bytes` long and the numbered words come on top. With a four-digit i they
// add 20 characters, so 2900 becomes 2920, still within the 2953 bytes that version 40 holds at
// level L.
std::string Rendering::target(int i) const {
  return std::string("/qr?level=L&module=") + module + "&text=queued+request+" + std::to_string(i) + "+" +
         std::string(static_cast<std::size_t>(bytes), 'q');
}

TimedRendering renderingTakingAtMost(int port, double seconds) {
  constexpr Rendering kChoices[] = {{2900, "22"}, {2900, "12"}, {2900, "6"}, {2900, "2"},
                                    {1000, "4"},  {300, "4"},   {100, "2"}};
  TimedRendering timed{kChoices[0], 0};
  // The choices must stay ordered from the slowest to the fastest, because the first one within
  // the time wins. If none is, the last one measured remains.
  for (const Rendering& r : kChoices) {
    timed = {r, secondsPerAnswer(port, r.target(0), 4)};
    if (timed.seconds <= seconds) break;
  }
  return timed;
}

bool healthy(int port, std::chrono::milliseconds limit) {
  const auto r = fetch(port, "/health", limit);
  return r && r->status == 200 && r->body == kHealthBody;
}

std::optional<std::pair<std::int64_t, std::int64_t>> pngSize(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  const auto be32 = [&](std::size_t at) {
    std::int64_t v = 0;
    // Big-endian: the bytes 0, 0, 1, 44 give 300. The cast matters where char is signed, since
    // bytes from 128 up would otherwise count as negative.
    for (std::size_t i = 0; i < 4; ++i) v = v * 256 + static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return std::make_pair(be32(16), be32(20));
}

long procStatus(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    // The colon in the prefix prevents a match on a longer field name. strtol skips the blanks
    // before the number and stops at the unit after it.
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

long peakResidentKiB(pid_t pid) { return procStatus(pid, "VmHWM"); }

long long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold blanks; the fields after it start past its ')'.
  const std::size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(all.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields 3.. follow; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

Dribbled dribbleUntilCut(RawClient& slow, std::string_view piece, std::chrono::milliseconds every, int port,
                         std::chrono::steady_clock::time_point start, std::chrono::seconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  std::atomic<double> cutAfter{-1};
  std::thread dribble([&] {
    while (Clock::now() - start < limit) {
      // waitClosed also sets the pace between two pieces. If the limit passes first, cutAfter
      // keeps its -1, which the caller reads as never closed.
      if (!slow.send(piece) || slow.waitClosed(every)) {
        cutAfter = since();
        return;
      }
    }
  });
  // Meanwhile other clients are answered at once.
  Dribbled d;
  while (cutAfter < 0 && Clock::now() - start < limit) {
    const auto t = Clock::now();
    EXPECT_TRUE(healthy(port, std::chrono::seconds(2)));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t).count(), 1.5);
    ++d.answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  dribble.join();
  d.cutAfter = cutAfter;
  return d;
}

void raiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    // Child processes inherit the soft limit, so this has to run before a service is started for
    // the service to gain from it.
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

void expectWaitersLeftNoWorkBehind(ServerProcess& server, std::vector<RawClient>& busy, int waiters,
                                   std::chrono::seconds limit) {
  // Both outcomes are counted, so a waiter whose generator ran still ends the wait and is then
  // reported by the next check.
  ASSERT_TRUE(server.child().readUntil(
      [&] { return server.countLog("GET /code128 200") + server.countLog("GET /code128 400") == waiters; }, limit))
      << server.countLog("GET /code128 200") << " of " << waiters << " left the queue";
  EXPECT_EQ(server.countLog("GET /code128 400"), 0) << "a generator ran for a client that had gone";

  // The busy answers are read on a thread of their own while this one keeps
  // reading the service's log: a log pipe left full would hold up the
  // service's next request line, and with it the answers.
  std::atomic<std::size_t> answered{0};
  std::atomic<std::size_t> ok{0};
  std::atomic<bool> failed{false};
  std::thread reader([&] {
    for (auto& c : busy) {
      const auto r = c.readResponse(false, limit);
      if (!r) {
        failed = true;
        return;
      }
      if (r->status == 200) ++ok;
      ++answered;
    }
  });
  // The failed flag ends this wait early when a busy client gets no response, as answered could
  // then never reach the full count.
  server.child().waitFor([&] { return failed || answered == busy.size(); }, limit);
  // The join must come before the ASSERT below: that returns on failure, and destroying a thread
  // that is still joinable ends the program.
  reader.join();
  ASSERT_EQ(answered.load(), busy.size()) << "busy clients answered";
  EXPECT_EQ(ok.load(), busy.size()) << "busy clients answered 200";
  std::vector<std::thread> probes;
  std::atomic<int> rendered{0};
  for (int i = 0; i < 4; ++i) {
    probes.emplace_back([&, i] {
      const auto r = fetch(server.port(), "/datamatrix?text=probe" + std::to_string(i), std::chrono::seconds(20));
      if (r && r->status == 200) ++rendered;
    });
  }
  for (auto& t : probes) t.join();
  EXPECT_EQ(rendered.load(), 4) << "a slot was lost";
  const long long before = cpuTicks(server.child().pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // With the usual 100 ticks a second, 10 ticks are a tenth of one core over the second slept.
  EXPECT_LE(cpuTicks(server.child().pid()) - before, 10) << "the service is still busy";
}

}  // namespace markforge::testing
