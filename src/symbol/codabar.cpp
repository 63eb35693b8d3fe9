/*
 * Turns a text into a Codabar row, refusing it unless it begins and ends with a letter A to D and
 * holds only data characters between. Two tables built at compile time give each byte's pattern
 * index and each character's width, so the row is sized before anything is drawn. An index may
 * select a pattern only after validation, since unknown bytes map to kNone.
 */
#include "symbol/codabar.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "symbol/linear_common.hpp"
#include "symbol/linear_patterns.hpp"

namespace markforge::symbol::codabar {
namespace {

constexpr std::size_t kFirstStartStop = 16;
constexpr int kWide = 2;

constexpr std::size_t kNone = 0xFF;

// Each byte's place in kCharacters (kNone for bytes outside it), and each
// character's width in modules.
constexpr auto kIndex = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(kNone);
  for (std::size_t i = 0; i < kCharacters.size(); ++i) t[static_cast<unsigned char>(kCharacters[i])] = i;
  return t;
}();
constexpr auto kModules = [] {
  std::array<int, kCharacters.size()> t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    for (char e : kPatterns[i]) t[i] += e == 'W' ? kWide : 1;
  }
  return t;
}();

std::size_t indexOf(char c) { return kIndex[static_cast<unsigned char>(c)]; }

bool isStartStop(char c) { return c >= 'A' && c <= 'D'; }

}  // namespace

Result<Symbol> encode(std::string_view text) {
  bool valid = text.size() >= 2 && isStartStop(text.front()) && isStartStop(text.back());
  for (std::size_t i = 1; valid && i + 1 < text.size(); ++i) {
    // The single bound refuses both unknown bytes (kNone, 255) and the characters stored from
    // index 16 on.
    const std::size_t index = indexOf(text[i]);
    valid = index < kFirstStartStop;
  }
  if (!valid) return Error("can not encode \"" + std::string(text) + "\"");

  std::size_t width = text.size() - 1;  // the narrow spaces between characters
  for (char c : text) width += static_cast<std::size_t>(kModules[indexOf(c)]);
  linear::Row row(width);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) row.space(1);
    row.narrowWide(kPatterns[indexOf(text[i])], kWide);
  }
  return std::move(row).finish(std::string(text));
}

}  // namespace markforge::symbol::codabar
