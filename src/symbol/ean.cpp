#include "symbol/ean.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "symbol/linear_common.hpp"

namespace markforge::symbol::ean {
namespace {

// Number sets A (L-code), B (G-code) and C (R-code) by digit, 7 modules each,
// 1 = dark; ISO/IEC 15420, Table 1.
constexpr std::array<std::uint8_t, 10> kSetA = {0b0001101, 0b0011001, 0b0010011, 0b0111101, 0b0100011,
                                                0b0110001, 0b0101111, 0b0111011, 0b0110111, 0b0001011};
constexpr std::array<std::uint8_t, 10> kSetB = {0b0100111, 0b0110011, 0b0011011, 0b0100001, 0b0011101,
                                                0b0111001, 0b0000101, 0b0010001, 0b0001001, 0b0010111};
constexpr std::array<std::uint8_t, 10> kSetC = {0b1110010, 0b1100110, 0b1101100, 0b1000010, 0b1011100,
                                                0b1001110, 0b1010000, 0b1000100, 0b1001000, 0b1110100};
// Number set of the six left-half characters of EAN-13 by the leading digit
// (A or B); ISO/IEC 15420, Table 3.
constexpr std::array<std::string_view, 10> kLeftSets = {"AAAAAA", "AABABB", "AABBAB", "AABBBA", "ABAABB",
                                                        "ABBAAB", "ABBBAA", "ABABAB", "ABABBA", "ABBABA"};
constexpr unsigned kNormalGuard = 0b101;
constexpr unsigned kCentreGuard = 0b01010;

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
  const int mod = ((sum % 10) + 10) % 10;
  return static_cast<char>('0' + (10 - mod) % 10);
}

std::size_t digit(char c) { return static_cast<std::size_t>(c - '0'); }

Symbol ean13(std::string code) {
  linear::Row row(95);
  row.bits(kNormalGuard, 3);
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
