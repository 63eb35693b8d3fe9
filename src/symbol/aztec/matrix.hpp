// Aztec Code module placement: finder, orientation marks, mode message,
// reference grid and the data layers.
#pragma once

#include <cstdint>
#include <span>

#include "symbol/aztec/symbol_choice.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::aztec {

// Edge in modules: compact 11 + 4 layers; full-range 14 + 4 layers plus
// the reference-grid lines (one through the centre, one every 16 modules).
constexpr int symbolEdge(bool compact, int layers) {
  if (compact) return 11 + 4 * layers;
  const int base = 14 + 4 * layers;
  return base + 1 + 2 * ((base / 2 - 1) / 15);
}

// Draws the symbol for `spec` from all its codewords (data, then check
// words) and its mode message (see modeMessage).
Symbol drawSymbol(const SymbolSpec& spec, std::span<const std::uint16_t> words, std::uint64_t modeMessage);

}  // namespace markforge::symbol::aztec
