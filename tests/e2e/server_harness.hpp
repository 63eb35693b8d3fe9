// Test helper: the real service as a child process. Starts it, reads its two
// start-up lines, and offers the events the service's tests wait for: log
// lines on standard error, a signal held pending, the server having read
// what a client sent.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/process.hpp"

namespace markforge::testing {

// The messages of the log lines in `err`, in order. A line that is not in
// the log format "YYYY/MM/DD hh:mm:ss message" yields nullopt in its place.
std::vector<std::optional<std::string>> logMessages(const std::string& err);

class ServerProcess {
 public:
  // Starts the executable with `args` after the program path.
  explicit ServerProcess(const std::vector<std::string>& args);

  Child& child() { return *child_; }

  // Reads the two start-up lines and takes the port and token from them;
  // false when they do not arrive in time or are not in the expected form.
  bool waitReady(std::chrono::milliseconds limit = std::chrono::seconds(10));
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  // Waits until the log holds `count` lines with exactly this message.
  bool waitForLog(std::string_view message, int count = 1, std::chrono::milliseconds limit = std::chrono::seconds(10));
  int countLog(std::string_view message) const;

  // Waits until `sig` is pending for the process: caught and held, not acted on.
  bool waitSignalPending(int sig, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits until SIGINT and SIGTERM are taken by the service rather than
  // having their default effect (they are printed before that happens).
  bool waitSignalsRegistered(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // Waits until the server has read every byte that the client on local
  // port `clientPort` sent to it (its socket's receive queue is empty).
  bool waitServerRead(int clientPort, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits until the server has accepted every connection to its port and
  // read every byte sent on them, reading its output meanwhile.
  bool waitServerReadAll(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // Waits until new connections to the service's port are refused.
  bool waitRefusing(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  // Whether the signal's bit is set in a mask field of /proc/<pid>/status.
  bool statusMaskHas(std::string_view field, int sig) const;

  std::unique_ptr<Child> child_;
  int port_ = -1;
  std::string token_;
};

}  // namespace markforge::testing
