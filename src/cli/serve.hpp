// The HTTP service: server flags, the exit token, the listener on the
// loopback address, the two start-up lines, signals and the graceful stop.
#pragma once

#include <string>
#include <vector>

#include "result.hpp"

namespace markforge::cli {

// The HTTP service on the arguments after the program path; never returns.
[[noreturn]] void runServe(const std::string& program, const std::vector<std::string>& args);

// 16 bytes from the system's secure random source as 32 lowercase hex
// digits, or the source's failure.
Result<std::string> randomToken();

}  // namespace markforge::cli
