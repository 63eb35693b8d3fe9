// The project's own source tree, as the doc tests read it: found from this
// file's path at compile time, so the tests work from any build folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/source_tree.hpp"

namespace markforge::docs {

using testing::readFile;
using testing::sourceRoot;

struct SourceFile {
  std::string name;  // relative to the source root, e.g. "src/http/transport.cpp"
  std::string text;
};

// The .cpp and .hpp files under `dir` (relative to the source root), in name
// order, recursively when `recursive`.
std::vector<SourceFile> sourceFiles(const std::string& dir, bool recursive);

}  // namespace markforge::docs
