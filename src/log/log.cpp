#include "log/log.hpp"

#include <unistd.h>

#include <ctime>
#include <mutex>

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

std::string formatLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(stamp, n);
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
