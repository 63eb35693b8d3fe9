#include "symbol/pdf417/layout.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "symbol/pdf417/patterns.hpp"

namespace markforge::symbol::pdf417 {
namespace {

// Row indicators carry, spread over the three clusters, the number of rows,
// the number of columns and the security level; 30 * (row / 3) tells the
// row group.
int rowsInfo(Shape s) { return (s.rows - 1) / 3; }
int levelInfo(Shape s, int level) { return level * 3 + (s.rows - 1) % 3; }
int columnsInfo(Shape s) { return s.columns - 1; }

// Writes the `count` modules of `pattern` (most significant bit first).
std::uint8_t* put(std::uint8_t* dst, std::uint32_t pattern, int count) {
  for (int bit = count - 1; bit >= 0; --bit) *dst++ = static_cast<std::uint8_t>((pattern >> bit) & 1u);
  return dst;
}

}  // namespace

int leftRowIndicator(int row, Shape shape, int level) {
  const int group = 30 * (row / 3);
  switch (row % 3) {
    case 0: return group + rowsInfo(shape);
    case 1: return group + levelInfo(shape, level);
    default: return group + columnsInfo(shape);
  }
}

int rightRowIndicator(int row, Shape shape, int level) {
  const int group = 30 * (row / 3);
  switch (row % 3) {
    case 0: return group + columnsInfo(shape);
    case 1: return group + rowsInfo(shape);
    default: return group + levelInfo(shape, level);
  }
}

Symbol drawSymbol(std::span<const std::uint16_t> codewords, Shape shape, int level) {
  assert(codewords.size() == static_cast<std::size_t>(shape.columns) * static_cast<std::size_t>(shape.rows));
  const int width = symbolWidth(shape.columns);
  Symbol s(width, 2 * shape.rows);
  for (int row = 0; row < shape.rows; ++row) {
    const std::uint32_t* cluster = kCodewordPatterns[row % 3];
    std::uint8_t* line = s.modules.data() + static_cast<std::size_t>(2 * row) * static_cast<std::size_t>(width);
    std::uint8_t* p = put(line, kStartPattern, kStartModules);
    p = put(p, cluster[leftRowIndicator(row, shape, level)], kCodewordModules);
    const auto rowWords = codewords.subspan(static_cast<std::size_t>(row) * static_cast<std::size_t>(shape.columns),
                                            static_cast<std::size_t>(shape.columns));
    for (std::uint16_t cw : rowWords) p = put(p, cluster[cw], kCodewordModules);
    p = put(p, cluster[rightRowIndicator(row, shape, level)], kCodewordModules);
    p = put(p, kStopPattern, kStopModules);
    assert(p == line + width);
    std::copy(line, line + width, line + width);  // every row is two modules high
  }
  return s;
}

}  // namespace markforge::symbol::pdf417
