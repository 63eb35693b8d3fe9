// What the service promises about its exit token, its listener and the file
// system, checked on the real process (and, for the comparison, in-process).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/abuse_support.hpp"
#include "http/router_internal.hpp"

namespace markforge::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The inodes of the sockets the process holds open.
std::set<std::string> socketInodes(pid_t pid) {
  std::set<std::string> inodes;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

struct SocketEntry {
  std::string table;  // tcp, tcp6, udp, udp6, raw, raw6
  std::string local;  // hex address:port as the kernel writes it
  std::string state;  // hex state; 0A is LISTEN for TCP
};

// The process's sockets as the kernel's tables list them.
std::vector<SocketEntry> processSockets(pid_t pid) {
  const std::set<std::string> inodes = socketInodes(pid);
  std::vector<SocketEntry> found;
  for (const char* table : {"tcp", "tcp6", "udp", "udp6", "raw", "raw6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
      f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (inodes.count(inode) != 0) found.push_back({table, local, state});
    }
  }
  return found;
}

bool connectsTo(const char* address, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address, &sa.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}

TEST(SecurityTest, ListenerBindsTheLoopbackAddressOnly) {
  auto server = startService();
  ASSERT_TRUE(server);
  const int port = server->port();
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));

  // Before and while clients are connected, the only listening socket is
  // TCP on 127.0.0.1, and there is no other kind of socket at all.
  RawClient client = RawClient::connect(port);
  ASSERT_TRUE(client.send(httpGet("/health")));
  ASSERT_TRUE(client.readResponse());
  int listening = 0;
  for (const SocketEntry& s : processSockets(server->child().pid())) {
    EXPECT_EQ(s.table, "tcp") << s.local;
    if (s.state == "0A") {
      ++listening;
      EXPECT_EQ(s.local, local);
    }
  }
  EXPECT_EQ(listening, 1);
  // Another address of the loopback network is not served.
  EXPECT_TRUE(connectsTo("127.0.0.1", port));
  EXPECT_FALSE(connectsTo("127.0.0.2", port));
}

TEST(SecurityTest, ExitTokenNeverReachesTheLogOrAnAnswer) {
  const std::string token = "T0ken-of-the-test-4f1c9a";
  auto server = startService({"-exit-token", token});
  ASSERT_TRUE(server);
  const int port = server->port();

  // Requests that carry the token, or a near miss of it, everywhere a
  // client can put it; none of them may stop the service.
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"POST", "/exit?token=" + token.substr(0, token.size() - 1)},
      {"POST", "/exit?token=" + token + "x"},
      {"POST", "/exit?token=t0ken-of-the-test-4f1c9a"},
      {"POST", "/exit?token=&token=" + token},
      {"GET", "/exit?token=" + token},
      {"HEAD", "/exit?token=" + token},
      {"GET", "/health?token=" + token},
      {"GET", "/qr?text=x&level=" + token},
      {"GET", "/code128?text=%C3%A9&token=" + token},
      {"GET", "/nowhere?token=" + token},
  };
  for (const auto& [method, target] : requests) {
    RawClient c = RawClient::connect(port);
    ASSERT_TRUE(c.send(httpGet(target, method)));
    const auto r = c.readResponse(method == "HEAD");
    ASSERT_TRUE(r) << method << " " << target;
    if (target.rfind("/exit", 0) == 0) {
      EXPECT_NE(r->status, 200) << method << " " << target;
    }
    EXPECT_EQ(r->body.find(token), std::string::npos) << method << " " << target << ": " << r->body;
  }
  // In a header or a body it is not looked at.
  RawClient c = RawClient::connect(port);
  ASSERT_TRUE(c.send("POST /exit HTTP/1.1\r\nHost: x\r\nX-Token: " + token +
                     "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                     std::to_string(6 + token.size()) + "\r\n\r\ntoken=" + token));
  const auto refused = c.readResponse();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  ASSERT_TRUE(healthy(port));

  // The right one stops it; still nothing of it in the log.
  RawClient exit = RawClient::connect(port);
  ASSERT_TRUE(exit.send(httpGet("/exit?token=" + token, "POST")));
  const auto r = exit.readResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const ExitInfo e = server->child().wait(10s);
  EXPECT_TRUE(e.exited && e.status == 0);
  EXPECT_EQ(server->child().err().find(token), std::string::npos) << server->child().err();
  EXPECT_EQ(server->countLog("POST /exit 200"), 1);
}

TEST(SecurityTest, RandomExitTokenAppearsOnlyInTheStartUpLine) {
  auto server = startService();
  ASSERT_TRUE(server);
  ASSERT_EQ(server->token().size(), 32u);
  RawClient c = RawClient::connect(server->port());
  ASSERT_TRUE(c.send(httpGet("/exit?token=" + server->token(), "POST")));
  ASSERT_TRUE(c.readResponse());
  const ExitInfo e = server->child().wait(10s);
  EXPECT_TRUE(e.exited && e.status == 0);
  const std::string& out = server->child().out();
  EXPECT_EQ(out.find(server->token()), out.find('\n') + 1 + std::string("exit token: ").size());
  EXPECT_EQ(server->child().err().find(server->token()), std::string::npos);
}

// The comparison takes as long whatever the position of the first
// difference. Long texts make an early exit stand out by orders of
// magnitude, so the check holds on a busy machine too.
TEST(SecurityTest, TokenComparisonTimeDoesNotDependOnWhereTheTextsDiffer) {
  const std::string secret(1 << 20, 'k');
  std::string firstDiffers = secret, lastDiffers = secret;
  firstDiffers.front() = 'x';
  lastDiffers.back() = 'x';
  auto fastest = [&](const std::string& guess) {
    auto best = std::chrono::nanoseconds::max();
    for (int run = 0; run < 15; ++run) {
      const auto t = Clock::now();
      const bool equal = http::constantTimeEqual(guess, secret);
      best = std::min(best, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t));
      EXPECT_EQ(equal, &guess == &secret);
    }
    return static_cast<double>(best.count());
  };
  const double first = fastest(firstDiffers), last = fastest(lastDiffers), same = fastest(secret);
  EXPECT_LT(std::max({first, last, same}) / std::min({first, last, same}), 4.0)
      << "first byte differs: " << first << " ns, last byte: " << last << " ns, equal: " << same << " ns";
  // Unequal lengths are unequal at once, and equal texts compare equal.
  EXPECT_FALSE(http::constantTimeEqual(secret, secret.substr(1)));
  EXPECT_FALSE(http::constantTimeEqual("", "a"));
  EXPECT_TRUE(http::constantTimeEqual("", ""));
}

