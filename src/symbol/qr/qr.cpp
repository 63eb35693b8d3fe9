/*
 * Runs text through one pipeline, from codewords to a filled, masked grid and then a symbol; both
 * entry points share it and differ only in how the mask is picked.
 */
#include "symbol/qr/qr.hpp"

#include <cassert>
#include <string>

#include "symbol/qr/blocks.hpp"
#include "symbol/qr/codewords.hpp"
#include "symbol/qr/mask.hpp"
#include "symbol/qr/matrix.hpp"
#include "symbol/qr/qr_internal.hpp"

namespace markforge::symbol::qr {

namespace {

// The symbol for `text` with data mask `mask`, or the one the penalty rules
// choose when `mask` is negative.
Result<Symbol> encodeMasked(std::string_view text, Level level, int mask) {
  const Mode mode = chooseMode(text);
  const int version = chooseVersion(mode, text.size(), level);
  // Version 0 means the text does not fit; it must stop here, since the version tables are indexed
  // by version - 1.
  if (version == 0) return Error("No encoding found to encode \"" + std::string(text) + "\"");
  const std::vector<std::uint8_t> data = dataCodewords(text, mode, version, level);
  const std::vector<std::uint8_t> codewords = finalCodewords(data, version, level);
  Grid grid(version);
  placeCodewords(grid, codewords);
  // Scoring needs the grid still unmasked, so this precedes applyMask.
  if (mask < 0) mask = chooseMask(grid, level);
  applyMask(grid, mask);
  // Level M with mask 0 gives 0x5412.
  drawFormat(grid, formatBits(level, mask));
  return toSymbol(grid, std::string(text));
}

}  // namespace

Result<Symbol> encode(std::string_view text, Level level) { return encodeMasked(text, level, -1); }

Result<Symbol> encodeWithMask(std::string_view text, Level level, int mask) {
  // A negative mask would make encodeMasked choose one itself.
  assert(mask >= 0 && mask <= 7);
  return encodeMasked(text, level, mask);
}

}  // namespace markforge::symbol::qr
