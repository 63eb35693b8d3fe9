#include "source_tree.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace markforge::docs {

namespace fs = std::filesystem;

fs::path sourceRoot() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<SourceFile> sourceFiles(const std::string& dir, bool recursive) {
  const fs::path root = sourceRoot();
  std::vector<fs::path> paths;
  const auto consider = [&](const fs::directory_entry& e) {
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".cpp" || ext == ".hpp")) paths.push_back(e.path());
  };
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
