#pragma once

#include <string>
#include <vector>

namespace markforge::cli {

// The generate subcommand on the arguments after "generate"; returns the exit status.
int runGenerate(const std::vector<std::string>& args);

}  // namespace markforge::cli
