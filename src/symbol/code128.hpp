// Code 128 (ISO/IEC 15417) encoder.
#pragma once

#include <string_view>
#include <vector>

#include "result.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::code128 {

// The text's ASCII characters and the code points U+00F1..U+00F4, which
// stand for FNC1..FNC4; 1 to 80 code points.
Result<Symbol> encode(std::string_view text);

// The symbol character values the symbol is made of: start, code-set changes
// and data, check character and stop (106).
Result<std::vector<int>> symbolValues(std::string_view text);

}  // namespace markforge::symbol::code128
