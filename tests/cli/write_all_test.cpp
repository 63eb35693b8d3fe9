#include "write_all.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

namespace markforge {
namespace {

// A pipe holds far less than this, so the write goes out in several parts
// while the reader drains it.
TEST(WriteAllTest, GoesOnAfterShortWritesUntilEverythingIsOut) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(writeAll(fds[1], data), 0);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received, data);
}

TEST(WriteAllTest, ReturnsTheErrnoOfTheWriteThatFailed) {
  EXPECT_EQ(writeAll(-1, "x"), EBADF);
  EXPECT_EQ(writeAll(-1, ""), 0);  // nothing to write, no call made

  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_EQ(writeAll(full, "x"), ENOSPC);
  ::close(full);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const auto old = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(writeAll(fds[1], "x"), EPIPE);
  std::signal(SIGPIPE, old);
  ::close(fds[1]);

  // A full pipe that does not wait: the part that fitted went out, then EAGAIN.
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  EXPECT_EQ(writeAll(fds[1], std::string(1 << 20, 'x')), EAGAIN);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace markforge
