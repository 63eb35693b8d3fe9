#include "symbol/code128.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linear_oracle.hpp"

namespace code128 = markforge::symbol::code128;
using markforge::testing::decodeLinear;
using markforge::testing::failsWith;

namespace {

// The FNC code points as UTF-8.
const std::string F1 = "\xC3\xB1", F2 = "\xC3\xB2", F3 = "\xC3\xB3", F4 = "\xC3\xB4";

constexpr int StartA = 103, StartB = 104, StartC = 105, CodeA = 101, CodeB = 100, CodeC = 99;

}  // namespace

TEST(Code128, WorkedExampleDigitsThenCodeB) {
  // 105 + 1*12 + 2*34 + 3*100 + 4*21 = 569 = 5*103 + 54.
  const auto values = code128::symbolValues("12345");
  ASSERT_TRUE(values.ok()) << values.error().message();
  EXPECT_EQ(*values, (std::vector<int>{StartC, 12, 34, CodeB, 21, 54, 106}));

  const auto s = code128::encode("12345");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(markforge::testing::row(*s), markforge::testing::rowFromWidths("211232"
                                                                           "112232"
                                                                           "131123"
                                                                           "114131"
                                                                           "213212"
                                                                           "311123"
                                                                           "2331112"));
  EXPECT_EQ(s->height, 1);
  EXPECT_EQ(s->content, "12345");
}

TEST(Code128, CodeSetChoice) {
  // Expected symbol values before the check character, derived by hand from
  // the code-set rules.
  struct Case {
    std::string text;
    std::vector<int> values;
  };
  const Case cases[] = {
      {"1234", {StartC, 12, 34}},
      {"123", {StartB, 17, 18, 19}},  // three digits: no digit set
      {"12345678", {StartC, 12, 34, 56, 78}},
      {"123456789", {StartC, 12, 34, 56, 78, CodeB, 25}},  // odd run: last digit in B
      {"ab12", {StartB, 65, 66, 17, 18}},                  // two digits do not enter C
      {"ab1234", {StartB, 65, 66, CodeC, 12, 34}},         // four digits after letters
      {"ab123", {StartB, 65, 66, 17, 18, 19}},
      {"a1234567", {StartB, 65, CodeC, 12, 34, 56, CodeB, 23}},
      {"A\x01"
       "B",
       {StartA, 33, 65, 34}},       // look-ahead finds a control character
      {"_\x01", {StartA, 63, 65}},  // '_' (95) is the last character common to A and B
      {"AB\x01"
       "CD",
       {StartA, 33, 34, 65, 35, 36}},  // A stays while characters exist in A
      {"\x01"
       "a",
       {StartA, 65, CodeB, 65}},           // control first, then lower case
      {"a\x01", {StartB, 65, CodeA, 65}},  // look-ahead meets lower case first
      {"ab\x01"
       "c",
       {StartB, 65, 66, CodeA, 65, CodeB, 67}},  // control in the middle of B
      {"`\x1f", {StartB, 64, CodeA, 95}},
      {"12" + F1 + "34", {StartC, 12, 102, 34}},  // FNC1 between pairs keeps the run
      {F1 + "1234", {StartC, 102, 12, 34}},
      {"1" + F1 + "2345", {StartB, 17, CodeC, 102, 23, 45}},  // FNC1 at an odd offset breaks the run
      {F1 + "12", {StartB, 102, 17, 18}},
      {"a" + F2 + "b" + F3 + "c" + F4 + "d", {StartB, 65, 97, 66, 96, 67, 100, 68}},
      {"\x01" + F4 + "A", {StartA, 65, 101, 33}},  // FNC4 is 101 in set A
      {F2 + "\x01", {StartA, 97, 65}},             // the look-ahead passes over FNCs
      {F2 + "a", {StartB, 97, 65}},
      {"\x7f", {StartB, 95}},
      {std::string(1, '\0'), {StartA, 64}},
  };
  for (const auto& c : cases) {
    const auto values = code128::symbolValues(c.text);
    ASSERT_TRUE(values.ok()) << c.text << ": " << values.error().message();
    ASSERT_GE(values->size(), 2U);
    const std::vector<int> data(values->begin(), values->end() - 2);
    EXPECT_EQ(data, c.values) << "text " << ::testing::PrintToString(c.text);
    EXPECT_EQ(values->back(), 106);
    // 11 modules per symbol character, 13 for the stop.
    const auto s = code128::encode(c.text);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->width, 11 * static_cast<int>(values->size() - 1) + 13);
    EXPECT_EQ(s->content, c.text);
  }
}

