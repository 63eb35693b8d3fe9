#include "text/string_table.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace markforge::text {
namespace {

// Entries shorter than the width come back without the padding after them;
// an empty entry comes back empty, and two neighbouring entries of the full
// width do not run into each other.
constexpr StringTable<6, 4> kMixed = {"", "a", "bc", "def", "ghij", "klmn"};
constexpr std::string_view kExpected[] = {"", "a", "bc", "def", "ghij", "klmn"};

static_assert(kMixed[4] == "ghij", "usable while compiling");
static_assert(StringTable<6, 4>::size() == 6);

TEST(StringTableTest, EachEntryComesBackWithItsOwnLength) {
  for (std::size_t i = 0; i < kMixed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kMixed[i], kExpected[i]);
    EXPECT_EQ(kMixed[i].size(), kExpected[i].size());
  }
}

}  // namespace
}  // namespace markforge::text
