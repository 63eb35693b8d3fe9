/*
 * Checks the Code 93 encoder against rows written out as widths and through a decoder that reads
 * the rendered symbol back. Plain mode also accepts the four shift characters as two-byte code
 * points, and full ASCII mode produces them itself, so byte length and symbol length can differ.
 * The read-back test therefore counts symbol characters before it checks the width.
 */
#include "symbol/code93.hpp"

#include <gtest/gtest.h>

#include <string>

#include "linear_oracle.hpp"

namespace code93 = markforge::symbol::code93;
using markforge::testing::decodeLinear;
using markforge::testing::failsWith;
using markforge::testing::rowFromWidths;

namespace {

// The shift characters ($) (%) (/) (+) as code points U+00F1..U+00F4.
const std::string SD = "\xC3\xB1", SP = "\xC3\xB2", SS = "\xC3\xB3", SPlus = "\xC3\xB4";

}  // namespace

TEST(Code93, WorkedExampleCheckCharacters) {
  // TEST93 gets C = '+' and K = '6'; then stop and the termination bar.
  const auto s = code93::encode("TEST93", true, false);
  ASSERT_TRUE(s.ok());
  // Each character has six widths, an even number, so the strings can be joined and the next one
  // still starts on a bar. The stop pattern has a seventh width, the closing bar.
  EXPECT_EQ(markforge::testing::row(*s), rowFromWidths("111141"  // start
                                                       "211221"
                                                       "221211"
                                                       "211122"
                                                       "211221"
                                                       "141111"
                                                       "111411"  // TEST93
                                                       "113121"
                                                       "121311"      // + 6
                                                       "1111411"));  // stop
  // The 4 stands for start, the two check characters and stop, at 9 modules each, and the 1 for
  // the termination bar: 91 in total.
  EXPECT_EQ(s->width, 9 * (6 + 4) + 1);
  EXPECT_EQ(s->content, "TEST93");
}

TEST(Code93, WithoutCheckCharacters) {
  const auto s = code93::encode("A", false, false);
  ASSERT_TRUE(s.ok());
  // Only start, the data and stop remain, 9 + 9 + 10 = 28 modules.
  EXPECT_EQ(markforge::testing::row(*s), rowFromWidths("111141"
                                                       "211113"
                                                       "1111411"));
}

TEST(Code93, OracleReadsBack) {
  std::string low, high;
  for (int c = 0; c < 64; ++c) low += static_cast<char>(c);
  for (int c = 64; c < 128; ++c) high += static_cast<char>(c);
  struct Case {
    std::string text;
    bool fullAscii;
    std::string content;  // empty: not checked here
    std::string decoded;
  };
  // The flag changes how "$%/+" is encoded: in plain mode each has a character of its own, in full
  // ASCII mode each becomes a (/) pair. The decoded column is separate from the text because shift
  // characters passed in directly come back as the character their pair stands for.
  const Case cases[] = {
      {"TEST93", false, "TEST93", "TEST93"},
      {"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%", false, "", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%"},
      // Shift characters given directly: (+)A = 'a', ($)A = SOH, (/)A = '!', (%)F = ';'.
      {SPlus + "A" + SD + "A" + SS + "A" + SP + "F", false, "", "a\x01!;"},
      {"abc", true, SPlus + "A" + SPlus + "B" + SPlus + "C", "abc"},
      {"A*B", true, "A" + SS + "JB", "A*B"},
      {"$%/+-. 9Z", true, SS + "D" + SS + "E" + SS + "O" + SS + "K-. 9Z", "$%/+-. 9Z"},
      {low, true, "", low},
      {high, true, "", high},
  };
  for (const auto& c : cases) {
    const auto s = code93::encode(c.text, true, c.fullAscii);
    ASSERT_TRUE(s.ok()) << s.error().message();
    if (!c.content.empty()) {
      EXPECT_EQ(s->content, c.content);
    }
    // k counts the symbol characters after expansion; a shift code point is one.
    int k = 0;
    // Skips the lead byte 0xC3 and counts the byte after it, so "abc", expanded to three pairs,
    // gives k = 6 from 9 bytes and a width of 91.
    for (char ch : s->content) k += static_cast<unsigned char>(ch) == 0xC3 ? 0 : 1;
    EXPECT_EQ(s->width, 9 * (k + 4) + 1) << ::testing::PrintToString(c.text);
    const auto d = decodeLinear(*s, ZXing::BarcodeFormat::Code93);
    ASSERT_TRUE(d.ok) << ::testing::PrintToString(c.text);
    EXPECT_EQ(d.text, c.decoded);
  }
}

TEST(Code93, Failures) {
  struct Case {
    std::string text;
    bool fullAscii;
    std::string message;
  };
  // Without full ASCII, an asterisk anywhere has its own message and other unsupported input gets
  // the general one. With it, any byte above 0x7F is refused, so shift characters that plain mode
  // accepts fail here.
  const Case cases[] = {
      {"A*B", false, "invalid data! content may not contain '*'"},
      {"a*", false, "invalid data! content may not contain '*'"},  // the asterisk is named first
      {"abc", false, "invalid data!"},
      {"A\x01", false, "invalid data!"},
      {"\xC3\xB5", false, "invalid data!"},  // U+00F5 is no shift character
      {"A\xC3", false, "invalid data!"},
      {"\xC3\xA9", true, "Only ASCII strings can be encoded"},
      {SPlus + "A", true, "Only ASCII strings can be encoded"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(failsWith(code93::encode(c.text, true, c.fullAscii), c.message)) << ::testing::PrintToString(c.text);
  }
}
