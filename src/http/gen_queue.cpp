#include "http/gen_queue.hpp"

#include <algorithm>
#include <utility>

#include "http/gen_queue_probe.hpp"

namespace markforge::http {

GenQueue::GenQueue(int slots) : idle_(slots) {
  workers_.reserve(static_cast<std::size_t>(slots));
  for (int i = 0; i < slots; ++i) workers_.emplace_back([this] { work(); });
}

GenQueue::~GenQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    queue_.clear();
  }
  ready_.notify_all();
  for (auto& t : workers_) t.join();
}

GenQueue::Ticket GenQueue::submit(std::function<void()> job) {
  Ticket ticket;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ticket = next_++;
    queue_.emplace(ticket, std::move(job));
  }
  ready_.notify_one();
  return ticket;
}

bool GenQueue::cancel(Ticket ticket) {
  std::function<void()> dropped;  // destroyed after the lock is let go
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = queue_.find(ticket);
  if (it == queue_.end()) return false;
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

void GenQueue::work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ready_.wait(lock, [&] { return stop_ || !queue_.empty(); });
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
