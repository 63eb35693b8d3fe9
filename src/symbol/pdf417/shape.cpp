#include "symbol/pdf417/shape.hpp"

#include <algorithm>
#include <cstdlib>

namespace markforge::symbol::pdf417 {

std::optional<Shape> chooseShape(int dataCodewords, int ecCodewords) {
  const int total = dataCodewords + ecCodewords + 1;
  std::optional<Shape> best;
  // Distance to 3 as an exact fraction |17c + 69 - 6r| / 2r, so that ties
  // are recognised exactly.
  long bestNum = 0, bestDen = 1;
  for (int c = kMinColumns; c <= kMaxColumns; ++c) {
    const int r = std::max(kMinRows, (total + c - 1) / c);
    if (r > kMaxRows) continue;
    const long num = std::labs(17L * c + 69 - 6L * r);
    const long den = 2L * r;
    // Columns rise, so "not farther" keeps the wider shape on a tie.
    if (!best || num * bestDen <= bestNum * den) {
      best = Shape{c, r};
      bestNum = num;
      bestDen = den;
    }
  }
  return best;
}

}  // namespace markforge::symbol::pdf417
