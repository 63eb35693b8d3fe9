/*
 * Runs submitted jobs in order of arrival on a fixed number of worker threads. One mutex guards
 * the queue, the list of sleeping workers, the idle count and the stop flag; the jobs themselves
 * run without it. A submit wakes at most one sleeper, and a worker that finishes a job takes the
 * next entry without sleeping if there is one.
 */
#include "http/gen_queue.hpp"

#include <algorithm>
#include <utility>

#include "http/gen_queue_probe.hpp"

namespace markforge::http {

GenQueue::GenQueue(int slots) : idle_(slots) {
  const auto count = static_cast<std::size_t>(slots);
  sleepers_.reserve(count);
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Sleeper& me = *sleepers_.emplace_back(std::make_unique<Sleeper>());
    workers_.emplace_back([this, &me] { work(me); });
  }
}

GenQueue::~GenQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    queue_.clear();
  }
  // No woken flag is set here: stop_ alone satisfies the wait condition.
  for (auto& sleeper : sleepers_) sleeper->wake.notify_one();
  for (auto& t : workers_) t.join();
}

GenQueue::Ticket GenQueue::submit(std::function<void()> job) {
  Ticket ticket;
  Sleeper* woken = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ticket = next_++;
    queue_.emplace(ticket, std::move(job));
    if (!sleeping_.empty()) {
      woken = sleeping_.back();
      sleeping_.pop_back();
      woken->woken = true;
    }
  }
  if (woken) woken->wake.notify_one();
  return ticket;
}

bool GenQueue::cancel(Ticket ticket) {
  std::function<void()> dropped;  // destroyed after the lock is let go
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = queue_.find(ticket);
  if (it == queue_.end()) return false;
  // An idle worker claims an entry before it has taken it. With two idle and tickets 5, 6 and 7
  // queued, 5 and 6 can no longer be cancelled but 7 can; with none idle, all three can.
  auto claimed = queue_.begin();
  for (int i = 0; i < idle_ && claimed != queue_.end(); ++i, ++claimed) {
    if (claimed == it) return false;
  }
  dropped = std::move(it->second);
  queue_.erase(it);
  return true;
}

std::size_t GenQueueProbe::waiting(const GenQueue& queue) {
  std::lock_guard<std::mutex> lock(queue.mu_);
  const auto claimed = static_cast<std::size_t>(queue.idle_);
  return queue.queue_.size() > claimed ? queue.queue_.size() - claimed : 0;
}

int GenQueueProbe::available(const GenQueue& queue) {
  std::lock_guard<std::mutex> lock(queue.mu_);
  return std::max(0, queue.idle_ - static_cast<int>(queue.queue_.size()));
}

void GenQueue::work(Sleeper& me) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // A woken worker may find the queue empty, because another that just came free took the entry
    // first; it then goes back to sleep.
    while (!stop_ && queue_.empty()) {
      me.woken = false;
      sleeping_.push_back(&me);
      me.wake.wait(lock, [&] { return stop_ || me.woken; });
    }
    if (stop_) return;
    --idle_;
    auto first = queue_.begin();
    std::function<void()> job = std::move(first->second);
    queue_.erase(first);
    lock.unlock();
    try {
      job();
    } catch (...) {
      // The job's owner answers its own failures; the slot is free either way.
    }
    job = nullptr;  // what the job holds goes before the worker counts as idle
    lock.lock();
    ++idle_;
  }
}

GenQueue& genSem() {
  static GenQueue queue(4);
  return queue;
}

}  // namespace markforge::http
