// Every generated table is what its generator writes today, and every
// generator and every file marked as generated is in tools/generated.list.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/source_tree.hpp"

namespace markforge::tools {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::sourceRoot;

// One entry of tools/generated.list: a generator and the file it writes.
struct Generated {
  std::string generator;  // in tools/
  std::string file;       // from the source root
};

// Reads the list, skipping empty lines and those that begin with "#". The two fields are split at
// whitespace, so neither name may contain a space.
std::vector<Generated> listed() {
  std::vector<Generated> out;
  std::istringstream lines(readFile(sourceRoot() / "tools/generated.list"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Generated g;
    fields >> g.generator >> g.file;
    out.push_back(g);
  }
  return out;
}

// What the command writes on standard output, and its exit status.
std::pair<std::string, int> run(const std::string& command) {
  // Only standard output goes through the pipe; error messages from the command stay on the test's
  // own standard error.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = ::pclose(pipe);
  // pclose returns a wait status, not an exit code. A command ended by a signal has no exit code
  // and gives -1, which the caller sees as a failure.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The first line where two texts part, for a readable failure.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::istringstream la(a), lb(b);
  std::string x, y;
  for (int line = 1;; ++line) {
    const bool moreA = static_cast<bool>(std::getline(la, x));
    const bool moreB = static_cast<bool>(std::getline(lb, y));
    // Reached when the lines are all equal, as with "a" and "a\n", which getline splits alike.
    if (!moreA && !moreB) return "the texts differ only in their last line feed";
    if (x != y || moreA != moreB) {
      return "line " + std::to_string(line) + ": committed \"" + x + "\", generated \"" + y + "\"";
    }
  }
}

TEST(GeneratedTablesTest, EachGeneratorStillWritesTheCommittedFile) {
  const std::vector<Generated> all = listed();
  // With an empty list the loop below would pass without checking anything.
  ASSERT_FALSE(all.empty());
  for (const Generated& g : all) {
    SCOPED_TRACE(g.file);
    const fs::path tool = sourceRoot() / "tools" / g.generator;
    const auto [out, status] = run("python3 '" + tool.string() + "'");
    ASSERT_EQ(status, 0) << g.generator << " failed";
    const std::string committed = readFile(sourceRoot() / g.file);
    // Compared inside EXPECT_TRUE so that a mismatch prints the first differing line and not both
    // files in full.
    EXPECT_TRUE(out == committed) << firstDifference(committed, out)
                                  << "\n(edit the generator or its data, then run tools/regenerate)";
    // The file says what made it.
    EXPECT_NE(committed.substr(0, 200).find("by tools/" + g.generator), std::string::npos);
  }
}

// The converse of the test above: it starts from the source tree and finds what the list lacks.
TEST(GeneratedTablesTest, EveryGeneratorAndEveryGeneratedFileIsListed) {
  std::set<std::string> generators, files;
  for (const Generated& g : listed()) {
    generators.insert(g.generator);
    files.insert(g.file);
  }
  for (const auto& e : fs::directory_iterator(sourceRoot() / "tools")) {
    const std::string name = e.path().filename().string();
    if (name.rfind("gen_", 0) == 0 && e.path().extension() == ".py") {
      EXPECT_TRUE(generators.count(name)) << name << " is not in tools/generated.list";
    }
  }
  for (const auto& e : fs::recursive_directory_iterator(sourceRoot() / "src")) {
    if (!e.is_regular_file()) continue;
    const std::string head = readFile(e.path()).substr(0, 200);
    // The first letter is left out so that "Generated" and "generated" both match; the second
    // search takes the upper-case form. Only the first 200 bytes count, so a mention further down
    // does not mark a file.
    if (head.find("enerated by tools/") == std::string::npos && head.find("ENERATED by tools/") == std::string::npos) {
      continue;
    }
    // Made relative to the source root, the form in which the list names files.
    const std::string rel = fs::relative(e.path(), sourceRoot()).string();
    EXPECT_TRUE(files.count(rel)) << rel << " is marked as generated but not in tools/generated.list";
  }
}

}  // namespace
}  // namespace markforge::tools
