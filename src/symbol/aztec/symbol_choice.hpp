// Aztec Code symbol choice: bit stuffing into codewords and the smallest
// symbol whose layers hold the data and the error-correction budget.
#pragma once

#include <cstdint>
#include <vector>

#include "result.hpp"
#include "symbol/aztec/bit_buffer.hpp"
#include "symbol/aztec/high_level.hpp"

namespace markforge::symbol::aztec {

inline constexpr int kMaxLayers = 32;
inline constexpr int kMaxCompactLayers = 4;
inline constexpr int kMaxCompactDataWords = 64;

struct SymbolSpec {
  bool compact = true;
  int layers = 1;
  int wordBits = 6;    // codeword size
  int totalWords = 0;  // codewords the layers hold
  int dataWords = 0;   // of which data; the rest is error correction
};

// Codeword size for a layer count (ISO/IEC 24778).
constexpr int wordBitsFor(int layers) { return layers <= 2 ? 6 : layers <= 8 ? 8 : layers <= 22 ? 10 : 12; }

// Bits the data layers hold.
constexpr int layerCapacity(bool compact, int layers) { return ((compact ? 88 : 112) + 16 * layers) * layers; }

// Splits `bits` into codewords of `wordBits` bits: a codeword whose first
// wordBits-1 bits are all equal gets the complementary bit appended and the
// next data bit moves on. The last codeword is filled with ones, its last
// bit then stuffed by the same rule. Replaces the contents of `words`.
//
// In Upper, Lower and Mixed mode ten pad ones read as B/S with a length of
// 31, and some readers then invent 31 bytes. When the data ends in one of
// those modes (`finalMode`) and ten or more pad ones would follow, the pad
// starts with the 5-bit code 30 instead (D/L, or P/L in Mixed), after which
// ones read as nothing. The codeword count stays the same.
void stuffBits(const BitBuffer& bits, int wordBits, Mode finalMode, std::vector<std::uint16_t>& words);

// The first candidate (compact 1..4 layers, then full-range 4..32) whose
// capacity, less its remainder modulo the codeword size, holds the stuffed
// data plus bits * minEccPercent / 100 + 11 bits, a compact symbol at most 64
// data codewords. `layers` > 0 keeps only candidates of that layer count.
// On success `words` holds the stuffed data codewords of the chosen size.
Result<SymbolSpec> chooseSymbol(const Encodation& data, int minEccPercent, int layers,
                                std::vector<std::uint16_t>& words);

// The error returned when no symbol holds the data.
Error tooLargeError();

}  // namespace markforge::symbol::aztec
