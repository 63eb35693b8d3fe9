// Entry points of the QR Code encoder beside encode(), for its tests.
#pragma once

#include <string_view>

#include "result.hpp"
#include "symbol/qr/mask.hpp"
#include "symbol/qr/qr.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::qr {

// The symbol encode() makes, with the data mask fixed to `mask` (0..7)
// instead of the one the penalty rules choose.
Result<Symbol> encodeWithMask(std::string_view text, Level level, int mask);

// maskPenalties with every bit counted in registers, as on a CPU without a
// population-count instruction.
MaskPenalties maskPenaltiesCountingInRegisters(const Grid& grid, Level level);

}  // namespace markforge::symbol::qr
