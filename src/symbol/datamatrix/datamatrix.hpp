// Data Matrix ECC 200 encoder (ISO/IEC 16022): ASCII encodation, the
// smallest square size that holds the codewords, Reed-Solomon error
// correction, and the standard's module placement inside finder and timing
// patterns.
#pragma once

#include <string_view>

#include "result.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::datamatrix {

// The symbol for the bytes of `text`, 10 x 10 to 144 x 144 modules. Fails
// with "to much data to encode" beyond the 1558 data codewords of 144 x 144.
Result<Symbol> encode(std::string_view text);

}  // namespace markforge::symbol::datamatrix
