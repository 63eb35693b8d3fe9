// Error correction and interleaving of ISO/IEC 18004 (clauses 7.5 and 7.6).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "symbol/qr/qr.hpp"

namespace markforge::symbol::qr {

// The final codeword sequence of version/level: the data codewords split into
// the standard's blocks (group 1 first), each block's Reed-Solomon codewords
// computed, then the data codewords interleaved block by block, followed by
// the error-correction codewords interleaved the same way. `data` holds
// exactly the data capacity of version/level; version 1..40.
std::vector<std::uint8_t> finalCodewords(std::span<const std::uint8_t> data, int version, Level level);

}  // namespace markforge::symbol::qr
