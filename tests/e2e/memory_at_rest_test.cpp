// The service gives rendering memory back: after a burst of large images,
// rendered four at a time, its resident memory at rest falls under 20 MiB.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_harness.hpp"
#include "support/http_client.hpp"

namespace markforge::testing {
namespace {

using namespace std::chrono_literals;

// VmRSS of a process in KiB, or -1.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(MemoryAtRestTest, LargeRendersAreGivenBack) {
#ifdef MARKFORGE_SANITIZED
  GTEST_SKIP() << "built with a sanitizer, whose shadow memory and quarantine are not the shipped executable's";
#endif
  ServerProcess server({"-port", std::to_string(freePort())});
  ASSERT_TRUE(server.waitReady()) << server.child().out() << server.child().err();
  const pid_t pid = server.child().pid();

  // Each answer is a 2048 × 2048 canvas (4 MiB of pixels, as much again of
  // filtered rows); eight clients keep all four generation slots busy and
  // others waiting, so several threads render large images in turn. With
  // the allocator's defaults this left about 42 MiB resident.
  const std::string target = "/qr?text=https%3A%2F%2Fexample.com%2Fp%2F8f3a&size=2048";
  constexpr int kClients = 8, kRounds = 4;
  std::vector<RawClient> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(RawClient::connect(server.port()));
    ASSERT_TRUE(clients.back().connected());
  }
  for (int round = 0; round < kRounds; ++round) {
    for (RawClient& c : clients) ASSERT_TRUE(c.send(httpGet(target)));
    for (RawClient& c : clients) {
      const auto r = c.readResponse(false, 30s);
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
    }
  }

  // The last buffers are freed just after the last answer is written.
  constexpr long kLimitKiB = 20 * 1024;
  long rss = residentKiB(pid);
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       rss >= kLimitKiB && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
    rss = residentKiB(pid);
  }
  EXPECT_GT(rss, 0);
  EXPECT_LT(rss, kLimitKiB) << "resident KiB at rest";

  ::kill(pid, SIGTERM);
  EXPECT_TRUE(server.child().wait(10s).exited);
}

}  // namespace
}  // namespace markforge::testing
