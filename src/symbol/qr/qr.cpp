#include "symbol/qr/qr.hpp"

#include <string>

#include "symbol/qr/blocks.hpp"
#include "symbol/qr/codewords.hpp"
#include "symbol/qr/mask.hpp"
#include "symbol/qr/matrix.hpp"
#include "symbol/qr/qr_internal.hpp"

namespace markforge::symbol::qr {

namespace {

// Everything up to masking: data codewords, error correction, function
// patterns and codeword placement.
Result<Grid> unmaskedGrid(std::string_view text, Level level) {
  const Mode mode = chooseMode(text);
  const int version = chooseVersion(mode, text.size(), level);
  if (version == 0) return Error("No encoding found to encode \"" + std::string(text) + "\"");
  const std::vector<std::uint8_t> data = dataCodewords(text, mode, version, level);
  const std::vector<std::uint8_t> codewords = finalCodewords(data, version, level);
  Grid grid = functionPatterns(version);
  placeCodewords(grid, codewords);
  return grid;
}

Symbol finish(Grid& grid, Level level, int mask, std::string_view text) {
  applyMask(grid, mask);
  drawFormat(grid, formatBits(level, mask));
  return toSymbol(grid, std::string(text));
}

}  // namespace

Result<Symbol> encode(std::string_view text, Level level) {
  Result<Grid> grid = unmaskedGrid(text, level);
  if (!grid) return grid.error();
  return finish(*grid, level, chooseMask(*grid, level), text);
}

Result<Symbol> encodeWithMask(std::string_view text, Level level, int mask) {
  Result<Grid> grid = unmaskedGrid(text, level);
  if (!grid) return grid.error();
  return finish(*grid, level, mask, text);
}

}  // namespace markforge::symbol::qr
