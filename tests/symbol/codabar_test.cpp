/*
 * Checks the Codabar encoder by the exact bars of one small symbol, by total widths and text read
 * back through a decoder, and by the error for refused input. Start and stop letters belong to the
 * text throughout.
 */
#include "symbol/codabar.hpp"

#include <gtest/gtest.h>

#include <string>

#include "linear_oracle.hpp"

namespace codabar = markforge::symbol::codabar;
using markforge::testing::decodeLinear;

TEST(Codabar, ShortSymbolRow) {
  // A = NNWWNWN, 1 = NNNNWWN, B = NWNWNNW; wide = 2, a narrow space between.
  const auto s = codabar::encode("A1B");
  ASSERT_TRUE(s.ok());
  // The patterns take 10, 9 and 10 modules, 31 with both gaps.
  EXPECT_EQ(markforge::testing::row(*s), markforge::testing::rowFromWidths("1122121"
                                                                           "1"
                                                                           "1111221"
                                                                           "1"
                                                                           "1212112"));
  EXPECT_EQ(s->height, 1);
  EXPECT_EQ(s->content, "A1B");
}

TEST(Codabar, OracleReadsBackWithStartAndStop) {
  struct Case {
    std::string text;
    int width;  // 9 modules for 0-9 - $, 10 for : / . + A-D, 1 between characters
  };
  // Widths add start, data, stop, then gaps: A123B has five characters, so 10 + 27 + 10 + 4 = 51.
  const Case cases[] = {
      {"A123B", 10 + 3 * 9 + 10 + 4},
      {"A0123456789-$:/.+B", 10 + 12 * 9 + 4 * 10 + 10 + 17},
      {"C31117013206375D", 10 + 14 * 9 + 10 + 15},
      {"D-$:/.+A", 10 + 2 * 9 + 4 * 10 + 10 + 7},
      {"B9876543210C", 10 + 10 * 9 + 10 + 11},
  };
  for (const auto& c : cases) {
    const auto s = codabar::encode(c.text);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(s->width, c.width) << c.text;
    EXPECT_EQ(s->content, c.text);
    const auto d = decodeLinear(*s, ZXing::BarcodeFormat::Codabar);
    ASSERT_TRUE(d.ok) << c.text;
    // The start and stop letters must survive the reading too.
    EXPECT_EQ(d.text, c.text);
  }
}

TEST(Codabar, Failures) {
  // A lone A cannot be both start and stop, and A to D are refused between them. The last literal
  // is split because \xA9B would read as one hex escape.
  for (const std::string text : {"123", "a123b", "", "A", "A123", "123B", "A1A1B", "A12E", "E12A", "A1 2B",
                                 "A\xC3\xA9"
                                 "B"}) {
    EXPECT_TRUE(markforge::testing::failsWith(codabar::encode(text), "can not encode \"" + text + "\""))
        << ::testing::PrintToString(text);
  }
  EXPECT_TRUE(codabar::encode("AB").ok());  // no data characters at all
}
