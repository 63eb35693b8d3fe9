#include "symbol/datamatrix/blocks.hpp"

#include <algorithm>
#include <cassert>

#include "symbol/reed_solomon.hpp"

namespace markforge::symbol::datamatrix {

namespace {

// Where block b's error codewords sit within each group of B. For 144 x 144
// the standard places block b at b, but the common readers (ZXing among them)
// expect the order written by most encoders, blocks 8, 9, then 0 to 7, and
// fail on the other; this encoder follows the readers. No other size has
// blocks of unequal length, and none is affected.
std::size_t errorSlot(std::size_t block, const SizeSpec& size) {
  if (size.size == 144) return (block + 2) % size.blocks;
  return block;
}

}  // namespace

std::vector<std::uint8_t> withErrorCorrection(std::span<const std::uint8_t> data, const SizeSpec& size) {
  assert(data.size() == size.data);
  const std::size_t blocks = size.blocks;
  const std::size_t ecPerBlock = size.ecPerBlock;
  std::vector<std::uint8_t> out(size.data + size.ec);
  std::copy(data.begin(), data.end(), out.begin());

  std::vector<std::uint16_t> blockData;
  blockData.reserve(data.size() / blocks + 1);
  std::vector<std::uint16_t> check(ecPerBlock);
  for (std::size_t b = 0; b < blocks; ++b) {
    blockData.clear();
    for (std::size_t i = b; i < data.size(); i += blocks) blockData.push_back(data[i]);
    rs::encode(rs::dataMatrixField(), blockData, check);
    const std::size_t slot = errorSlot(b, size);
    for (std::size_t j = 0; j < ecPerBlock; ++j)
      out[data.size() + j * blocks + slot] = static_cast<std::uint8_t>(check[j]);
  }
  return out;
}

}  // namespace markforge::symbol::datamatrix
