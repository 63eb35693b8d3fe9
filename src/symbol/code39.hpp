// Code 39 (ISO/IEC 16388) encoder.
#pragma once

#include <string_view>

#include "result.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::code39 {

// Without full ASCII the text holds only the 43 characters of the symbology;
// with it, any ASCII text, expanded into the standard's pairs. checkChar
// appends the modulo-43 check character.
Result<Symbol> encode(std::string_view text, bool checkChar, bool fullAscii);

}  // namespace markforge::symbol::code39
