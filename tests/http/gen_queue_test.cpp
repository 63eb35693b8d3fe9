// The generation gate: four workers, a first-in-first-out queue, waiters
// that leave without running, and the endpoints' work going through it.
#include "http/gen_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_writer.hpp"
#include "http/barcode_routes.hpp"
#include "http/gen_queue_probe.hpp"
#include "http/router_internal.hpp"
#include "route_rows.hpp"

namespace markforge::http {
namespace {

using barcode::GenerateOptions;
using barcode::PngBytes;
using testing::FakeWriter;
using testing::makeRequest;

using testing::kPng;
using testing::kPngText;

// Polls a state another thread is about to reach; fails after ten seconds.
template <typename Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Generators (or plain jobs) that block until the test lets them finish, one at a time.
class Gate {
 public:
  barcode::AnyGenerator gen() {
    return [this](const GenerateOptions& o) -> Result<PngBytes> {
      pass(o.Text);
      return kPng;
    };
  }
  void pass(const std::string& name) {
    std::unique_lock<std::mutex> lock(mu_);
    started_.push_back(name);
    ++running_;
    maxRunning_ = std::max(maxRunning_, running_);
    cv_.wait(lock, [&] { return permits_ > 0; });
    --permits_;
    --running_;
  }
  void releaseOne() {
    std::lock_guard<std::mutex> lock(mu_);
    ++permits_;
    cv_.notify_all();
  }
  // Lets every present and future one through.
  void openAll() {
    std::lock_guard<std::mutex> lock(mu_);
    permits_ = 1 << 20;
    cv_.notify_all();
  }
  std::vector<std::string> started() const {
    std::lock_guard<std::mutex> lock(mu_);
    return started_;
  }
  int running() const {
    std::lock_guard<std::mutex> lock(mu_);
    return running_;
  }
  int maxRunning() const {
    std::lock_guard<std::mutex> lock(mu_);
    return maxRunning_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> started_;
  int running_ = 0, maxRunning_ = 0, permits_ = 0;
};

// Opens the gate when a test leaves early, so a failed expectation ends the
// test instead of leaving its workers blocked.
struct OpenOnExit {
  Gate& gate;
  ~OpenOnExit() { gate.openAll(); }
};

// A request answered the way the transport answers it: the handler runs at
// once, work it defers goes into `queue`, and end() is its client going away.
class QueuedRequest final : public ResponseWriter {
 public:
  explicit QueuedRequest(GenQueue& queue, std::string method = "GET", std::string path = "/qr", std::string query = {})
      : r(makeRequest(std::move(method), std::move(path), std::move(query))), queue_(queue) {}

  Header& header() override { return w.header(); }
  void writeHeader(int s) override { w.writeHeader(s); }
  void write(std::string_view b) override { w.write(b); }
  void flush() override { w.flush(); }
  void defer(Deferred work) override {
    dropped_ = std::move(work.dropped);
    ticket_ = queue_.submit([this, run = std::move(work.run)] {
      run();
      done = true;
    });
  }

  // The client goes: a waiting job leaves the queue; true when it did.
  bool end() {
    if (!queue_.cancel(ticket_)) return false;
    if (dropped_) dropped_();
    done = true;
    return true;
  }

  FakeWriter w;
  Request r;
  std::atomic<bool> done{false};

