// The module matrix of ISO/IEC 18004 (clauses 6.3 and 7.7 to 7.10): function
// patterns, codeword placement, format and version information.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "symbol/qr/lines.hpp"
#include "symbol/qr/qr.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::qr {

// A matrix under construction, row by row as bit lines (lines.hpp): each
// module's colour and whether masking may change it, which it may unless the
// module belongs to a function pattern (finders, separators, timing,
// alignment, the dark module, format and version information). No bit
// outside the symbol is set. The rows are as many as the symbol has: a small
// symbol's grid takes about a kilobyte, not the largest's 8.5 KiB.
struct Grid {
  struct Row {
    Line dark;
    Line free;  // neither function pattern nor outside the symbol
  };

  int size = 0;
  std::vector<Row> rows;

  // The function patterns of version 1..40, with the format information
  // areas reserved (function, light) and the version information drawn from
  // version 7.
  explicit Grid(int version);
};

struct Position {
  std::uint8_t x;
  std::uint8_t y;
};

// Places the codewords' bits, most significant first, in the two-column
// zigzag from the bottom-right corner over the non-function modules; modules
// left over (the remainder bits) stay light. The codewords must fit.
void placeCodewords(Grid& grid, std::span<const std::uint8_t> codewords);

// The 15-bit format information for `level` and mask 0..7: five data bits,
// the BCH(15,5) check bits, XORed with 101010000010010 (clause 7.9).
std::uint16_t formatBits(Level level, int mask);

// The 18-bit version information for version 7..40: six data bits and the
// BCH(18,6) check bits (clause 7.10, Annex D).
std::uint32_t versionBits(int version);

// Where bit i (0 = least significant) of the format information goes in a
// symbol of `size` modules: copy 0 around the top-left finder, copy 1 split
// below the top-right and beside the bottom-left finder.
std::array<std::array<Position, 15>, 2> formatPositions(int size);

// Draws both copies of the format information into the areas reserved for
// them, which must still be light.
void drawFormat(Grid& grid, std::uint16_t bits);

// The finished grid as a symbol with its content text.
Symbol toSymbol(const Grid& grid, std::string content);

}  // namespace markforge::symbol::qr
