// Test helper: runs the real executable as a child process with its standard
// output and standard error captured through pipes (standard input reads
// /dev/null), and waits for it with a time limit. For short runs use run();
// for a long-running child (the server) keep a Child, read its output as it
// comes, signal it, then wait().
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace markforge::testing {

struct SpawnOptions {
  std::string workDir;  // the child's working directory; empty: the test's own
  int umask = -1;       // the child's file-creation mask; negative: inherited
};

struct ExitInfo {
  bool exited = false;  // ended by exit; `status` holds its status
  int status = -1;
  int signal = 0;         // ended by this signal (0: not by a signal)
  bool timedOut = false;  // still running at the time limit, then killed
};

struct Captured : ExitInfo {
  std::string out;  // everything the child wrote to standard output
  std::string err;  // everything the child wrote to standard error
};

class Child {
 public:
  // Starts argv[0] (a path) with the arguments argv[1..]. The child inherits
  // the environment. If it cannot be started, started() is false and
  // startError() tells why.
  explicit Child(const std::vector<std::string>& argv, const SpawnOptions& options = {});
  ~Child();  // kills and reaps a child that still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& startError() const { return startError_; }
  pid_t pid() const { return pid_; }

  // What the child has written so far (grows as output is read).
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Reads output until done() holds, both streams have ended, or the limit
  // has passed; returns whether done() holds at the end.
  bool readUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // Like readUntil, for a condition that no output announces: checks it at
  // least every few milliseconds, reading what output comes meanwhile.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // Reads what output is ready now, without waiting.
  void readAvailable() { pump(std::chrono::milliseconds(0)); }
  // Reads until standard output holds at least `lines` complete lines.
  bool readStdoutLines(int lines, std::chrono::milliseconds limit);

  // Sends a signal to the child (if it has not been reaped).
  void kill(int sig);

  // Reads the remaining output and waits for the child to end; past the
  // limit it is killed with SIGKILL and reported as timed out.
  ExitInfo wait(std::chrono::milliseconds limit);

 private:
  // One round of reading whatever is ready, waiting at most `timeout`.
  void pump(std::chrono::milliseconds timeout);
  bool reap(bool block);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool reaped_ = false;
  ExitInfo exit_;
  std::string out_;
  std::string err_;
  std::string startError_;
};

// Runs the child to its end (or the limit) and returns its exit and output.
Captured run(const std::vector<std::string>& argv, const SpawnOptions& options = {},
             std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace markforge::testing
