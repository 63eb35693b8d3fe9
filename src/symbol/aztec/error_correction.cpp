/*
 * Both functions lay data symbols at the front of a buffer and have the Reed-Solomon encoder fill
 * the rest with check symbols, in the field that fits the symbol width.
 */
#include "symbol/aztec/error_correction.hpp"

#include <array>
#include <span>

#include "symbol/reed_solomon.hpp"

namespace markforge::symbol::aztec {

void addErrorCorrection(const SymbolSpec& spec, std::vector<std::uint16_t>& words) {
  const auto data = static_cast<std::size_t>(spec.dataWords);
  words.resize(static_cast<std::size_t>(spec.totalWords));
  // Taken only after the resize, which may move the storage and leave an earlier span dangling.
  const std::span<std::uint16_t> all(words);
  rs::encode(rs::aztecField(spec.wordBits), all.first(data), all.subspan(data));
}

std::uint64_t modeMessage(const SymbolSpec& spec) {
  const unsigned layers = static_cast<unsigned>(spec.layers - 1);
  const unsigned dataWords = static_cast<unsigned>(spec.dataWords - 1);
  // Compact, 2 layers, 20 data codewords: (1 << 6) | 19 = 83 = 0x53, so the data nibbles are 5 and
  // 3.
  const unsigned value = spec.compact ? (layers << 6) | dataWords : (layers << 11) | dataWords;
  const std::size_t dataNibbles = spec.compact ? 2 : 4;
  const std::size_t checkNibbles = spec.compact ? 5 : 6;
  // Ten holds the larger case, 4 + 6; a compact message uses the first seven.
  std::array<std::uint16_t, 10> nibbles{};
  for (std::size_t i = 0; i < dataNibbles; ++i)
    nibbles[i] = static_cast<std::uint16_t>((value >> (4 * (dataNibbles - 1 - i))) & 0xF);
  const std::span<std::uint16_t> all(nibbles);
  rs::encode(rs::aztecField(4), all.first(dataNibbles), all.subspan(dataNibbles, checkNibbles));
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < dataNibbles + checkNibbles; ++i) bits = (bits << 4) | nibbles[i];
  return bits;
}

}  // namespace markforge::symbol::aztec
