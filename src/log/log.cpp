#include "log/log.hpp"

#include <unistd.h>

#include <ctime>
#include <functional>
#include <mutex>

#include "log/test_sink.hpp"
#include "write_all.hpp"

namespace markforge::log {

namespace {

std::mutex& mu() {
  static std::mutex m;
  return m;
}

std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
}

}  // namespace

// The stamp is formatted once a second per thread: local time changes only
// at whole seconds, and localtime_r takes the time zone's lock, which the
// generation workers, each logging its requests, would otherwise contend for.
std::string formatLine(std::string_view message) {
  thread_local std::time_t last = -1;
  thread_local char stamp[32];
  thread_local std::size_t stampLength = 0;
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm tm{};
    localtime_r(&now, &tm);
    stampLength = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
    last = now;
  }
  std::string line;
  line.reserve(stampLength + message.size() + 1);
  line.append(stamp, stampLength);
  line.append(message);
  line.push_back('\n');
  return line;
}

void print(std::string_view message) {
  const std::string line = formatLine(message);
  std::lock_guard<std::mutex> lock(mu());
  if (sink()) {
    sink()(line);
    return;
  }
  (void)writeAll(STDERR_FILENO, line);  // one write per line, never buffered; a failure has nowhere to go
}

void fatal(std::string_view message) {
  print(message);
  ::_exit(1);
}

void setSinkForTesting(std::function<void(std::string_view)> s) {
  std::lock_guard<std::mutex> lock(mu());
  sink() = std::move(s);
}

}  // namespace markforge::log
