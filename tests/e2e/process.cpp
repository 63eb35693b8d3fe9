/*
 * Starts a program with fork and exec, collects its output through pipes and records how it ended.
 * The constructor returns only when exec has succeeded or failed, and a failure leaves pid_ at -1
 * with the reason in startError_. Output is taken in by pump, which sets a stream's descriptor to
 * -1 when it ends; the child's end is taken in by reap, which fills exit_ once. The waiting
 * methods loop over these against a fixed deadline. Between calls nothing empties the pipes, so a
 * child that fills one blocks until the next read.
 */
#include "e2e/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace markforge::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as no limit. The cast truncates, so less
// than 1 ms left gives 0 and ends the callers' loops.
std::chrono::milliseconds remaining(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) {
    startError_ = "no program";
    return;
  }
  // Everything the child needs is prepared before fork: after it, the child
  // only makes async-signal-safe calls.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int outPipe[2], errPipe[2], execPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    startError_ = std::strerror(errno);
    return;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    startError_ = std::strerror(errno);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return;
  }
  if (::pipe2(execPipe, O_CLOEXEC) != 0) {
    startError_ = std::strerror(errno);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
    return;
  }
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  const pid_t pid = ::fork();
  if (pid == 0) {
    int err = 0;
    // dup2 copies do not carry close-on-exec, so streams 0 to 2 survive exec while the original
    // pipe ends close by themselves.
    if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(outPipe[1], STDOUT_FILENO) < 0 ||
        ::dup2(errPipe[1], STDERR_FILENO) < 0) {
      err = errno;
    } else if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) {
      err = errno;
    } else {
      if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
      ::execv(args[0], args.data());
      err = errno;
    }
    // Tell the parent why, through the pipe that exec would have closed.
    (void)!::write(execPipe[1], &err, sizeof err);
    ::_exit(127);
  }

  // The parent must give up its write ends: while it held one, the read below and those in pump
  // would never see end of file.
  for (int fd : {outPipe[1], errPipe[1], execPipe[1], devNull}) {
    if (fd >= 0) ::close(fd);
  }
  if (pid < 0) {
    startError_ = std::strerror(errno);
    for (int fd : {outPipe[0], errPipe[0], execPipe[0]}) ::close(fd);
    return;
  }
  int childErr = 0;
  ssize_t n;
  do {
    // Gives 0 when a successful exec closes the write end, or the child's errno when a step up to
    // exec failed.
    n = ::read(execPipe[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(execPipe[0]);
  pid_ = pid;
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  if (n > 0) {
    startError_ = std::string("exec ") + argv[0] + ": " + std::strerror(childErr);
    // reap waits on pid_, so pid_ is cleared only afterwards; then started() is false and the
    // destructor has nothing to kill.
    reap(true);
    closeFd(outFd_);
    closeFd(errFd_);
    pid_ = -1;
  }
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  closeFd(outFd_);
  closeFd(errFd_);
}

bool Child::reap(bool block) {
  // Once waited for, the pid may be reused by the system, so reaped_ keeps it from being waited on
  // or signalled again.
  if (reaped_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG, waitpid gives 0 while the child still runs.
  if (r != pid_) return false;
  reaped_ = true;
  if (WIFEXITED(status)) {
    exit_.exited = true;
    exit_.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit_.signal = WTERMSIG(status);
  }
  return true;
}

void Child::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2];
  int count = 0;
  for (int fd : {outFd_, errFd_}) {
    if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
  }
  if (count == 0) return;
  if (::poll(fds, static_cast<nfds_t>(count), static_cast<int>(timeout.count())) <= 0) return;
  char buf[65536];
  for (int i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    const bool isOut = fds[i].fd == outFd_;
    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      (isOut ? out_ : err_).append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // End of file or a real error ends the stream; an interrupted read leaves it open for the
      // next round.
      closeFd(isOut ? outFd_ : errFd_);
    }
  }
}

bool Child::readUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done() && (outFd_ >= 0 || errFd_ >= 0)) {
    const auto left = remaining(deadline);
    if (left.count() == 0) break;
    pump(left);
  }
  return done();
}

bool Child::waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  constexpr auto kPoll = std::chrono::milliseconds(5);
  while (!done()) {
    const auto left = remaining(deadline);
    if (left.count() == 0) return false;
    if (outFd_ >= 0 || errFd_ >= 0) {
      // Capped at 5 ms so that done() is tested again even when the child writes nothing.
      pump(std::min(left, kPoll));
    } else {
      std::this_thread::sleep_for(std::min(left, kPoll));
    }
  }
  return true;
}

bool Child::readStdoutLines(int lines, std::chrono::milliseconds limit) {
  return readUntil([&] { return std::count(out_.begin(), out_.end(), '\n') >= lines; }, limit);
}

void Child::kill(int sig) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

ExitInfo Child::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return exit_;
  const auto deadline = Clock::now() + limit;
  // Poll in short rounds: the child may end while its streams stay open.
  while (!(reap(false) && outFd_ < 0 && errFd_ < 0)) {
    const auto left = remaining(deadline);
    if (left.count() == 0) break;
    if (outFd_ < 0 && errFd_ < 0) {
      ::usleep(2000);
    } else {
      pump(std::min(left, std::chrono::milliseconds(20)));
    }
  }
  // A descendant that inherited a stream can hold it open after the child is reaped; the loop then
  // runs to the deadline, but timedOut stays false.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    reap(true);
    exit_.timedOut = true;
  }
  closeFd(outFd_);
  closeFd(errFd_);
  return exit_;
}

Captured run(const std::vector<std::string>& argv, const SpawnOptions& options, std::chrono::milliseconds limit) {
  Child child(argv, options);
  Captured c;
  if (!child.started()) {
    c.err = child.startError();
    return c;
  }
  static_cast<ExitInfo&>(c) = child.wait(limit);
  c.out = child.out();
  c.err = child.err();
  return c;
}

}  // namespace markforge::testing
