// PDF417 encoder (ISO/IEC 15438): security levels 0..8, 2..30 data columns
// and 2..30 rows, every row two modules high.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "symbol/pdf417/shape.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::pdf417 {

// The complete codeword sequence of a symbol, row by row: length descriptor,
// data codewords, pad codewords 900, then the error-correction codewords.
struct Codewords {
  Shape shape;
  std::vector<std::uint16_t> words;  // shape.columns * shape.rows entries
};

// Fails with "Invalid security level %d" for a level outside 0..8 and with
// "Unable to fit data in barcode" when no shape of at most 30 columns and 30
// rows holds the data.
Result<Codewords> buildCodewords(std::string_view text, int securityLevel);

// The symbol for `text`; its content is the text. Fails as buildCodewords.
Result<Symbol> encode(std::string_view text, int securityLevel);

}  // namespace markforge::symbol::pdf417
