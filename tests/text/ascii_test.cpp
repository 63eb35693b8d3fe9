/*
 * Checks the ASCII character helpers against plain range comparisons for all 256 byte values, and
 * the case-insensitive comparison against a table of pairs.
 */
#include "text/ascii.hpp"

#include <gtest/gtest.h>

namespace markforge::text {
namespace {

TEST(AsciiTest, ClassesAndHexDigitsCoverExactlyTheirBytes) {
  // The counter is an int because a char could not reach 256 to end the loop.
  for (int b = 0; b < 256; ++b) {
    // Where char is signed, bytes from 128 up arrive as negative values, and the helpers must
    // still reject them or return them unchanged.
    const char c = static_cast<char>(b);
    SCOPED_TRACE(b);
    EXPECT_EQ(isDigit(c), b >= '0' && b <= '9');
    EXPECT_EQ(isUpper(c), b >= 'A' && b <= 'Z');
    EXPECT_EQ(isAlpha(c), (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'));
    EXPECT_EQ(toLower(c), b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c);
    const int hex = b >= '0' && b <= '9'   ? b - '0'
                    : b >= 'a' && b <= 'f' ? b - 'a' + 10
                    : b >= 'A' && b <= 'F' ? b - 'A' + 10
                                           : -1;
    EXPECT_EQ(hexValue(c), hex);
  }
}

TEST(AsciiTest, EqualFoldIgnoresOnlyTheCaseOfAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Content-Length", "content-length", true},
      {"CLOSE", "close", true},
      {"100-Continue", "100-continue", true},
      {"close", "closed", false},
      {"close", "clos", false},
      {"@", "`", false},                // 0x40 and 0x60: one bit apart, not letters
      {"[", "{", false},                // 0x5B and 0x7B
      {"\xc3\x89", "\xc3\xa9", false},  // É and é: only ASCII folds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
    EXPECT_EQ(equalFold(c.a, c.b), c.equal);
    // Swapped as well, so that a comparison running over the length of one argument only would be
    // caught by "close" and "closed".
    EXPECT_EQ(equalFold(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace markforge::text
