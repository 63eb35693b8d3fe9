/*
 * Checks the Code 39 encoder against one row worked out by hand and against a decoder that reads
 * the rendered symbol back. Each test calls code39::encode, whose second argument adds a check
 * character and whose third turns on full ASCII. The tests share no state, so their order does not
 * matter.
 */
#include "symbol/code39.hpp"

#include <gtest/gtest.h>

#include <string>

#include "linear_oracle.hpp"

namespace code39 = markforge::symbol::code39;
using markforge::testing::decodeLinear;
using markforge::testing::failsWith;
using markforge::testing::rowFromWidths;

TEST(Code39, SingleCharacterRow) {
  // '*' = NWNNWNWNN, 'A' = WNNNNWNNW, wide = 2, a narrow space between.
  const auto s = code39::encode("A", false, false);
  ASSERT_TRUE(s.ok());
  // A character has nine widths, an odd number, so the single "1" between characters is what lets
  // the next one start on a bar again.
  EXPECT_EQ(markforge::testing::row(*s), rowFromWidths("121121211"
                                                       "1"
                                                       "211112112"
                                                       "1"
                                                       "121121211"));
  EXPECT_EQ(s->height, 1);
  EXPECT_EQ(s->content, "A");
}

TEST(Code39, OracleReadsBackTheCharacterSet) {
  for (const std::string text : {"CODE39", "0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "-. $/+%", "A"}) {
    const auto s = code39::encode(text, false, false);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(s->content, text);
    // Six narrow and three double-width elements make 12 modules, plus a gap of 1. The two extra
    // characters are the '*' at each end, and the last one has no gap: "A" gives 13 * 3 - 1 = 38.
    EXPECT_EQ(s->width, 13 * (static_cast<int>(text.size()) + 2) - 1);
    const auto d = decodeLinear(*s, ZXing::BarcodeFormat::Code39);
    ASSERT_TRUE(d.ok) << text;
    EXPECT_EQ(d.text, text);
  }
}

TEST(Code39, FullAsciiExpandsToPairsAndReadsBack) {
  std::string low, high;
  for (int c = 0; c < 64; ++c) low += static_cast<char>(c);
  for (int c = 64; c < 128; ++c) high += static_cast<char>(c);
  struct Case {
    std::string text;
    std::string content;  // the expanded characters
  };
  const Case cases[] = {
      {"abc", "+A+B+C"},
      {std::string(1, '\0') + "\x7f", "%U%T"},
      {"Hello, World!", "H+E+L+L+O/L W+O+R+L+D/A"},
      {"$%/+*-. ", "/D/E/O/K/J-. "},
      {"09AZ", "09AZ"},
      {low, ""},  // every ASCII character; the oracle checks the pairs
      {high, ""},
  };
  for (const auto& c : cases) {
    const auto s = code39::encode(c.text, false, true);
    ASSERT_TRUE(s.ok()) << s.error().message();
    // An empty content marks a case whose expansion is not spelled out; the read-back below still
    // covers it.
    if (!c.content.empty()) {
      EXPECT_EQ(s->content, c.content);
    }
    EXPECT_EQ(s->width, 13 * (static_cast<int>(s->content.size()) + 2) - 1);
    markforge::testing::DecodeOptions opts;
    // Makes the reader fold pairs such as +A back into 'a', so the result is compared with the
    // input and not with the expanded content.
    opts.code39Extended = true;
    const auto d = decodeLinear(*s, ZXing::BarcodeFormat::Code39, opts);
    ASSERT_TRUE(d.ok) << ::testing::PrintToString(c.text);
    EXPECT_EQ(d.text, c.text);
  }
}

TEST(Code39, CheckCharacter) {
  // C O D E 3 9 = 12 + 24 + 13 + 14 + 3 + 9 = 75; 75 mod 43 = 32, 'W'.
  const auto s = code39::encode("CODE39", true, false);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->content, "CODE39");
  // Six data characters and the check character make 7, so the width is 116.
  EXPECT_EQ(s->width, 13 * (7 + 2) - 1);
  const auto d = decodeLinear(*s, ZXing::BarcodeFormat::Code39);
  ASSERT_TRUE(d.ok);
  // The reader returns the check character as ordinary text, while content leaves it out.
  EXPECT_EQ(d.text, "CODE39W");
}

TEST(Code39, Failures) {
  struct Case {
    std::string text;
    bool fullAscii;
    std::string message;
  };
  const Case cases[] = {
      {"abc", false, "invalid data! try full ascii mode"},
      {"A*B", false, "invalid data! try full ascii mode"},
      {"AB\x01", false, "invalid data! try full ascii mode"},
      {"\xC3\xA9", false, "invalid data! try full ascii mode"},
      {"A\xC3\xA9", true, "Only ASCII strings can be encoded"},
      {"A\xFF", true, "Only ASCII strings can be encoded"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(failsWith(code39::encode(c.text, false, c.fullAscii), c.message)) << ::testing::PrintToString(c.text);
  }
}
