#include "symbol/code39.hpp"

#include <array>
#include <string>

#include "symbol/linear_common.hpp"

namespace markforge::symbol::code39 {
namespace {

// Elements bar, space, ..., bar of each character (N narrow, W wide), in
// character value order 0..42, then the start/stop '*'. ISO/IEC 16388, Table 1.
constexpr std::array<std::string_view, 44> kPatterns = {
    "NNNWWNWNN", "WNNWNNNNW", "NNWWNNNNW", "WNWWNNNNN", "NNNWWNNNW",  // 0 1 2 3 4
    "WNNWWNNNN", "NNWWWNNNN", "NNNWNNWNW", "WNNWNNWNN", "NNWWNNWNN",  // 5 6 7 8 9
    "WNNNNWNNW", "NNWNNWNNW", "WNWNNWNNN", "NNNNWWNNW", "WNNNWWNNN",  // A B C D E
    "NNWNWWNNN", "NNNNNWWNW", "WNNNNWWNN", "NNWNNWWNN", "NNNNWWWNN",  // F G H I J
    "WNNNNNNWW", "NNWNNNNWW", "WNWNNNNWN", "NNNNWNNWW", "WNNNWNNWN",  // K L M N O
    "NNWNWNNWN", "NNNNNNWWW", "WNNNNNWWN", "NNWNNNWWN", "NNNNWNWWN",  // P Q R S T
    "WWNNNNNNW", "NWWNNNNNW", "WWWNNNNNN", "NWNNWNNNW", "WWNNWNNNN",  // U V W X Y
    "NWWNWNNNN", "NWNNNNWNW", "WWNNNNWNN", "NWWNNNWNN", "NWNWNWNNN",  // Z - . SP $
    "NWNWNNNWN", "NWNNNWNWN", "NNNWNWNWN", "NWNNWNWNN",               // / + % *
};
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
    putCharacter(row, static_cast<std::size_t>(sum % 43));
  }
  row.space(1);
  putCharacter(row, kStar);
  return std::move(row).finish(std::move(content));
}

}  // namespace markforge::symbol::code39
