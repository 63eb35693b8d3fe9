// EAN-13 and EAN-8 (ISO/IEC 15420) encoder.
#pragma once

#include <string_view>

#include "result.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::ean {

// 7 or 8 digits make EAN-8, 12 or 13 make EAN-13; the shorter form gets its
// check digit appended, the longer one must carry the right one.
Result<Symbol> encode(std::string_view text);

}  // namespace markforge::symbol::ean
