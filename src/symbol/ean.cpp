/*
 * Completes or verifies the check digit, rejects anything but digits, and then draws the bars as
 * one row of modules. The length alone selects the symbol: 7 or 8 characters lead to the short
 * form, 12 or 13 to the long one. The drawing functions index pattern tables by digit, so they
 * rely on that validation having run first.
 */
#include "symbol/ean.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "symbol/linear_common.hpp"
#include "symbol/linear_patterns.hpp"

namespace markforge::symbol::ean {
namespace {

// Modulo-10 check digit: weight 3 on the rightmost data digit, then 1 and 3
// alternating leftwards. A non-digit simply counts with its offset from '0';
// whether it is a digit at all is tested afterwards.
char checkDigit(std::string_view data) {
  int sum = 0;
  int weight = 3;
  for (auto it = data.rbegin(); it != data.rend(); ++it) {
    sum += weight * (static_cast<unsigned char>(*it) - '0');
    weight = 4 - weight;
  }
  // Characters below '0' can make the sum negative, and % keeps the sign: -3 becomes 7 here.
  const int mod = ((sum % 10) + 10) % 10;
  return static_cast<char>('0' + (10 - mod) % 10);
}

std::size_t digit(char c) { return static_cast<std::size_t>(c - '0'); }

Symbol ean13(std::string code) {
  // 3 + 6 * 7 + 5 + 6 * 7 + 3 = 95 modules.
  linear::Row row(95);
  row.bits(kNormalGuard, 3);
  // The first digit gets no bars of its own; it selects which of sets A and B encodes each of the
  // next six.
  const std::string_view sets = kLeftSets[digit(code[0])];
  for (std::size_t i = 1; i <= 6; ++i) row.bits((sets[i - 1] == 'A' ? kSetA : kSetB)[digit(code[i])], 7);
  row.bits(kCentreGuard, 5);
  for (std::size_t i = 7; i <= 12; ++i) row.bits(kSetC[digit(code[i])], 7);
  row.bits(kNormalGuard, 3);
  return std::move(row).finish(std::move(code));
}

Symbol ean8(std::string code) {
  linear::Row row(67);
  row.bits(kNormalGuard, 3);
  for (std::size_t i = 0; i < 4; ++i) row.bits(kSetA[digit(code[i])], 7);
  row.bits(kCentreGuard, 5);
  for (std::size_t i = 4; i < 8; ++i) row.bits(kSetC[digit(code[i])], 7);
  row.bits(kNormalGuard, 3);
  return std::move(row).finish(std::move(code));
}

}  // namespace

Result<Symbol> encode(std::string_view text) {
  std::string code;
  const std::size_t n = text.size();
  if (n == 7 || n == 12) {
    code.reserve(n + 1);
    code = text;
    code += checkDigit(text);
  } else if (n == 8 || n == 13) {
    // Runs before the digit test, so a stray letter usually reports a checksum error.
    if (text.back() != checkDigit(text.substr(0, n - 1))) return Error("checksum missmatch");
    code = text;
  } else {
    return Error("ean needs 7, 8, 12 or 13 digits");
  }
  for (char c : code) {
    if (c < '0' || c > '9') return Error("invalid ean code data");
  }
  return code.size() == 13 ? ean13(std::move(code)) : ean8(std::move(code));
}

}  // namespace markforge::symbol::ean
