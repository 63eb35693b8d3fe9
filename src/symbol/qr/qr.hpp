// QR Code encoder (ISO/IEC 18004, Model 2): one data mode for the whole text,
// the smallest version that holds it at the chosen error-correction level,
// and the mask with the lowest penalty score.
#pragma once

#include <string_view>

#include "result.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::qr {

enum class Level { L, M, Q, H };

// The symbol for `text` (its bytes) at `level`, 21 to 177 modules square.
// Fails with "No encoding found to encode \"<text>\"" when the text does not
// fit version 40 at that level.
Result<Symbol> encode(std::string_view text, Level level);

}  // namespace markforge::symbol::qr
