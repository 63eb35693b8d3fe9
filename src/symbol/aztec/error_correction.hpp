// Aztec Code error correction: Reed-Solomon check codewords for the data
// and the mode message.
#pragma once

#include <cstdint>
#include <vector>

#include "symbol/aztec/symbol_choice.hpp"

namespace markforge::symbol::aztec {

// Appends the check codewords to the data codewords in `words` (as many as
// spec.dataWords), so that it holds spec.totalWords codewords.
void addErrorCorrection(const SymbolSpec& spec, std::vector<std::uint16_t>& words);

// The mode message, right-aligned, first bit highest: 28 bits for a compact
// symbol (layers-1 in 2 bits, data codewords-1 in 6, five check nibbles),
// 40 for a full-range one (5 bits, 11 bits, six check nibbles).
std::uint64_t modeMessage(const SymbolSpec& spec);

// Bits in the mode message of a compact or full-range symbol.
constexpr int modeMessageBits(bool compact) { return compact ? 28 : 40; }

}  // namespace markforge::symbol::aztec
