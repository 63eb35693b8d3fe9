// Module placement of ISO/IEC 16022 (clause 5.8 and Annex F): the codewords'
// bits in the mapping matrix, and the finder and timing patterns around each
// data region.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "symbol/datamatrix/tables.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::datamatrix {

// The mapping matrix of n x n modules (n = 8..132, even), row-major, 1 for
// dark: each codeword an 8-module "utah" shape placed along the diagonal
// sweeps, with the four corner shapes and, where modules are left over, the
// fixed 2 x 2 pattern in the bottom-right corner. `codewords` holds exactly
// the n * n / 8 codewords of the size.
std::vector<std::uint8_t> placeModules(std::span<const std::uint8_t> codewords, int n);

// The whole symbol: the mapping matrix cut into data regions, each with a
// solid L finder on its left and bottom edges and alternating timing modules
// on its top and right edges.
Symbol buildSymbol(std::span<const std::uint8_t> mapping, const SizeSpec& size, std::string content);

}  // namespace markforge::symbol::datamatrix
