/*
 * Gives tests the project's top folder and raw file contents.
 */
#include "support/source_tree.hpp"

#include <fstream>
#include <sstream>

namespace markforge::testing {

namespace fs = std::filesystem;

// Each parent_path() drops one part: the file name, support, then tests; moving this file changes
// the count.
fs::path sourceRoot() { return fs::path(__FILE__).parent_path().parent_path().parent_path(); }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace markforge::testing
