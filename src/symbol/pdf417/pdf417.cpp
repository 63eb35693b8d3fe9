#include "symbol/pdf417/pdf417.hpp"

#include <span>
#include <string>

#include "symbol/pdf417/compaction.hpp"
#include "symbol/pdf417/error_correction.hpp"
#include "symbol/pdf417/layout.hpp"

namespace markforge::symbol::pdf417 {
namespace {

constexpr std::uint16_t kPad = 900;

// No compaction packs more than 3 bytes into a codeword (numeric: 44 digits
// in 15), and no symbol holds more than 900 codewords; a longer text cannot
// fit and is refused before any work is done on it.
constexpr std::size_t kMaxTextBytes = 3 * kMaxColumns * kMaxRows;

Error unableToFit() { return Error("Unable to fit data in barcode"); }

}  // namespace

Result<Codewords> buildCodewords(std::string_view text, int securityLevel) {
  // Negative levels never come from the front ends; they are refused like
  // the levels above 8.
  if (securityLevel < 0 || securityLevel > kMaxSecurityLevel) {
    return Error("Invalid security level " + std::to_string(securityLevel));
  }
  if (text.size() > kMaxTextBytes) return unableToFit();

  Codewords result;
  std::vector<std::uint16_t>& words = result.words;
  words.reserve(static_cast<std::size_t>(kMaxColumns) * kMaxRows);
  words.push_back(0);  // the length descriptor, set below
  compact(text, words);

  const int ecCount = ecCodewordCount(securityLevel);
  const int dataCount = static_cast<int>(words.size()) - 1;
  const std::optional<Shape> shape = chooseShape(dataCount, ecCount);
  if (!shape) return unableToFit();
  result.shape = *shape;

  const std::size_t total = static_cast<std::size_t>(shape->columns) * static_cast<std::size_t>(shape->rows);
  const std::size_t withPads = total - static_cast<std::size_t>(ecCount);
  words.resize(withPads, kPad);
  words[0] = static_cast<std::uint16_t>(withPads);
  words.resize(total);
  const std::span<std::uint16_t> all(words);
  computeErrorCorrection(all.first(withPads), all.subspan(withPads));
  return result;
}

Result<Symbol> encode(std::string_view text, int securityLevel) {
  Result<Codewords> cw = buildCodewords(text, securityLevel);
  if (!cw) return cw.error();
  Symbol s = drawSymbol(cw->words, cw->shape, securityLevel);
  s.content = std::string(text);
  return s;
}

}  // namespace markforge::symbol::pdf417
