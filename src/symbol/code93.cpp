/*
 * Encodes text as Code 93 by first collecting symbol values and then drawing them between the
 * start and stop patterns. Full ASCII input is expanded into shift pairs, while plain input may
 * carry the shift characters itself as two-byte UTF-8. Both paths fill `values` for the bars and
 * `content` for the finished symbol, and check values go only into `values`.
 */
#include "symbol/code93.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "symbol/linear_common.hpp"
#include "symbol/linear_patterns.hpp"

namespace markforge::symbol::code93 {
namespace {

constexpr int kShiftDollar = 43;  // ($), (%), (/), (+) follow in this order
constexpr int kCharModules = 9;

// The shift characters as they stand in text: U+00F1..U+00F4 in UTF-8.
constexpr unsigned char kShiftLead = 0xC3, kShiftFirst = 0xB1, kShiftLast = 0xB4;

int shiftValue(char prefix) {
  switch (prefix) {
    case '$': return kShiftDollar;
    case '%': return kShiftDollar + 1;
    case '/': return kShiftDollar + 2;
    default: return kShiftDollar + 3;  // '+'
  }
}

// Check character over `values`: weights 1..maxWeight, repeating, from the right.
int checkValue(const std::vector<std::uint8_t>& values, int maxWeight) {
  // The last value has weight 1. For values 1, 2, 3 the sum is 3*1 + 2*2 + 1*3 = 10.
  int sum = 0;
  int weight = 1;
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    sum += weight * *it;
    weight = weight == maxWeight ? 1 : weight + 1;
  }
  return sum % 47;
}

}  // namespace

Result<Symbol> encode(std::string_view text, bool checkChars, bool fullAscii) {
  std::vector<std::uint8_t> values;
  values.reserve(2 * text.size() + 2);
  std::string content;
  if (fullAscii) {
    content.reserve(3 * text.size());
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 128) return Error("Only ASCII strings can be encoded");
      const std::string_view pair = linear::kFullAscii[u];
      if (pair.size() == 1) {
        values.push_back(static_cast<std::uint8_t>(linear::code39Value(u)));
        content += c;
      } else {
        const int shift = shiftValue(pair[0]);
        values.push_back(static_cast<std::uint8_t>(shift));
        values.push_back(static_cast<std::uint8_t>(linear::code39Value(static_cast<unsigned char>(pair[1]))));
        // The shift is written in the form the plain path reads back: '+' has value 46, giving
        // bytes C3 B4.
        content += static_cast<char>(kShiftLead);
        content += static_cast<char>(kShiftFirst + (shift - kShiftDollar));
        content += pair[1];
      }
    }
  } else {
    // Value 43 is the star in Code 39 but the first shift here, so a star is refused before any
    // lookup.
    if (text.find('*') != std::string_view::npos) return Error("invalid data! content may not contain '*'");
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto u = static_cast<unsigned char>(text[i]);
      const int value = linear::code39Value(u);
      if (value >= 0) {
        values.push_back(static_cast<std::uint8_t>(value));
      } else if (u == kShiftLead && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= kShiftFirst &&
                 static_cast<unsigned char>(text[i + 1]) <= kShiftLast) {
        // The increment consumes the second UTF-8 byte, so the pair yields one value.
        values.push_back(
            static_cast<std::uint8_t>(kShiftDollar + (static_cast<unsigned char>(text[++i]) - kShiftFirst)));
      } else {
        return Error("invalid data!");
      }
    }
    content = text;
  }

  if (checkChars) {
    // Order matters: the second check value is computed over the data and the first one.
    values.push_back(static_cast<std::uint8_t>(checkValue(values, 20)));
    values.push_back(static_cast<std::uint8_t>(checkValue(values, 15)));
  }
  // Start, stop and each value take 9 modules, and the closing bar adds one: two data values with
  // both checks give 9 * 6 + 1 = 55.
  linear::Row row(kCharModules * (values.size() + 2) + 1);
  row.elements(kStart);
  for (auto v : values) row.elements(kPatterns[v]);
  row.elements(kStopWithBar);
  return std::move(row).finish(std::move(content));
}

}  // namespace markforge::symbol::code93
