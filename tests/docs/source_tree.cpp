/*
 * Collects the C++ files of one directory as name and text pairs, sorted by path because directory
 * iteration has no fixed order.
 */
#include "source_tree.hpp"

#include <algorithm>

namespace markforge::docs {

namespace fs = std::filesystem;

std::vector<SourceFile> sourceFiles(const std::string& dir, bool recursive) {
  const fs::path root = sourceRoot();
  std::vector<fs::path> paths;
  const auto consider = [&](const fs::directory_entry& e) {
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".cpp" || ext == ".hpp")) paths.push_back(e.path());
  };
  // With an error code, a directory that cannot be opened gives an empty iterator instead of an
  // exception, and so an empty result.
  std::error_code ec;
  if (recursive) {
    for (const auto& e : fs::recursive_directory_iterator(root / dir, ec)) consider(e);
  } else {
    for (const auto& e : fs::directory_iterator(root / dir, ec)) consider(e);
  }
  std::sort(paths.begin(), paths.end());
  std::vector<SourceFile> files;
  for (const fs::path& p : paths) files.push_back({fs::relative(p, root).string(), readFile(p)});
  return files;
}

}  // namespace markforge::docs
