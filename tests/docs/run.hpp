// Runs a program to its end and keeps what it printed.
#pragma once

#include <string>
#include <vector>

namespace markforge::docs {

struct RunResult {
  int status = -1;  // exit status; -1 when it could not start or did not exit normally
  std::string out;
  std::string err;
};

// argv[0] is a path; standard input reads /dev/null.
RunResult run(const std::vector<std::string>& argv);

}  // namespace markforge::docs
