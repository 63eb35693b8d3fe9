// Aztec Code high-level encodation: the bytes of a text as the shortest bit
// string the character modes, latches, shifts and binary shift allow.
#pragma once

#include <string_view>

#include "symbol/aztec/bit_buffer.hpp"
#include "symbol/aztec/tables.hpp"

namespace markforge::symbol::aztec {

struct Encodation {
  BitBuffer bits;
  Mode finalMode = Upper;  // the mode latched at the end of the data
};

// The shortest encodation of `text` (ISO/IEC 24778 high-level
// encodation), starting in Upper mode. Never emits FLG(n) or ECI. Linear in
// the length of the text, which may be up to a million bytes (the encoder
// refuses anything near that long before it gets here).
Encodation encodeHighLevel(std::string_view text);

}  // namespace markforge::symbol::aztec
