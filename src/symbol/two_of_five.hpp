// Interleaved 2 of 5 (ISO/IEC 16390) and Standard (Industrial) 2 of 5,
// which carries the information in the bars only.
#pragma once

#include <string_view>

#include "result.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::twoofive {

// Digits only, no check digit added; interleaved needs an even count.
Result<Symbol> encode(std::string_view text, bool interleaved);

}  // namespace markforge::symbol::twoofive
