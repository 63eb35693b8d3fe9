/*
 * Builds a Code 39 row in two steps: the text is checked, or in full ASCII mode expanded, into
 * `content`, then drawn between two stars with an optional check character. Empty text is not
 * refused and gives just the stars.
 */
#include "symbol/code39.hpp"

#include <array>
#include <string>

#include "symbol/linear_common.hpp"
#include "symbol/linear_patterns.hpp"

namespace markforge::symbol::code39 {
namespace {

constexpr std::size_t kStar = 43;
constexpr int kWide = 2;
constexpr int kCharModules = 12;

void putCharacter(linear::Row& row, std::size_t value) { row.narrowWide(kPatterns[value], kWide); }

}  // namespace

Result<Symbol> encode(std::string_view text, bool checkChar, bool fullAscii) {
  std::string content;
  if (fullAscii) {
    content.reserve(2 * text.size());
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 128) return Error("Only ASCII strings can be encoded");
      content += linear::kFullAscii[u];
    }
  } else {
    for (char c : text) {
      if (linear::code39Value(static_cast<unsigned char>(c)) < 0) return Error("invalid data! try full ascii mode");
    }
    content = text;
  }

  // Each character takes 12 modules and a gap, except that no gap follows the last star. Two
  // characters plus a check give k = 3 and 13 * 5 - 1 = 64 modules.
  const std::size_t k = content.size() + (checkChar ? 1 : 0);
  linear::Row row((kCharModules + 1) * (k + 2) - 1);
  putCharacter(row, kStar);
  int sum = 0;
  for (char c : content) {
    const int value = linear::code39Value(static_cast<unsigned char>(c));
    sum += value;
    row.space(1);
    putCharacter(row, static_cast<std::size_t>(value));
  }
  if (checkChar) {
    row.space(1);
    // The remainder is 0 to 42, so the check character can never be the star.
    putCharacter(row, static_cast<std::size_t>(sum % 43));
  }
  row.space(1);
  putCharacter(row, kStar);
  return std::move(row).finish(std::move(content));
}

}  // namespace markforge::symbol::code39
