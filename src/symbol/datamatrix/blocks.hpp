// Error correction of ISO/IEC 16022 (clause 5.7): Reed-Solomon codewords per
// block, interleaved after the data codewords.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "symbol/datamatrix/tables.hpp"

namespace markforge::symbol::datamatrix {

// The data codewords (exactly `size.data` of them) followed by the
// error-correction codewords. Data codeword i belongs to block i mod B; error
// codeword j of each block goes to the j-th group of B error positions.
std::vector<std::uint8_t> withErrorCorrection(std::span<const std::uint8_t> data, const SizeSpec& size);

}  // namespace markforge::symbol::datamatrix
