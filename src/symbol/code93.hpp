// Code 93 (ANSI/AIM BC5) encoder.
#pragma once

#include <string_view>

#include "result.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::code93 {

// Without full ASCII the text holds the 43 characters of the symbology and
// the shift characters ($), (%), (/), (+) as the code points U+00F1..U+00F4;
// with it, any ASCII text, expanded into shift pairs. checkChars appends the
// two modulo-47 check characters C and K.
Result<Symbol> encode(std::string_view text, bool checkChars, bool fullAscii);

}  // namespace markforge::symbol::code93
