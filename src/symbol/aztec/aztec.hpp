// Aztec Code (ISO/IEC 24778) encoder.
#pragma once

#include <string_view>

#include "result.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::aztec {

// Encodes the bytes of `bytes` (any values) into the smallest Aztec symbol
// that holds them with at least minEccPercent per cent of the data bits,
// plus 11 bits, as error correction. `layers` 0 chooses the layer count;
// 1..32 fixes it (compact first where that count exists, then full-range).
// Fails with "Data too large for an aztec code" when no symbol holds the
// data; the symbol's content is the text.
Result<Symbol> encode(std::string_view bytes, int minEccPercent, int layers);

}  // namespace markforge::symbol::aztec
