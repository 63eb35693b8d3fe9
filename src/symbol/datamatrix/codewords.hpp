// Data encodation of ISO/IEC 16022: ASCII encodation, the choice of size and
// the padding of the data codewords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace markforge::symbol::datamatrix {

// ASCII encodation (clause 5.2.3) of any bytes: two digits in a row become
// 130 + their value, a byte of 128 or more the Upper Shift 235 and the byte
// - 127, any other byte the byte + 1.
std::vector<std::uint8_t> asciiCodewords(std::string_view text);

// The index in kSizes of the first size whose data capacity holds `count`
// codewords, or -1 when even 144 x 144 does not.
int chooseSize(std::size_t count);

// The 253-state randomised pad codeword for (1-based) position 1..1558 of
// the data codewords (Annex B.1).
std::uint8_t randomisedPad(std::size_t position);

// Fills `codewords` up to `capacity` (not less than its size) with 129, then
// randomised pads.
void pad(std::vector<std::uint8_t>& codewords, std::size_t capacity);

}  // namespace markforge::symbol::datamatrix
