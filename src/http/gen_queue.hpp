// The generation gate: a fixed set of worker threads, one per slot, and a
// first-in-first-out queue of work waiting for them. A request that waits
// for a slot is an entry here, never a thread; an entry taken out before
// its turn never runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace markforge::http {

class GenQueue {
 public:
  using Ticket = std::uint64_t;

  // Starts `slots` worker threads at once; they live as long as the queue.
  explicit GenQueue(int slots);
  // Drops what still waits, lets running work finish and ends the workers.
  ~GenQueue();
  GenQueue(const GenQueue&) = delete;
  GenQueue& operator=(const GenQueue&) = delete;

  // Queues `job` behind everything queued before it; it runs on the first
  // worker that comes free. A job that throws is given up like one that
  // returns: its worker takes the next entry.
  Ticket submit(std::function<void()> job);
  // Takes a job out of the queue while it waits for a slot: true when it
  // was still waiting (it will never run); false when it has a slot (a free
  // worker is about to take it, or it runs or has run).
  bool cancel(Ticket ticket);

 private:
  friend struct GenQueueProbe;  // the tests' view of the counts, http/gen_queue_probe.hpp

  // A worker asleep for want of work, woken by the submit that pops it.
  struct Sleeper {
    std::condition_variable wake;
    bool woken = false;
  };

  void work(Sleeper& me);

  mutable std::mutex mu_;
  // Idle workers asleep, the most recently idle last: a submit wakes that
  // one, whose stack and heap are the warmest, and only that one.
  std::vector<Sleeper*> sleeping_;
  std::vector<std::unique_ptr<Sleeper>> sleepers_;  // one per worker
  // Tickets grow with each submit, so the map's order is the arrival order.
  // The first `idle_` entries are as good as taken: each idle worker takes
  // one from the front.
  std::map<Ticket, std::function<void()>> queue_;
  Ticket next_ = 1;
  int idle_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// The process's generation gate: four slots, four workers.
GenQueue& genSem();

}  // namespace markforge::http
