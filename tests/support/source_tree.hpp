// The project's own source tree as the tests read it: found from this file's
// path at compile time, so the tests work from any build folder.
#pragma once

#include <filesystem>
#include <string>

namespace markforge::testing {

// The top folder of the source tree (holding src/, docs/, tools/).
std::filesystem::path sourceRoot();

// The whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace markforge::testing
