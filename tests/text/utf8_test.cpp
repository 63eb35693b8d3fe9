/*
 * Checks nextUtf8 by walking whole strings with it and comparing the list of steps with the
 * expected one. The cases cover the limits of each encoded length, and malformed sequences, where
 * each bad byte must be reported alone so that reading resumes at the very next byte.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace markforge::text {
namespace {

// A text as the steps through it: the code point of each valid step, -1 for
// each byte that stands alone.
std::vector<long> steps(std::string_view s) {
  std::vector<long> out;
  while (!s.empty()) {
    const Utf8Step step = nextUtf8(s);
    EXPECT_GE(step.length, 1u);
    EXPECT_LE(step.length, s.size());
    // Validity has its own flag because a code point of 0 is also what a genuine NUL byte gives.
    if (!step.valid) {
      EXPECT_EQ(step.length, 1u);
      EXPECT_EQ(step.codePoint, 0u);
    }
    // No code point is negative, so -1 cannot be mistaken for one.
    out.push_back(step.valid ? static_cast<long>(step.codePoint) : -1);
    // The loop ends because each step takes at least one byte.
    s.remove_prefix(step.length);
  }
  return out;
}

TEST(Utf8Test, StepsThroughEachFormAndEachFaultAByteAtATime) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<long> steps;
  };
  // A broken sequence must not swallow what follows: in E2 82 C3 A9 the first two bytes stand
  // alone, and C3 A9 is still read as U+00E9. Some literals are split so that a following "a" or
  // "A" is not taken as part of the hex escape.
  const Case cases[] = {
      {"ASCII, NUL and DEL", std::string("a\0\x7f", 3), {'a', 0, 0x7F}},
      {"the ends of each length",
       "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       {0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}},
      {"around the surrogates", "\xed\x9f\xbf\xee\x80\x80", {0xD7FF, 0xE000}},
      {"U+2028 and U+2029", "\xe2\x80\xa8\xe2\x80\xa9", {0x2028, 0x2029}},
      {"stray continuation bytes",
       "\x80\xbf"
       "a",
       {-1, -1, 'a'}},
      {"overlong two-byte leads", "\xc0\xaf\xc1\xbf", {-1, -1, -1, -1}},
      {"overlong three-byte form", "\xe0\x9f\xbf", {-1, -1, -1}},
      {"overlong four-byte form", "\xf0\x8f\xbf\xbf", {-1, -1, -1, -1}},
      {"surrogate", "\xed\xa0\x80", {-1, -1, -1}},
      {"past U+10FFFF", "\xf4\x90\x80\x80", {-1, -1, -1, -1}},
      {"lead bytes that never occur, with a tail", "\xf5\x80\x80\x80\xff", {-1, -1, -1, -1, -1}},
      {"cut short by the end", "a\xf0\x9f\x98", {'a', -1, -1, -1}},
      {"cut short by ASCII",
       "\xe2\x82"
       "a",
       {-1, -1, 'a'}},
      {"third byte not a continuation", "\xe2\x82\xc3\xa9", {-1, -1, 0xE9}},
      {"fourth byte not a continuation",
       "\xf0\x9f\x98"
       "A",
       {-1, -1, -1, 'A'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(steps(c.bytes), c.steps);
  }
}

}  // namespace
}  // namespace markforge::text
