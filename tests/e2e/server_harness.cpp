/*
 * Starts the service as a child process and turns what it shows from outside into waits: its two
 * start-up lines, its error log, and the kernel's view of it under /proc. waitReady has to succeed
 * first, because it fills port_ and token_, and the socket waits look up rows by port_. Log waits
 * read through the child's pipes, while signal and refusal waits go through pollUntil, which only
 * sleeps between checks. The waits return false at their limit, so a test must check the result.
 */
#include "e2e/server_harness.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/http_client.hpp"

namespace markforge::testing {

namespace {

using Clock = std::chrono::steady_clock;

// An empty view also passes, so a caller that needs a certain number of digits must check the
// length itself.
bool isDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Polls `ready` every few milliseconds until it holds or `limit` passes.
template <class F>
bool pollUntil(F ready, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // The condition comes before the deadline, so it is tried at least once even with a limit of
    // zero, and once more after the last sleep.
    if (ready()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::vector<std::optional<std::string>> logMessages(const std::string& err) {
  std::vector<std::optional<std::string>> out;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    // "YYYY/MM/DD hh:mm:ss " is 20 characters.
    const std::string_view l(line);
    // The size test must stay first, since it keeps the fixed indexes up to l[19] in range. Only
    // the shape is checked: month 99 would pass.
    const bool ok = l.size() >= 20 && isDigits(l.substr(0, 4)) && l[4] == '/' && isDigits(l.substr(5, 2)) &&
                    l[7] == '/' && isDigits(l.substr(8, 2)) && l[10] == ' ' && isDigits(l.substr(11, 2)) &&
                    l[13] == ':' && isDigits(l.substr(14, 2)) && l[16] == ':' && isDigits(l.substr(17, 2)) &&
                    l[19] == ' ';
    if (ok) {
      out.emplace_back(line.substr(20));
    } else {
      // Keeps one entry per line, so positions in the result match lines of the log.
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

ServerProcess::ServerProcess(const std::vector<std::string>& args) {
  std::vector<std::string> argv{MARKFORGE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  child_ = std::make_unique<Child>(argv);
}

bool ServerProcess::waitReady(std::chrono::milliseconds limit) {
  if (!child_->started() || !child_->readStdoutLines(2, limit)) return false;
  const std::string& out = child_->out();
  const std::string first = out.substr(0, out.find('\n'));
  static const std::string kPrefix = "markforge v0.3.0 listening on 127.0.0.1:";
  // rfind with position 0 is a starts-with test. The version is part of the prefix, so a version
  // change has to be made here too.
  if (first.rfind(kPrefix, 0) != 0 || !isDigits(first.substr(kPrefix.size()))) return false;
  port_ = std::atoi(first.c_str() + kPrefix.size());
  // Skips the newline and takes everything read after it, so extra output makes the final
  // comparison fail.
  const std::string second = out.substr(first.size() + 1);
  static const std::string kToken = "exit token: ";
  if (second.rfind(kToken, 0) != 0) return false;
  // Searches from the end, where the URL part stands. With an empty token and a single blank, the
  // match starts at index 11, inside the 12-byte kToken, and the subtraction below would wrap; the
  // size test stops that.
  const std::size_t tokenEnd = second.rfind(" (POST http://");
  if (tokenEnd == std::string::npos || tokenEnd < kToken.size()) return false;
  token_ = second.substr(kToken.size(), tokenEnd - kToken.size());
  // Rebuilding the line from the parsed parts proves that the URL repeats the same port and token
  // and that nothing follows.
  return second ==
         kToken + token_ + " (POST http://127.0.0.1:" + std::to_string(port_) + "/exit?token=" + token_ + " to stop)\n";
}

int ServerProcess::countLog(std::string_view message) const {
  const auto messages = logMessages(child_->err());
  return static_cast<int>(
      std::count_if(messages.begin(), messages.end(), [&](const auto& m) { return m && *m == message; }));
}

bool ServerProcess::waitForLog(std::string_view message, int count, std::chrono::milliseconds limit) {
  // Counts from the start of the log each time, and more than `count` lines also satisfy it.
  return child_->readUntil([&] { return countLog(message) >= count; }, limit);
}

bool ServerProcess::statusMaskHas(std::string_view field, int sig) const {
  std::ifstream status("/proc/" + std::to_string(child_->pid()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon test keeps a field from matching a longer name that begins with it.
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 && line[field.size()] == ':') {
      const unsigned long long mask = std::strtoull(line.c_str() + field.size() + 1, nullptr, 16);
      // Signal n is bit n-1: SIGTERM, 15, is bit 14, mask 4000 in hex.
      return (mask >> (sig - 1) & 1) != 0;
    }
  }
  return false;
}

bool ServerProcess::waitSignalPending(int sig, std::chrono::milliseconds limit) {
  // ShdPnd holds signals pending for the whole process; those aimed at one thread are listed in
  // SigPnd.
  return pollUntil([&] { return statusMaskHas("ShdPnd", sig); }, limit);
}

bool ServerProcess::waitSignalsRegistered(std::chrono::milliseconds limit) {
  return pollUntil([&] { return statusMaskHas("SigBlk", SIGINT) && statusMaskHas("SigBlk", SIGTERM); }, limit);
}

namespace {

// Calls f(peer, unread) for each connection to `port` of /proc/net/tcp, and
// for the listening socket (peer ":0000", unread: connections not yet
// accepted). Lines read "sl local_address rem_address st tx_queue:rx_queue
// ...", addresses as hex IP:port.
template <class F>
void forEachServerSocket(int port, F f) {
  char wanted[32];
  // The kernel prints ports as four upper-case hex digits, so 8080 becomes ":1F90".
  std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues;
    fields >> sl >> local >> remote >> state >> queues;
    // Matching the local address picks the server's end of a loopback connection, as the client's
    // end has this port as its remote one. The queues are 8 digits, a colon and 8 digits, 17 in
    // all.
    if (!local.ends_with(wanted) || queues.size() != 17) continue;
    // Offset 9 skips the send queue and the colon: "00000000:0000001A" gives 26 unread.
    f(std::string_view(remote).substr(remote.size() - 5), std::strtoul(queues.c_str() + 9, nullptr, 16));
  }
}

}  // namespace

bool ServerProcess::waitServerRead(int clientPort, std::chrono::milliseconds limit) {
  char peer[32];
  std::snprintf(peer, sizeof peer, ":%04X", static_cast<unsigned>(clientPort));
  return pollUntil(
      [&] {
        // Stays false while no row has this peer, so a connection not yet listed does not count as
        // read.
        bool read = false;
        forEachServerSocket(port_, [&](std::string_view remote, unsigned long unread) {
          if (remote == peer) read = unread == 0;
        });
        return read;
      },
      limit);
}

bool ServerProcess::waitServerReadAll(std::chrono::milliseconds limit) {
  return child_->waitFor(
      [&] {
        // The listening socket's row is included, so a connection still waiting to be accepted
        // also holds this back.
        bool all = true;
        forEachServerSocket(port_, [&](std::string_view, unsigned long unread) { all = all && unread == 0; });
        return all;
      },
      limit);
}

bool ServerProcess::waitRefusing(std::chrono::milliseconds limit) {
  return pollUntil([&] { return !canConnect(port_); }, limit);
}

}  // namespace markforge::testing
