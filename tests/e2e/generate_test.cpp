#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/process.hpp"

namespace markforge::testing {
namespace {

using Args = std::vector<std::string>;

Captured generate(const Args& args, const SpawnOptions& options = {}) {
  Args argv{MARKFORGE_EXE, "generate"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, options);
}

const std::string kUsage =
    "usage: markforge generate <symbology> --text <text> --output <path|->\n"
    "symbologies: \n";

TEST(GenerateCommandTest, MissingOrDashedSymbologyPrintsTheUsage) {
  for (const Args& args : {Args{}, Args{"-h"}, Args{"--help"}, Args{"-text", "x", "qr"}, Args{"-"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Captured r = generate(args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
  }
}

TEST(GenerateCommandTest, UnknownSymbologyIsNamedBeforeTheUsage) {
  for (const std::string name : {"QR", "qr ", "ean", "", "nope"}) {
    SCOPED_TRACE(name);
    const Captured r = generate({name, "--text", "x", "--output", "-"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "unknown symbology: " + name + "\n" + kUsage);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace markforge::testing
