#pragma once

#include <string>
#include <vector>

namespace markforge::cli {

// The HTTP service on the arguments after the program path; never returns.
[[noreturn]] void runServe(const std::string& program, const std::vector<std::string>& args);

}  // namespace markforge::cli
