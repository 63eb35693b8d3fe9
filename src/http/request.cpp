/*
 * Holds the response header fields and the one-shot signal that a request has ended. EndSignal
 * guards its state with one mutex but releases it around each callback, so a callback may itself
 * call onEnd() or remove() without deadlock.
 */
#include "http/request.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "text/ascii.hpp"

namespace markforge::http {

void Header::set(std::string_view name, std::string value) {
  erase(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

const std::string* Header::get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (text::equalFold(k, name)) return &v;
  }
  return nullptr;
}

void Header::erase(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return text::equalFold(f.first, name); });
}

bool EndSignal::ended() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ended_;
}

void EndSignal::fire() {
  std::unique_lock<std::mutex> lock(mu_);
  if (ended_) return;
  // Set before the callbacks run, so a second fire() returns at once and a late onEnd() runs its
  // function directly instead of queueing it.
  ended_ = true;
  firingThread_ = std::this_thread::get_id();
  while (!callbacks_.empty()) {
    // Taken out of the list before unlocking, because other threads may change the list while the
    // callback runs.
    auto [id, fn] = std::move(callbacks_.front());
    callbacks_.erase(callbacks_.begin());
    running_ = id;
    lock.unlock();
    fn();
    lock.lock();
    running_ = 0;
  }
  firingThread_ = {};
}

std::uint64_t EndSignal::onEnd(std::function<void()> fn) {
  std::unique_lock<std::mutex> lock(mu_);
  if (ended_) {
    lock.unlock();
    fn();
    // Nothing was registered, and remove() ignores id 0.
    return 0;
  }
  const std::uint64_t id = nextId_++;
  callbacks_.emplace_back(id, std::move(fn));
  return id;
}

// A callback that removes itself does not wait, since waiting for its own thread would never end.
void EndSignal::remove(std::uint64_t id) {
  if (id == 0) return;
  std::unique_lock<std::mutex> lock(mu_);
  std::erase_if(callbacks_, [&](const auto& c) { return c.first == id; });
  // If fire() is running this very callback on another thread, wait until it
  // is done, so the caller may free what the callback touches.
  while (running_ == id && firingThread_ != std::this_thread::get_id()) {
    // fire() needs the mutex to clear running_, so holding it here would block both threads.
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
}

}  // namespace markforge::http
