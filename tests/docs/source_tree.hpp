// The project's own source tree, as the doc tests read it: found from this
// file's path at compile time, so the tests work from any build folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>


namespace markforge::docs {

struct SourceFile {
  std::string name;  // relative to the source root, e.g. "src/http/transport.cpp"
  std::string text;
};

// The top folder of the source tree (holding src/, docs/, packaging/).
std::filesystem::path sourceRoot();

// The whole file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// The .cpp and .hpp files under `dir` (relative to the source root), in name
// order, recursively when `recursive`.
std::vector<SourceFile> sourceFiles(const std::string& dir, bool recursive);

}  // namespace markforge::docs
