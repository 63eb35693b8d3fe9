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
#include "http/server.hpp"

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

}  // namespace
}  // namespace markforge::testing
