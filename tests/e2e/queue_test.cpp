// The real service with far more requests than generation slots: a fixed
// set of threads however long the queue, /health answered at once
// meanwhile, answers in arrival order, memory and threads back to where
// they were afterwards; a thousand waiting clients that vanish; and the
// time limit on a request body.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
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

// Four generation workers, the network thread, the signal waiter and the
// main thread that runs the stop.
constexpr long kMaxThreads = 8;

// Samples the service's thread count until it is destroyed; keeps the largest.
class ThreadWatch {
 public:
  explicit ThreadWatch(pid_t pid) : pid_(pid), most_(procStatus(pid, "Threads")) {
    sampler_ = std::thread([this] {
      while (!stop_) {
        most_ = std::max(most_.load(), procStatus(pid_, "Threads"));
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  ~ThreadWatch() {
    stop_ = true;
    sampler_.join();
  }
  long most() const { return most_; }

 private:
  pid_t pid_;
  std::atomic<long> most_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

int openDescriptors(pid_t pid) {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++n;
  return n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The largest rendering at which `count` of them, at the pace of a few
// measured here one after another on two cores, take at most `budget`.
Rendering renderingForQueueOf(int port, int count, std::chrono::seconds budget) {
  return renderingTakingAtMost(port, std::chrono::duration<double>(budget).count() * 2 / count).rendering;
}

TEST(QueueTest, TwoThousandQueuedRequestsKeepTheThreadsFixedAndHealthQuick) {
  raiseDescriptorLimit();
  auto server = startService();
  ASSERT_TRUE(server);
  const int port = server->port();
  const pid_t pid = server->child().pid();
  ASSERT_TRUE(healthy(port));
  const long threadsAtStart = procStatus(pid, "Threads");
  EXPECT_LE(threadsAtStart, kMaxThreads);
  const ThreadWatch threads(pid);

  // Each rendering is a QR Code, of version 40 where the machine and build
  // allow, chosen so that two thousand of them keep the four slots busy for
  // a few seconds: long enough to probe /health meanwhile, and far within
  // the write limit of 30 s (past it a waiting request is cut off
  // unanswered), also in the slower sanitizer builds or on a loaded machine.
  constexpr int kQueued = 2000;
  const Rendering rendering = renderingForQueueOf(port, kQueued, 8s);
  std::vector<RawClient> clients;
  clients.reserve(kQueued);
  for (int i = 0; i < kQueued; ++i) {
    clients.push_back(RawClient::connect(port));
    ASSERT_TRUE(clients.back().connected()) << i;
  }
  // Every connection accepted before the first request goes out, so that
  // the order the requests are sent in is the order the service reads them.
  ASSERT_TRUE(server->child().waitFor([&] { return openDescriptors(pid) >= kQueued; }, 30s));
  // And every one of them reading: the network thread starts a connection's
  // first read in the order it accepted them, so once a connection accepted
  // after all of them is answered, a request sent now waits in no line but
  // the sockets' own.
  ASSERT_TRUE(healthy(port));
  const auto start = Clock::now();
  for (int i = 0; i < kQueued; ++i) {
    ASSERT_TRUE(clients[static_cast<std::size_t>(i)].send(httpGet(rendering.target(i)))) << i;
  }

  // /health while they wait, on fresh connections, from the first answer on
  // (before it the network thread is still reading the two thousand).
  std::vector<double> healthMs;
  std::atomic<int> answered{0};
  Clock::time_point probesDone;
  std::jthread prober([&] {
    while (answered == 0 && secondsSince(start) < 60) std::this_thread::sleep_for(1ms);
    for (int i = 0; i < 20; ++i) {
      const auto t = Clock::now();
      const bool ok = healthy(port, 5s);
      healthMs.push_back(ok ? secondsSince(t) * 1000 : 1e9);
      // Close together: even the largest rendering may empty the queue in
      // well under a second.
      std::this_thread::sleep_for(5ms);
    }
    probesDone = Clock::now();
  });

  // Answers as they come; each client goes once it has its answer.
  std::vector<int> rank(kQueued, -1);
  std::vector<pollfd> fds(kQueued);
  for (int i = 0; i < kQueued; ++i)
    fds[static_cast<std::size_t>(i)] = {clients[static_cast<std::size_t>(i)].fd(), POLLIN, 0};
  const auto deadline = Clock::now() + 240s;
  while (answered < kQueued && Clock::now() < deadline) {
    server->child().readAvailable();  // the request log must not fill its pipe
    if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const auto r = clients[i].readResponse(false, 10s);
      ASSERT_TRUE(r) << "request " << i << " was not answered";
      EXPECT_EQ(r->status, 200) << i;
      EXPECT_TRUE(pngSize(r->body)) << i;
      rank[i] = answered++;
      fds[i].fd = -1;
      clients[i].close();
    }
  }
  const double took = secondsSince(start);
  const auto lastAnswer = Clock::now();
  prober.join();
  ASSERT_EQ(answered.load(), kQueued);
  EXPECT_LT(probesDone, lastAnswer) << "the queue was empty before the /health probes were done";

  // First come, first served. An answer may come late (its worker had
  // less of the two cores for a while), but none overtakes more than those
  // that ran beside it: four at once, and a few more that the poll above
  // reports together.
  int ahead = 0;
  for (int i = 0; i < kQueued; ++i) ahead = std::max(ahead, i - rank[static_cast<std::size_t>(i)]);
  EXPECT_LE(ahead, 16) << "an answer overtook many requests sent before it";
  EXPECT_LE(threads.most(), kMaxThreads);
  const double healthMedian = median(healthMs);
  EXPECT_LT(healthMedian, 100) << "median /health latency in ms with the queue full";
  const auto quick = std::count_if(healthMs.begin(), healthMs.end(), [](double ms) { return ms < 100; });
  EXPECT_GE(quick, 18) << "of 20 /health probes answered within 100 ms";
#ifndef MARKFORGE_SANITIZED  // an instrumented network thread may stall now and then under load
  EXPECT_LT(*std::max_element(healthMs.begin(), healthMs.end()), 2000) << "a /health probe was held up";
#endif
  std::cout << "[ figures  ] " << kQueued << " queued renderings (" << rendering.bytes << " bytes, module "
            << rendering.module << ") answered in " << took << " s; /health median " << healthMedian << " ms, max "
            << *std::max_element(healthMs.begin(), healthMs.end()) << " ms; at most " << threads.most()
            << " threads; an answer came at most " << ahead << " places early\n";

  // Afterwards: the threads of the start, and the memory given back.
  EXPECT_EQ(procStatus(pid, "Threads"), threadsAtStart);
#ifndef MARKFORGE_SANITIZED  // the sanitizers' shadow memory and quarantine are not the service's
  constexpr long kLimitKiB = 20 * 1024;
  long rss = procStatus(pid, "VmRSS");
  for (const auto until = Clock::now() + 5s; rss >= kLimitKiB && Clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    rss = procStatus(pid, "VmRSS");
  }
  EXPECT_LT(rss, kLimitKiB) << "resident KiB after the queue";
#endif
  EXPECT_TRUE(healthy(port));
}

TEST(QueueTest, AThousandQueuedClientsThatVanishLeaveNoWorkBehind) {
  raiseDescriptorLimit();
  auto server = startService();
  ASSERT_TRUE(server);
  const int port = server->port();
  const pid_t pid = server->child().pid();
  ASSERT_TRUE(healthy(port));  // serving: every thread has started
  const long threadsAtStart = procStatus(pid, "Threads");
  const ThreadWatch threads(pid);

  // The waiters' connections first, so that later their requests go out
  // and vanish in a few milliseconds, well within the busy work below.
  constexpr int kWaiters = 1000;
  std::vector<RawClient> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(RawClient::connect(port));
    ASSERT_TRUE(waiters.back().connected()) << i;
  }

  // Large renderings (QR Code version 40 at 4070 x 4070 pixels) fill the
  // slots and the head of the queue; their clients stay and read their
  // answers. Enough of them for over a second of work on four slots: with a
  // third of that, a whole test suite running beside now and then slowed
  // the waiters below past its end.
  const std::string busyTarget = "/qr?level=L&module=22&text=" + std::string(2900, 'm');
  const int busyCount = answersFilling(port, busyTarget, 1.5);
  std::vector<RawClient> busy;
  const long long idle = cpuTicks(pid);
  for (int i = 0; i < busyCount; ++i) {
    busy.push_back(RawClient::connect(port));
    ASSERT_TRUE(busy.back().send(httpGet(busyTarget)));
  }
  ASSERT_TRUE(server->child().waitFor([&] { return cpuTicks(pid) - idle >= 5; }, 30s));
  // Every busy request read and queued: on two busy cores the network
  // thread may still be reading them, and a waiter read before some of them
  // would queue among them, its turn then coming before its close is seen.
  ASSERT_TRUE(server->waitServerReadAll(30s));

  // A thousand more queue behind them, then all vanish. Their text cannot
  // be encoded: a generator run for one would log 400; a waiter that left
  // logs 200 and writes nothing.
  for (int i = 0; i < kWaiters; ++i)
    ASSERT_TRUE(waiters[static_cast<std::size_t>(i)].send(httpGet("/code128?text=%C3%A9"))) << i;
  for (auto& w : waiters) w.close();
  expectWaitersLeftNoWorkBehind(*server, busy, kWaiters, 120s);
  // And no thread was added.
  EXPECT_LE(threads.most(), kMaxThreads);
  EXPECT_EQ(procStatus(pid, "Threads"), threadsAtStart);
  EXPECT_TRUE(healthy(port));
}

TEST(QueueTest, BodySentSlowlyIsCutAtTenSecondsWhileOthersAreServed) {
  auto server = startService();
  ASSERT_TRUE(server);
  const int port = server->port();

  RawClient slow = RawClient::connect(port);
  ASSERT_TRUE(slow.connected());
  const auto start = Clock::now();
  ASSERT_TRUE(slow.send("POST /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n"));
  // One body byte every 500 ms: the hundred would take fifty seconds.
  const Dribbled d = dribbleUntilCut(slow, "b", 500ms, port, start, 20s);
  EXPECT_GE(d.cutAfter, 9.9);
  EXPECT_LE(d.cutAfter, 11.5);
  EXPECT_EQ(slow.unread(), "") << "the slow request must not be answered";
  EXPECT_GE(d.answered, 20);
  EXPECT_TRUE(healthy(port));
}

}  // namespace
}  // namespace markforge::testing
