// Data masking of ISO/IEC 18004 (clause 7.8): the eight mask patterns and the
// four penalty rules that choose among them.
#pragma once

#include <array>

#include "symbol/qr/qr.hpp"
#include "symbol/symbol.hpp"

namespace markforge::symbol::qr {

struct Grid;

// Table 10: whether mask 0..7 inverts the module at row i, column j.
constexpr bool maskBit(int mask, int i, int j) {
  switch (mask) {
    case 0: return (i + j) % 2 == 0;
    case 1: return i % 2 == 0;
    case 2: return j % 3 == 0;
    case 3: return (i + j) % 3 == 0;
    case 4: return (i / 2 + j / 3) % 2 == 0;
    case 5: return (i * j) % 2 + (i * j) % 3 == 0;
    case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
  }
}

// Penalty points by rule (Table 11), weights N1 = 3, N2 = 3, N3 = 40, N4 = 10.
struct Penalty {
  int runs = 0;     // rule 1: 3 + (length - 5) per run of five or more like modules in a row or column
  int blocks = 0;   // rule 2: 3 per 2x2 block of like modules (blocks may overlap)
  int finders = 0;  // rule 3: 40 per 1:1:3:1:1 dark/light pattern per side with four light modules there
  int balance = 0;  // rule 4: 10 per full 5 % that the dark share deviates from 50 %

  int total() const { return runs + blocks + finders + balance; }
};

// The penalty of a finished module grid of up to 177 x 177 modules; modules
// outside the grid count as light for rule 3.
Penalty score(const Symbol& grid);

using MaskPenalties = std::array<Penalty, 8>;

// The penalty of the grid masked with each mask 0..7, with its format
// information for `level`. `grid` holds function patterns and placed
// codewords, not yet masked.
MaskPenalties maskPenalties(const Grid& grid, Level level);

// The mask 0..7 whose masked grid, with its format information for `level`,
// has the lowest penalty; the lower number on equal scores. `grid` holds
// function patterns and placed codewords, not yet masked.
int chooseMask(const Grid& grid, Level level);

// Inverts every non-function module of `grid` where mask 0..7 is set.
void applyMask(Grid& grid, int mask);

}  // namespace markforge::symbol::qr