 private:
  GenQueue& queue_;
  GenQueue::Ticket ticket_ = 0;
  std::function<void()> dropped_;
};

// A rendering named `name` through writePNG and the gate's generator.
std::unique_ptr<QueuedRequest> render(GenQueue& queue, Gate& gate, const std::string& name) {
  auto q = std::make_unique<QueuedRequest>(queue);
  GenerateOptions opt;
  opt.Text = name;
  writePNG(*q, q->r, opt, gate.gen(), "route failed", 400);
  return q;
}

TEST(GenQueue, FourRunAtOnceAndTheFifthStartsWhenOneEnds) {
  GenQueue queue(4);
  Gate gate;
  const OpenOnExit open{gate};
  std::vector<std::unique_ptr<QueuedRequest>> jobs;
  for (int i = 0; i < 5; ++i) jobs.push_back(render(queue, gate, "job" + std::to_string(i)));
  ASSERT_TRUE(eventually([&] { return gate.started().size() == 4 && GenQueueProbe::waiting(queue) == 1; }));
  EXPECT_EQ(gate.running(), 4);
  EXPECT_EQ(GenQueueProbe::available(queue), 0);

  gate.releaseOne();
  ASSERT_TRUE(eventually([&] { return gate.started().size() == 5; }));
  EXPECT_EQ(GenQueueProbe::waiting(queue), 0u);
  for (int i = 0; i < 4; ++i) gate.releaseOne();
  ASSERT_TRUE(eventually([&] { return GenQueueProbe::available(queue) == 4; }));
  EXPECT_EQ(gate.maxRunning(), 4);
  for (auto& j : jobs) {
    ASSERT_TRUE(j->done.load());
    EXPECT_EQ(j->w.status, 200);
    EXPECT_EQ(j->w.body, kPngText);
  }
}

TEST(GenQueue, WaitersAreServedInArrivalOrderAndEndedOnesLeave) {
  GenQueue queue(4);
  Gate gate;
  const OpenOnExit open{gate};
  std::vector<std::unique_ptr<QueuedRequest>> jobs;
  for (int i = 0; i < 4; ++i) jobs.push_back(render(queue, gate, "holder"));
  ASSERT_TRUE(eventually([&] { return gate.started().size() == 4; }));
  for (int i = 1; i <= 4; ++i) jobs.push_back(render(queue, gate, "w" + std::to_string(i)));
  EXPECT_EQ(GenQueueProbe::waiting(queue), 4u);

  QueuedRequest& w2 = *jobs[5];
  EXPECT_TRUE(w2.end());  // its client goes away while it waits
  EXPECT_EQ(GenQueueProbe::waiting(queue), 3u) << "the ended waiter stayed in the queue";
  EXPECT_FALSE(w2.end()) << "cancelled twice";
  EXPECT_TRUE(w2.w.events.empty());
  EXPECT_TRUE(w2.w.headers().fields().empty());

  const std::vector<std::string> expected[] = {{"w1"}, {"w1", "w3"}, {"w1", "w3", "w4"}};
  for (const auto& next : expected) {
    gate.releaseOne();
    ASSERT_TRUE(eventually([&] { return gate.started().size() == 4 + next.size(); }));
    const std::vector<std::string> started = gate.started();
    EXPECT_EQ(std::vector<std::string>(started.begin() + 4, started.end()), next);
  }
  // One that runs can no longer be taken out.
  EXPECT_FALSE(jobs[4]->end());
  for (int i = 0; i < 4; ++i) gate.releaseOne();
  ASSERT_TRUE(eventually([&] { return GenQueueProbe::available(queue) == 4; }));
  EXPECT_TRUE(w2.w.events.empty());
}

// A slot that comes free goes to the longest waiter, never to one that
// arrives later; and work a free worker is about to take already holds its
// slot, so its client going away no longer stops it.
TEST(GenQueue, FreedSlotGoesToTheLongestWaiterAndATakenSlotIsKept) {
  GenQueue queue(1);
  Gate gate;
  const OpenOnExit open{gate};
  std::vector<std::string> order;
  std::mutex mu;
  auto job = [&](std::string name) {
    return [&, name] {
      gate.pass(name);
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(name);
    };
  };
  queue.submit(job("holder"));
  ASSERT_TRUE(eventually([&] { return gate.running() == 1; }));
  queue.submit(job("first"));
  gate.releaseOne();
  queue.submit(job("newcomer"));
  gate.openAll();
  ASSERT_TRUE(eventually([&] { return GenQueueProbe::available(queue) == 1 && GenQueueProbe::waiting(queue) == 0; }));
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(order, (std::vector<std::string>{"holder", "first", "newcomer"}));
  }

