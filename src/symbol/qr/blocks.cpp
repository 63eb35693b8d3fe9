/*
 * Splits a symbol's data codewords into consecutive blocks, has rs::encode fill an equal-sized
 * slice of check codewords for each, then reads both buffers column-wise, so that neighbouring
 * output codewords come from different blocks whenever there are several.
 */
#include "symbol/qr/blocks.hpp"

#include <cassert>

#include "symbol/qr/tables.hpp"
#include "symbol/reed_solomon.hpp"

namespace markforge::symbol::qr {

std::vector<std::uint8_t> finalCodewords(std::span<const std::uint8_t> data, int version, Level level) {
  const BlockSpec& spec = blockSpec(version, level);
  assert(data.size() == static_cast<std::size_t>(spec.dataCodewords()));
  const std::size_t blocks = static_cast<std::size_t>(spec.blockCount());
  const std::size_t ec = spec.ec;
  const std::size_t longest = spec.blocks2 > 0 ? spec.data2 : spec.data1;

  // The Reed-Solomon module works on 16-bit symbols: widen once, then encode
  // every block from its slice into its slice of one error-correction buffer.
  const std::vector<std::uint16_t> wide(data.begin(), data.end());
  std::vector<std::uint16_t> check(blocks * ec);
  std::vector<std::size_t> start(blocks + 1, 0);
  for (std::size_t b = 0; b < blocks; ++b) {
    // Block b covers data[start[b], start[b + 1]), so the extra last entry closes the final block.
    start[b + 1] = start[b] + (b < spec.blocks1 ? spec.data1 : spec.data2);
    rs::encode(rs::qrField(), std::span(wide).subspan(start[b], start[b + 1] - start[b]),
               std::span(check).subspan(b * ec, ec));
  }

  std::vector<std::uint8_t> out;
  out.reserve(spec.total);
  for (std::size_t i = 0; i < longest; ++i) {
    for (std::size_t b = 0; b < blocks; ++b) {
      // Blocks may differ in length: with 15 and 16 data codewords, step 15 takes nothing from the
      // shorter ones.
      if (start[b] + i < start[b + 1]) out.push_back(data[start[b] + i]);
    }
  }
  for (std::size_t i = 0; i < ec; ++i) {
    for (std::size_t b = 0; b < blocks; ++b) out.push_back(static_cast<std::uint8_t>(check[b * ec + i]));
  }
  assert(out.size() == spec.total);
  return out;
}

}  // namespace markforge::symbol::qr
