// Row layout of a PDF417 symbol (ISO/IEC 15438): start pattern, left row
// indicator, the data columns, right row indicator and stop pattern in every
// row, each row drawn two modules high.
#pragma once

#include <cstdint>
#include <span>

#include "symbol/pdf417/shape.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::pdf417 {

// Width in modules of a symbol with `columns` data columns.
constexpr int symbolWidth(int columns) { return 17 * columns + 69; }

// The row indicator codewords of row `row` (0 at the top).
int leftRowIndicator(int row, Shape shape, int level);
int rightRowIndicator(int row, Shape shape, int level);

// Draws the whole codeword sequence (columns x rows codewords, row by row)
// into a symbol of symbolWidth(columns) x 2 rows modules.
Symbol drawSymbol(std::span<const std::uint16_t> codewords, Shape shape, int level);

}  // namespace markforge::symbol::pdf417
