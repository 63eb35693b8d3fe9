// Fixed data of ISO/IEC 16022 for the square ECC 200 sizes.
#pragma once

#include <array>
#include <cstdint>

namespace markforge::symbol::datamatrix {

// ISO/IEC 16022, Table 7: one square symbol size.
struct SizeSpec {
  std::uint8_t size;            // modules per side, finder and timing patterns included
  std::uint8_t regionSize;      // modules per side of one data region, without its border
  std::uint8_t regionsPerSide;  // data regions across (and down)
  std::uint8_t mappingSize;     // modules per side of the matrix the codewords are placed in
  std::uint16_t data;           // data codewords
  std::uint16_t ec;             // error-correction codewords, all blocks together
  std::uint8_t blocks;          // interleaved Reed-Solomon blocks
  std::uint8_t ecPerBlock;      // error-correction codewords of each block
};

extern const std::array<SizeSpec, 24> kSizes;

// The data capacity of the largest size, 144 x 144.
inline constexpr int kMaxDataCodewords = 1558;

}  // namespace markforge::symbol::datamatrix
