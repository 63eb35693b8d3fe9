// Fixed data of ISO/IEC 18004: codeword and block layout per version and
// level, alignment pattern centres, and the symbol size.
#pragma once

#include <array>
#include <cstdint>

#include "symbol/qr/qr.hpp"

namespace markforge::symbol::qr {

inline constexpr int kMinVersion = 1;
inline constexpr int kMaxVersion = 40;

// ISO/IEC 18004, Tables 1 and 9: the codewords of one version at one level.
// Group-1 blocks come first; a group-2 block holds one more data codeword.
struct BlockSpec {
  std::uint16_t total;     // all codewords, data and error correction
  std::uint8_t remainder;  // remainder bits after the last codeword
  std::uint8_t ec;         // error-correction codewords in every block
  std::uint8_t blocks1;
  std::uint8_t data1;
  std::uint8_t blocks2;
  std::uint8_t data2;

  constexpr int blockCount() const { return blocks1 + blocks2; }
  constexpr int dataCodewords() const { return blocks1 * data1 + blocks2 * data2; }
};

// Alignment pattern centre coordinates, used for both rows and columns.
struct AlignmentList {
  std::uint8_t count;
  std::array<std::uint8_t, 7> centres;
};

extern const std::array<std::array<BlockSpec, 4>, 40> kBlockSpecs;
extern const std::array<AlignmentList, 40> kAlignment;

// version 1..40.
inline const BlockSpec& blockSpec(int version, Level level) {
  return kBlockSpecs[static_cast<std::size_t>(version - 1)][static_cast<std::size_t>(level)];
}

// version 1..40.
inline const AlignmentList& alignmentCentres(int version) { return kAlignment[static_cast<std::size_t>(version - 1)]; }

// Modules per side, 21 (version 1) to 177 (version 40).
constexpr int symbolSize(int version) { return 17 + 4 * version; }

}  // namespace markforge::symbol::qr
