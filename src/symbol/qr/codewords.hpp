// Data encoding of ISO/IEC 18004 (clause 7.4): the data mode of the text, the
// version that holds it, and the data codeword sequence with terminator and
// padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "symbol/qr/qr.hpp"

namespace markforge::symbol::qr {

enum class Mode { Numeric, Alphanumeric, Byte };

// Numeric when every byte is a digit (so also for the empty text),
// alphanumeric when every byte is one of the 45 characters of ISO/IEC 18004
// Table 5, byte mode otherwise.
Mode chooseMode(std::string_view text);

// Bits of the character count indicator, version 1..40 (Table 3).
int countBits(Mode mode, int version);

// Bits the data itself takes for `length` characters (bytes in byte mode).
std::size_t dataBits(Mode mode, std::size_t length);

// The smallest version 1..40 whose data capacity at `level` holds mode
// indicator, character count and data; 0 when none does.
int chooseVersion(Mode mode, std::size_t length, Level level);

// The data codewords of version/level: mode, count, data, terminator, zero
// bits to the byte boundary, then pad codewords 236 and 17 in turn. The text
// must be valid for `mode` and fit (chooseVersion gave `version` or less).
std::vector<std::uint8_t> dataCodewords(std::string_view text, Mode mode, int version, Level level);

}  // namespace markforge::symbol::qr
