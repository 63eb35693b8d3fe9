// The bash completion against the built executable: it offers the
// symbologies the program has, each symbology's own flags, and a value (not
// a flag) after exactly the flags that take one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "run.hpp"
#include "source_tree.hpp"
#include "usage_listing.hpp"

namespace markforge::docs {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

// What the completion offers for the command line `words`, whose last word
// is the one being completed.
std::vector<std::string> complete(const std::vector<std::string>& words) {
  const std::string script = (sourceRoot() / "packaging" / "markforge.bash-completion").string();
  std::vector<std::string> argv = {"/bin/bash",
                                   "--norc",
                                   "--noprofile",
                                   "-c",
                                   R"(source "$1" || exit 9; shift
         COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
         _markforge 2>/dev/null
         for w in "${COMPREPLY[@]}"; do printf '%s\n' "$w"; done)",
                                   "bash",
                                   script};
  argv.insert(argv.end(), words.begin(), words.end());
  const RunResult r = run(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(r.out.substr(start, nl - start));
  }
  return out;
}

// "-name" for every flag of the listing, and -help.
std::vector<std::string> dashed(const std::vector<FlagUsage>& flags) {
  std::vector<std::string> out{"-help"};
  for (const FlagUsage& f : flags) out.push_back("-" + f.name);
  return out;
}

TEST(BashCompletion, OffersTheSubcommandAndTheServerFlags) {
  ASSERT_TRUE(std::filesystem::exists(sourceRoot() / "packaging" / "markforge.bash-completion"));
  const std::vector<FlagUsage> flags = executableUsage({"-h"}).flags;
  ASSERT_FALSE(flags.empty());
  EXPECT_THAT(complete({"markforge", "-"}), UnorderedElementsAreArray(dashed(flags)));
  EXPECT_THAT(complete({"markforge", "gen"}), UnorderedElementsAreArray({"generate"}));
  EXPECT_THAT(complete({"markforge", "--p"}), UnorderedElementsAreArray({"--port"}));
  for (const FlagUsage& f : flags) {
    if (!f.kind.empty()) {
      EXPECT_THAT(complete({"markforge", "-" + f.name, ""}), Each(Not(StartsWith("-")))) << f.name;
    }
  }
}

TEST(BashCompletion, OffersEachSymbologyItsOwnFlags) {
  const std::vector<std::string> names = offeredSymbologies();
  if (names.empty()) GTEST_SKIP() << "the executable offers no symbology yet";
  EXPECT_THAT(complete({"markforge", "generate", ""}), UnorderedElementsAreArray(names));

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::vector<FlagUsage> flags = executableUsage({"generate", name, "-h"}).flags;
    ASSERT_FALSE(flags.empty());
    EXPECT_THAT(complete({"markforge", "generate", name, "-"}), UnorderedElementsAreArray(dashed(flags)));
    for (const FlagUsage& f : flags) {
      // After a text or integer flag comes its value; a boolean takes none,
      // so the next word may be another flag.
      const std::vector<std::string> next = complete({"markforge", "generate", name, "--" + f.name, "-"});
      if (f.kind.empty()) {
        EXPECT_THAT(next, Contains("-text")) << "-" << f.name << " takes no separate value";
      } else {
        EXPECT_THAT(next, Each(Not(StartsWith("-")))) << "-" << f.name << " takes a value";
      }
    }
  }
}

TEST(BashCompletion, OffersValuesAndFileNames) {
  const std::vector<std::string> names = offeredSymbologies();
  if (names.empty()) GTEST_SKIP() << "the executable offers no symbology yet";
  EXPECT_THAT(complete({"markforge", "generate", "qr", "-level", ""}), UnorderedElementsAreArray({"L", "M", "Q", "H"}));
  EXPECT_THAT(complete({"markforge", "generate", "pdf417", "-level", "1"}), UnorderedElementsAreArray({"1"}));
  // Bash splits "-level=Q" at the "=".
  EXPECT_THAT(complete({"markforge", "generate", "qr", "--level", "=", ""}),
              UnorderedElementsAreArray({"L", "M", "Q", "H"}));
  EXPECT_THAT(complete({"markforge", "generate", "code39", "-label", "=", ""}),
              UnorderedElementsAreArray({"true", "false"}));
  const std::string dir = (sourceRoot() / "packaging" / "markforge.").string();
  EXPECT_THAT(complete({"markforge", "generate", "qr", "-output", dir}), Contains(dir + "bash-completion"));
}

}  // namespace
}  // namespace markforge::docs
