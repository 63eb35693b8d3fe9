/*
 * Checks parseDecimal on accepted texts, including both ends of the 64-bit range, and on two kinds
 * of failure that callers can tell apart: ErrNotDecimal for wrong syntax and ErrDecimalRange for a
 * well-formed number that does not fit.
 */
#include "text/decimal.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace markforge::text {
namespace {

TEST(DecimalTest, ReadsAnOptionalSignAndDigitsWithinSixtyFourBits) {
  // The magnitude of kMin is one more than kMax, so a parser cannot build it as a positive int64
  // and negate it afterwards.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"007", 7},
      {"+05", 5},
      {"-42", -42},
      {"8787", 8787},
      {"9223372036854775807", kMax},
      {"+9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"000000000000000000000000000001", 1},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    const Result<std::int64_t> v = parseDecimal(text);
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(*v, value);
  }
}

TEST(DecimalTest, TellsAWrongSyntaxFromAValueTooLarge) {
  // Syntax wins over range: the last entry has too many digits but must still report
  // ErrNotDecimal, so the scan has to go on after the value overflows.
  const char* syntax[] = {"", "+", "-", "+-1", "-+1", "--1", "++1", " 1", "1 ", "1_000", "0x5", "5.0", "1e3", "abc",
                          "\xd9\xa1", "\xef\xbc\x91",  // Arabic-Indic and fullwidth digit one
                          // Too many digits, and then a character that is none.
                          "99999999999999999999x"};
  for (const char* text : syntax) {
    SCOPED_TRACE(text);
    const Result<std::int64_t> v = parseDecimal(text);
    ASSERT_FALSE(v.ok());
    EXPECT_TRUE(v.error().is(ErrNotDecimal));
  }
  // The first three lie one past a limit; the last has twenty digits and exceeds even an unsigned
  // 64-bit integer.
  const char* range[] = {"9223372036854775808", "-9223372036854775809", "+9223372036854775808", "99999999999999999999"};
  for (const char* text : range) {
    SCOPED_TRACE(text);
    const Result<std::int64_t> v = parseDecimal(text);
    ASSERT_FALSE(v.ok());
    EXPECT_TRUE(v.error().is(ErrDecimalRange));
  }
}

}  // namespace
}  // namespace markforge::text
