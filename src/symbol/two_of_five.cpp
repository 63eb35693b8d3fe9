#include "symbol/two_of_five.hpp"

#include <array>
#include <string>

#include "symbol/linear_common.hpp"
#include "symbol/linear_patterns.hpp"

namespace markforge::symbol::twoofive {
namespace {

constexpr int kWide = 3;

int width(std::string_view digit, int e) { return digit[static_cast<std::size_t>(e)] == 'W' ? kWide : 1; }

Symbol interleaved(std::string_view text) {
  linear::Row row(9 * text.size() + 8);
  row.elements("1111");  // start: bar, space, bar, space
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // The first digit of a pair in the bars, the second in the spaces.
    const std::string_view bars = kDigits[static_cast<std::size_t>(text[i] - '0')];
    const std::string_view spaces = kDigits[static_cast<std::size_t>(text[i + 1] - '0')];
    for (int e = 0; e < 5; ++e) {
      row.bar(width(bars, e));
      row.space(width(spaces, e));
    }
  }
  row.elements("211");  // stop: wide bar, space, bar
  return std::move(row).finish(std::string(text));
}

Symbol standard(std::string_view text) {
  linear::Row row(14 * text.size() + 15);
  row.elements("212111");  // start: bars of 2, 2 and 1, each followed by a space
  for (char c : text) {
    const std::string_view digit = kDigits[static_cast<std::size_t>(c - '0')];
    for (int e = 0; e < 5; ++e) {
      row.bar(width(digit, e));
      row.space(1);
    }
  }
  row.elements("21112");  // stop: bars of 2, 1 and 2 with spaces between
  return std::move(row).finish(std::string(text));
}

}  // namespace

Result<Symbol> encode(std::string_view text, bool interleaved) {
  if (text.empty()) return Error("content is empty");
  if (interleaved && text.size() % 2 != 0) return Error("can only encode even number of digits in interleaved mode");
  for (char c : text) {
    if (c < '0' || c > '9') return Error("can not encode \"" + std::string(text) + "\"");
  }
  return interleaved ? twoofive::interleaved(text) : standard(text);
}

}  // namespace markforge::symbol::twoofive