  // With the worker idle, the next job has its slot the moment it is queued.
  std::atomic<bool> ran{false};
  const GenQueue::Ticket t = queue.submit([&] { ran = true; });
  EXPECT_FALSE(queue.cancel(t));
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(GenQueue, ASlotComesBackOnEveryPathIncludingAThrowingJob) {
  GenQueue queue(2);
  std::atomic<int> after{0};
  // More failures than slots: a slot lost to any of them would leave the
  // jobs behind them waiting forever.
  for (int i = 0; i < 3; ++i) {
    queue.submit([] { throw std::runtime_error("boom"); });
    queue.submit([] { throw 42; });
    queue.submit([] { throw std::bad_alloc(); });
  }
  for (int i = 0; i < 4; ++i) queue.submit([&] { ++after; });
  ASSERT_TRUE(eventually([&] { return after.load() == 4; }));
  EXPECT_TRUE(eventually([&] { return GenQueueProbe::available(queue) == 2; }));

  // Through the endpoints: a generator that throws is answered with the
  // route's message, and the slot is free again.
  const barcode::AnyGenerator throwers[] = {
      [](const GenerateOptions&) -> Result<PngBytes> { throw std::bad_alloc(); },
      [](const GenerateOptions&) -> Result<PngBytes> { throw 42; },
  };
  for (int round = 0; round < 3; ++round) {
    for (const barcode::AnyGenerator& gen : throwers) {
      QueuedRequest q(queue, "GET", "/ean8");
      writePNG(q, q.r, GenerateOptions{}, gen, "text must be a valid 7 or 8 digit EAN-8 code", 400);
      ASSERT_TRUE(eventually([&] { return q.done.load(); }));
      EXPECT_EQ(q.w.status, 400);
      EXPECT_EQ(q.w.body, "{\"error\":\"text must be a valid 7 or 8 digit EAN-8 code\",\"ok\":false}\n");
    }
  }
  EXPECT_TRUE(eventually([&] { return GenQueueProbe::available(queue) == 2; }));
}

TEST(GenQueue, RequestEndingWhileWaitingWritesNothingAndLogs200) {
  GenQueue queue(4);
  Gate gate;
  const OpenOnExit open{gate};
  std::vector<std::unique_ptr<QueuedRequest>> holders;
  for (int i = 0; i < 4; ++i) holders.push_back(render(queue, gate, "holder"));
  ASSERT_TRUE(eventually([&] { return gate.started().size() == 4; }));

  std::atomic<int> calls{0};
  const Handler h = logRequests(
      handleBarcode(testing::linearRow(80, "route failed"), [&](const GenerateOptions&) -> Result<PngBytes> {
        ++calls;
        return kPng;
      }));
  testing::LogCapture cap;
  QueuedRequest q(queue, "GET", "/code128", "text=12345678");
  h(q, q.r);
  EXPECT_EQ(GenQueueProbe::waiting(queue), 1u);
  EXPECT_TRUE(cap.lines().empty()) << "logged before the answer was settled";
  EXPECT_TRUE(q.end());
  EXPECT_EQ(GenQueueProbe::waiting(queue), 0u);
  gate.openAll();
  ASSERT_TRUE(eventually([&] { return GenQueueProbe::available(queue) == 4; }));

  EXPECT_TRUE(q.w.events.empty());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{"GET /code128 200"}));
}

TEST(GenQueue, DeferredAnswerIsLoggedOnceItIsWritten) {
  GenQueue queue(1);
  Gate gate;
  const OpenOnExit open{gate};
  const Handler h = logRequests(handleBarcode(testing::linearRow(80, "route failed"), gate.gen()));
  testing::LogCapture cap;
  QueuedRequest q(queue, "GET", "/code128", "text=12345678");
  h(q, q.r);
  ASSERT_TRUE(eventually([&] { return gate.running() == 1; }));
  EXPECT_TRUE(cap.lines().empty());
  gate.releaseOne();
  ASSERT_TRUE(eventually([&] { return q.done.load(); }));
  EXPECT_EQ(q.w.body, kPngText);
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{"GET /code128 200"}));
}

TEST(GenQueue, TheProcessGateHasFourSlotsFromTheStart) {
  EXPECT_EQ(GenQueueProbe::available(genSem()), 4);
  EXPECT_EQ(GenQueueProbe::waiting(genSem()), 0u);
}

}  // namespace
}  // namespace markforge::http
