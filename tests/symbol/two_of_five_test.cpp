/*
 * Checks both 2 of 5 encoders behind twoofive::encode, whose flag selects the interleaved form.
 * Standard rows are compared with hand-written literals and with a helper that builds the row on
 * its own from a bar table. Interleaved output is compared with one row of written-out widths, and
 * longer texts are also read back by ZXing. Rejected inputs are matched on their message, which
 * also fixes the order in which the checks run.
 */
#include "symbol/two_of_five.hpp"

#include <gtest/gtest.h>

#include <string>

#include "linear_oracle.hpp"

namespace twoofive = markforge::symbol::twoofive;
using markforge::testing::decodeLinear;
using markforge::testing::failsWith;
using markforge::testing::row;

namespace {

// Standard 2 of 5 written out from its definition: start bars 2, 2, 1 each
// followed by a space; per digit five bars (wide = 3) each followed by a
// space; stop bars 2, 1, 2 with spaces between.
std::string standardRow(const std::string& digits) {
  // Indexed by digit value. Each entry has exactly two W, so the digits are equally wide: 2 * 3 +
  // 3 * 1 + 5 spaces = 14 modules.
  static const char* const kBars[10] = {"NNWWN", "WNNNW", "NWNNW", "WWNNN", "NNWNW",
                                        "WNWNN", "NWWNN", "NNNWW", "WNNWN", "NWNWN"};
  std::string out = "##.##.#.";
  for (char d : digits) {
    // The digits must be '0' to '9', because d - '0' indexes a table of ten.
    for (const char* e = kBars[d - '0']; *e != '\0'; ++e) out += *e == 'W' ? "###." : "#.";
  }
  return out + "##.#.##";
}

}  // namespace

TEST(StandardTwoOfFive, RowsFollowTheDefinition) {
  // 1 = WNNNW, 0 = NNWWN.
  const struct {
    std::string text;
    std::string row;
  } literal[] = {
      {"1",
       "##.##.#."
       "###.#.#.#.###."
       "##.#.##"},
      {"00",
       "##.##.#."
       "#.#.###.###.#."
       "#.#.###.###.#."
       "##.#.##"},
  };
  for (const auto& c : literal) {
    const auto s = twoofive::encode(c.text, false);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(row(*s), c.row);
    EXPECT_EQ(standardRow(c.text), c.row);  // the helper agrees with the hand-written rows
  }
  for (const std::string text : {"0123456789", "9876543210", "123"}) {
    const auto s = twoofive::encode(text, false);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(row(*s), standardRow(text));
    // 14 modules per digit, plus 8 for the start and 7 for the stop: "123" gives 57.
    EXPECT_EQ(s->width, 14 * static_cast<int>(text.size()) + 15);
    EXPECT_EQ(s->height, 1);
    EXPECT_EQ(s->content, text);
  }
}

TEST(InterleavedTwoOfFive, PairRow) {
  // Start 1111; pair "12": bars of 1 (WNNNW) and spaces of 2 (NWNNW),
  // wide = 3; stop 211.
  const auto s = twoofive::encode("12", true);
  ASSERT_TRUE(s.ok());
  // Bars W N N N W and spaces N W N N W alternate, bar first: 3 1, 1 3, 1 1, 1 1, 3 3.
  EXPECT_EQ(row(*s), markforge::testing::rowFromWidths("1111"
                                                       "3113111133"
                                                       "211"));
  EXPECT_EQ(s->content, "12");
}

TEST(InterleavedTwoOfFive, OracleReadsBack) {
  for (const std::string text : {"01234567899876543210", "1234567890", "00112233445566778899", "123456", "90"}) {
    const auto s = twoofive::encode(text, true);
    ASSERT_TRUE(s.ok()) << s.error().message();
    // Here the spaces carry digits too, so a digit takes 2 * 3 + 3 = 9 modules; start and stop add
    // 4 each, and "12" is 26 wide.
    EXPECT_EQ(s->width, 9 * static_cast<int>(text.size()) + 8);
    EXPECT_EQ(s->content, text);
    if (text.size() < 6) continue;  // the reader does not accept shorter ITF symbols
    const auto d = decodeLinear(*s, ZXing::BarcodeFormat::ITF);
    ASSERT_TRUE(d.ok) << text;
    EXPECT_EQ(d.text, text);
  }
}

TEST(TwoOfFive, Failures) {
  struct Case {
    std::string text;
    bool interleaved;
    std::string message;
  };
  // Parity is counted in bytes and checked before the digits: a two-byte letter plus "1" is three
  // bytes and fails as odd, while the letter alone passes as even and fails as not encodable.
  const Case cases[] = {
      {"", true, "content is empty"},
      {"", false, "content is empty"},
      {"123", true, "can only encode even number of digits in interleaved mode"},
      {"12a", true, "can only encode even number of digits in interleaved mode"},  // odd before non-digit
      {"\xC3\xA9"
       "1",
       true, "can only encode even number of digits in interleaved mode"},
      {"1a", true, "can not encode \"1a\""},
      {"\xC3\xA9", true, "can not encode \"\xC3\xA9\""},
      {"12a", false, "can not encode \"12a\""},
      {" 1", false, "can not encode \" 1\""},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(failsWith(twoofive::encode(c.text, c.interleaved), c.message)) << ::testing::PrintToString(c.text);
  }
}