// What the process's descriptors refer to, other than sockets, pipes,
// anonymous inodes and /dev/null.
std::set<std::string> openFiles(pid_t pid) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    const std::string t = std::filesystem::read_symlink(entry.path(), ec).string();
    if (ec || t.rfind("socket:", 0) == 0 || t.rfind("pipe:", 0) == 0 || t.rfind("anon_inode:", 0) == 0 ||
        t == "/dev/null") {
      continue;
    }
    files.insert(t);
  }
  return files;
}

// Calls that name a file, as strace's %file class lists them.
std::string fileCalls(const std::string& trace) {
  std::istringstream in(trace);
  std::string line, calls;
  while (std::getline(in, line)) {
    // strace's own notes (attach, detach, exits, signals) are not calls.
    if (line.find("+++") != std::string::npos || line.find("---") != std::string::npos) continue;
    if (line.find('(') == std::string::npos) continue;
    calls += line + "\n";
  }
  return calls;
}

TEST(SecurityTest, NoInputMakesTheServiceTouchAFile) {
  const char* strace = "/usr/bin/strace";
  if (::access(strace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("markforge-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work);
  const int port = freePort();
  Child service({MARKFORGE_EXE, "-port", std::to_string(port)}, SpawnOptions{work.string(), -1});
  ASSERT_TRUE(service.readStdoutLines(2, 10s)) << service.err();
  const std::set<std::string> inherited = openFiles(service.pid());

  // Every thread of the running service, from here on, for every call that
  // names a file (open, stat, access, unlink, rename, mkdir, exec, ...).
  const std::string traceFile = (work.parent_path() / ("markforge-trace-" + std::to_string(::getpid()))).string();
  Child tracer({strace, "-f", "-qq", "-e", "trace=%file", "-o", traceFile, "-p", std::to_string(service.pid())});
  ASSERT_TRUE(tracer.started());
  // strace has attached once it names the service as its tracee.
  const auto attachDeadline = Clock::now() + 10s;
  bool attached = false;
  while (!attached && Clock::now() < attachDeadline) {
    std::ifstream status("/proc/" + std::to_string(service.pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("TracerPid:", 0) == 0) attached = std::atoi(line.c_str() + 10) == tracer.pid();
    }
    std::this_thread::sleep_for(20ms);
  }
  if (!attached) GTEST_SKIP() << "strace cannot attach here: " << tracer.err();

  const std::vector<std::string> targets = {
      "/etc/passwd",
      "/../../../../etc/passwd",
      "/%2e%2e/%2e%2e/etc/passwd",
      "/health/../../etc/shadow",
      "file:///etc/passwd",
      "http://localhost/etc/passwd",
      "/qr?text=/etc/passwd&output=/tmp/markforge-owned.png",
      "/code128?text=../../x&output=x.png&label=1",
      "/datamatrix?text=%2Fproc%2Fself%2Fenviron&size=100",
      "/generate?symbology=qr&text=x&output=owned.png",
      "/pdf417?text=" + std::string(2000, 'f') + "&module=32&quiet=16",
      "/health",
      "/exit?token=../../etc/passwd",
  };
  for (const std::string& target : targets) {
    RawClient c = RawClient::connect(port);
    ASSERT_TRUE(c.send(httpGet(target)));
    const auto r = c.readResponse();
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->body.find("root:"), std::string::npos) << target;
  }
  ASSERT_TRUE(healthy(port));

  tracer.kill(SIGINT);  // detaches
  tracer.wait(10s);
  std::ifstream traced(traceFile);
  const std::string trace((std::istreambuf_iterator<char>(traced)), std::istreambuf_iterator<char>());
  std::filesystem::remove(traceFile);
  EXPECT_EQ(fileCalls(trace), "") << "calls that name a file, made while serving";

  // Nothing was made in the working directory, and the service holds no
  // descriptor of a file beyond what it inherited.
  EXPECT_TRUE(std::filesystem::is_empty(work));
  EXPECT_EQ(openFiles(service.pid()), inherited);
  service.kill(SIGTERM);
  EXPECT_EQ(service.wait(10s).status, 0);
  std::filesystem::remove_all(work);
}

}  // namespace
}  // namespace markforge::testing