TEST(Code128, OracleReadsBack) {
  std::string controls;
  for (char c = 0; c < 32; ++c) controls += c;
  std::string printable1, printable2;
  for (int c = 32; c < 80; ++c) printable1 += static_cast<char>(c);
  for (int c = 80; c < 128; ++c) printable2 += static_cast<char>(c);
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += static_cast<char>(i % 3 == 0 ? '0' + i % 10 : 'a' + i % 26);

  struct Case {
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {"12345", "12345"},
      {"0123456789012345678901", "0123456789012345678901"},
      {"Hello, World!", "Hello, World!"},
      {"abc123456def7", "abc123456def7"},
      {"A\x01\x02Z", "A\x01\x02Z"},
      {controls, controls},
      {printable1, printable1},
      {printable2, printable2},
      {"x\ty\nz", "x\ty\nz"},
      {eighty, eighty},
  };
  for (const auto& c : cases) {
    const auto s = code128::encode(c.text);
    ASSERT_TRUE(s.ok()) << s.error().message();
    const auto d = decodeLinear(*s, ZXing::BarcodeFormat::Code128);
    ASSERT_TRUE(d.ok) << "not read: " << ::testing::PrintToString(c.text);
    EXPECT_EQ(d.text, c.decoded) << ::testing::PrintToString(c.text);
  }
}

TEST(Code128, FunctionCharactersReadBack) {
  // FNC1 first marks GS1 data, where a later FNC1 (here inside a digit run)
  // separates fields and reads as GS; FNC2 and FNC3 carry no data characters.
  const auto gs1 = code128::encode(F1 +
                                   "0112345678901231"
                                   "101234" +
                                   F1 + "2112");
  ASSERT_TRUE(gs1.ok());
  const auto d1 = decodeLinear(*gs1, ZXing::BarcodeFormat::Code128);
  ASSERT_TRUE(d1.ok);
  EXPECT_EQ(d1.symbologyIdentifier, "]C1");
  EXPECT_EQ(d1.text,
            "0112345678901231101234\x1d"
            "2112");

  // Where the two decoder families follow different conventions each is
  // held to its own, and both must read the symbol.
  struct Convention {
    std::string text;
    std::string zxing, zbar;
  };
  const Convention conventions[] = {
      // An FNC1 after the first position of data that is not GS1: ISO/IEC
      // 15417 leaves its meaning to the application; zxing-cpp drops it, ZBar
      // passes it on as GS.
      {"12" + F1 + "3456", "123456",
       "12\x1d"
       "3456"},
      // FNC4 adds 128 to the next character (FNC4 A = Latin-1 0xC1, which
      // zxing-cpp gives as UTF-8); ZBar 0.23 passes over FNC4.
      {"a" + F4 + "A", "a\xC3\x81", "aA"},
      {"\x01" + F4 + "A", "\x01\xC3\x81",
       "\x01"
       "A"},
  };
  using markforge::testing::Family;
  for (const auto& c : conventions) {
    const auto s = code128::encode(c.text);
    ASSERT_TRUE(s.ok());
    const auto byZXing = markforge::testing::decodeLinearWith(Family::ZXing, *s, ZXing::BarcodeFormat::Code128);
    ASSERT_TRUE(byZXing.ok) << ::testing::PrintToString(c.text);
    EXPECT_EQ(byZXing.text, c.zxing);
    const auto byZBar = markforge::testing::decodeLinearWith(Family::ZBar, *s, ZXing::BarcodeFormat::Code128);
    ASSERT_TRUE(byZBar.ok) << ::testing::PrintToString(c.text);
    EXPECT_EQ(byZBar.text, c.zbar);
  }

  for (const std::string& text : {"AB" + F2 + "CD", "AB" + F3 + "CD"}) {
    const auto s = code128::encode(text);
    ASSERT_TRUE(s.ok());
    const auto d = decodeLinear(*s, ZXing::BarcodeFormat::Code128);
    ASSERT_TRUE(d.ok) << ::testing::PrintToString(text);
    EXPECT_EQ(d.text, "ABCD");
  }
}

TEST(Code128, Failures) {
  const std::string e_acute = "\xC3\xA9";
  std::string eightyAcute, eightyOneAcute;
  for (int i = 0; i < 80; ++i) eightyAcute += e_acute;
  eightyOneAcute = eightyAcute + e_acute;
  std::string eightyFnc;
  for (int i = 0; i < 80; ++i) eightyFnc += F1;

  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "content length should be between 1 and 80 runes but got 0"},
      {std::string(81, 'a'), "content length should be between 1 and 80 runes but got 81"},
      // Length is tested before the characters, counted in code points.
      {eightyOneAcute, "content length should be between 1 and 80 runes but got 81"},
      {eightyAcute, "\"" + eightyAcute + "\" could not be encoded"},
      // Each byte of an invalid sequence counts as one (E0 80 is overlong).
      {std::string(79, 'a') + "\xE0\x80", "content length should be between 1 and 80 runes but got 81"},
      {std::string(78, 'a') + "\xE0\x80", "\"" + std::string(78, 'a') + "\xE0\x80\" could not be encoded"},
      {"ab" + e_acute, "\"ab" + e_acute + "\" could not be encoded"},
      {"\xC3\xB5", "\"\xC3\xB5\" could not be encoded"},  // U+00F5, just past FNC4
      {"\xC3\xB0", "\"\xC3\xB0\" could not be encoded"},  // U+00F0, just before FNC1
      {"a\xFF", "\"a\xFF\" could not be encoded"},
      {"\xC3", "\"\xC3\" could not be encoded"},  // truncated sequence
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(failsWith(code128::encode(c.text), c.message)) << ::testing::PrintToString(c.text);
  }
  // Eighty FNC code points are eighty characters, not 160.
  EXPECT_TRUE(code128::encode(eightyFnc).ok());
}
