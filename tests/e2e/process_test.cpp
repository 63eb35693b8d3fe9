/*
 * Runs the helper against real /bin/sh children, and once against a path that does not exist.
 * Short runs go through run and are judged by the returned Captured; the cases that need a live or
 * failed child hold a Child themselves.
 */
#include "e2e/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace markforge::testing {
namespace {

using namespace std::chrono_literals;

TEST(ProcessHelperTest, CapturesBothStreamsAndTheStatus) {
  const Captured r = run({"/bin/sh", "-c", "printf 'o1\\no2'; printf e >&2; exit 3"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "o1\no2");
  EXPECT_EQ(r.err, "e");
}

TEST(ProcessHelperTest, KillsAChildThatOutlivesTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  // exec puts sleep in the shell's place, so the kill reaches the process that holds the pipes and
  // no other is left behind.
  const Captured r = run({"/bin/sh", "-c", "echo started; exec sleep 30"}, {}, 300ms);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.out, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(ProcessHelperTest, ReadsALongRunningChildAndSignalsIt) {
  Child child({"/bin/sh", "-c", "echo ready; exec sleep 30"});
  ASSERT_TRUE(child.started()) << child.startError();
  ASSERT_TRUE(child.readStdoutLines(1, 5s));
  EXPECT_EQ(child.out(), "ready\n");
  child.kill(SIGTERM);
  const ExitInfo e = child.wait(5s);
  EXPECT_FALSE(e.timedOut);
  EXPECT_EQ(e.signal, SIGTERM);
}

TEST(ProcessHelperTest, RunsInTheGivenDirectoryWithTheGivenMask) {
  const Captured r = run({"/bin/sh", "-c", "pwd; umask"}, SpawnOptions{"/tmp", 027});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "/tmp\n0027\n");
}

TEST(ProcessHelperTest, ReportsAProgramThatCannotStart) {
  Child child({"/no/such/program"});
  EXPECT_FALSE(child.started());
  // The text is built from the errno the child sent back, here ENOENT.
  EXPECT_EQ(child.startError(), "exec /no/such/program: No such file or directory");
}

}  // namespace
}  // namespace markforge::testing
