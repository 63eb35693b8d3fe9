/*
 * Checks the EAN encoder, which picks EAN-8 or EAN-13 from the input length. Input of 7 or 12
 * digits gets its check digit appended, and input of 8 or 13 must already carry the right one.
 * Results are compared with worked examples and with what a decoder reads from the rendered
 * symbol.
 */
#include "symbol/ean.hpp"

#include <gtest/gtest.h>

#include <string>

#include "linear_oracle.hpp"

namespace ean = markforge::symbol::ean;
using markforge::testing::decodeLinear;
using markforge::testing::failsWith;

TEST(Ean, WorkedExamplesGetTheirCheckDigits) {
  const auto e13 = ean::encode("400638133393");
  ASSERT_TRUE(e13.ok()) << e13.error().message();
  // With weights 1 and 3 alternating from the left, the digits sum to 89, so 1 completes the next
  // multiple of ten.
  EXPECT_EQ(e13->content, "4006381333931");
  EXPECT_EQ(e13->width, 95);
  EXPECT_EQ(e13->height, 1);

  const auto e8 = ean::encode("9638507");
  ASSERT_TRUE(e8.ok()) << e8.error().message();
  // Seven digits start with weight 3 instead: the sum is 86 and the check digit 4.
  EXPECT_EQ(e8->content, "96385074");
  // Guard, L-codes of 9 6 3 8, centre guard, R-codes of 5 0 7 4, guard.
  EXPECT_EQ(markforge::testing::row(*e8),
            "#.#"
            "...#.##"
            ".#.####"
            ".####.#"
            ".##.###"
            ".#.#."
            "#..###."
            "###..#."
            "#...#.."
            "#.###.."
            "#.#");

  // The full forms with the right check digit give the same symbols.
  const auto full13 = ean::encode("4006381333931");
  const auto full8 = ean::encode("96385074");
  ASSERT_TRUE(full13.ok() && full8.ok());
  EXPECT_EQ(full13->modules, e13->modules);
  EXPECT_EQ(full8->modules, e8->modules);
}

TEST(Ean, OracleReadsBackEveryLeadingDigit) {
  // The leading digit picks the left-half number sets of EAN-13.
  for (char lead = '0'; lead <= '9'; ++lead) {
    const std::string text = std::string(1, lead) + "12345678901";
    const auto s = ean::encode(text);
    ASSERT_TRUE(s.ok()) << s.error().message();
    ASSERT_EQ(s->content.substr(0, 12), text);
    EXPECT_EQ(s->width, 95);
    const auto d = decodeLinear(*s, ZXing::BarcodeFormat::EAN13);
    ASSERT_TRUE(d.ok) << text;
    EXPECT_EQ(d.text, s->content);  // the reader checks the check digit too
  }
  for (const std::string text : {"9638507", "0123456", "5555555", "9876543"}) {
    const auto s = ean::encode(text);
    ASSERT_TRUE(s.ok()) << s.error().message();
    // Two guards of 3, a centre of 5 and eight digits of 7 modules make 67.
    EXPECT_EQ(s->width, 67);
    const auto d = decodeLinear(*s, ZXing::BarcodeFormat::EAN8);
    ASSERT_TRUE(d.ok) << text;
    EXPECT_EQ(d.text, s->content);
  }
}

TEST(Ean, Failures) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The order of the encoder's tests shows here: length in bytes, then the check digit of the 8
  // and 13 forms, then whether all are digits. A bad character in a 7 or 12 byte text thus reaches
  // the last message. The "\xC3\xA9" literal is split because the digits after it would otherwise
  // extend the hex escape.
  const Case cases[] = {
      {"4006381333932", "checksum missmatch"},
      {"96385075", "checksum missmatch"},
      {"400638133393X", "checksum missmatch"},  // the check-digit test fails first
      {"9638507A", "checksum missmatch"},
      {"40063813339X", "invalid ean code data"},
      {"963850A", "invalid ean code data"},
      {"\xC3\xA9"
       "0123456789",
       "invalid ean code data"},  // 12 bytes, one of them two-byte
      {"", "ean needs 7, 8, 12 or 13 digits"},
      {"123456", "ean needs 7, 8, 12 or 13 digits"},
      {"12345678901", "ean needs 7, 8, 12 or 13 digits"},
      {"12345678901234", "ean needs 7, 8, 12 or 13 digits"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(failsWith(ean::encode(c.text), c.message)) << c.text;
  }
}
