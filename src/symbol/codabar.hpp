// Codabar (EN 798) encoder.
#pragma once

#include <string_view>

#include "result.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::codabar {

// The text is a start letter A-D, data characters 0-9 - $ : / . +, and a stop
// letter A-D, all encoded as given; no check character.
Result<Symbol> encode(std::string_view text);

}  // namespace markforge::symbol::codabar
