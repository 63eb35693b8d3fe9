#include "symbol/qr/matrix.hpp"

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "symbol/qr/tables.hpp"

namespace markforge::symbol::qr {

namespace {

void setFunction(Grid& g, int x, int y, bool dark) {
  g.at(x, y) = static_cast<std::uint8_t>(Grid::kFunction | (dark ? Grid::kDark : 0));
}

// A 7x7 finder pattern with its top-left corner at (left, top), and the
// light separator around it where that lies inside the symbol.
void drawFinder(Grid& g, int left, int top) {
  for (int dy = -1; dy <= 7; ++dy) {
    for (int dx = -1; dx <= 7; ++dx) {
      const int x = left + dx;
      const int y = top + dy;
      if (x < 0 || y < 0 || x >= g.size || y >= g.size) continue;
      const int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
      setFunction(g, x, y, ring != 2 && ring != 4);
    }
  }
}

// Row 6 and column 6 between the finders: dark on even coordinates.
void drawTiming(Grid& g) {
  for (int i = 8; i < g.size - 8; ++i) {
    setFunction(g, i, 6, i % 2 == 0);
    setFunction(g, 6, i, i % 2 == 0);
  }
}

// A 5x5 alignment pattern at every pair of listed centres except the three
// that fall on finder patterns.
void drawAlignment(Grid& g, int version) {
  const AlignmentList& list = alignmentCentres(version);
  const int last = list.count > 0 ? list.centres[list.count - 1u] : 0;
  for (int r = 0; r < list.count; ++r) {
    for (int c = 0; c < list.count; ++c) {
      const int cy = list.centres[static_cast<std::size_t>(r)];
      const int cx = list.centres[static_cast<std::size_t>(c)];
      if ((cx == 6 && cy == 6) || (cx == 6 && cy == last) || (cx == last && cy == 6)) continue;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) setFunction(g, cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
      }
    }
  }
}

// Both 6x3 blocks of version information, bit i at (i / 3, size - 11 + i % 3)
// and transposed (Figure 27).
void drawVersion(Grid& g, std::uint32_t bits) {
  for (int i = 0; i < 18; ++i) {
    const bool dark = ((bits >> i) & 1u) != 0;
    const int a = i / 3;
    const int b = g.size - 11 + i % 3;
    setFunction(g, a, b, dark);
    setFunction(g, b, a, dark);
  }
}

// The remainder of `value` (with its check bits appended as zeros) divided by
// `poly` of degree `checkBits`: the BCH check bits.
std::uint32_t bchRemainder(std::uint32_t value, int dataBits, std::uint32_t poly, int checkBits) {
  std::uint32_t r = value << checkBits;
  for (int bit = dataBits + checkBits - 1; bit >= checkBits; --bit) {
    if ((r >> bit) & 1u) r ^= poly << (bit - checkBits);
  }
  return r;
}

// Table 12: the two bits of each error-correction level.
std::uint32_t levelBits(Level level) {
  switch (level) {
    case Level::L: return 0b01;
    case Level::M: return 0b00;
    case Level::Q: return 0b11;
    case Level::H: break;
  }
  return 0b10;
}

}  // namespace

Grid functionPatterns(int version) {
  assert(version >= kMinVersion && version <= kMaxVersion);
  Grid g(symbolSize(version));
  drawFinder(g, 0, 0);
  drawFinder(g, g.size - 7, 0);
  drawFinder(g, 0, g.size - 7);
  drawTiming(g);
  drawAlignment(g, version);
  for (const auto& copy : formatPositions(g.size)) {
    for (Position p : copy) setFunction(g, p.x, p.y, false);
  }
  setFunction(g, 8, g.size - 8, true);  // the dark module
  if (version >= 7) drawVersion(g, versionBits(version));
  return g;
}

void placeCodewords(Grid& grid, std::span<const std::uint8_t> codewords) {
  const int n = grid.size;
  const std::uint8_t* next = codewords.data();
  const std::uint8_t* const end = next + codewords.size();
  unsigned current = 0;  // the codeword being placed, its unplaced bits at the bottom
  int left = 0;
  bool upward = true;
  for (int right = n - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;  // the vertical timing pattern takes no part
    for (int k = 0; k < n; ++k) {
      const int y = upward ? n - 1 - k : k;
      std::uint8_t* cell = &grid.at(right, y);
      for (int dx = 0; dx < 2; ++dx, --cell) {
        if (*cell & Grid::kFunction) continue;
        if (left == 0) {
          current = next < end ? *next++ : 0;  // past the end: remainder bits, light
          left = 8;
        }
        *cell |= static_cast<std::uint8_t>((current >> --left) & Grid::kDark);
      }
    }
    upward = !upward;
  }
  assert(next == end);
}

std::uint16_t formatBits(Level level, int mask) {
  assert(mask >= 0 && mask <= 7);
  const std::uint32_t data = (levelBits(level) << 3) | static_cast<std::uint32_t>(mask);
  // Generator x^10 + x^8 + x^5 + x^4 + x^2 + x + 1 (Annex C).
  const std::uint32_t check = bchRemainder(data, 5, 0x537, 10);
  return static_cast<std::uint16_t>(((data << 10) | check) ^ 0x5412);
}

std::uint32_t versionBits(int version) {
  assert(version >= 7 && version <= kMaxVersion);
  const auto v = static_cast<std::uint32_t>(version);
  // Generator x^12 + x^11 + x^10 + x^9 + x^8 + x^5 + x^2 + 1 (Annex D).
  return (v << 12) | bchRemainder(v, 6, 0x1F25, 12);
}

std::array<std::array<Position, 15>, 2> formatPositions(int size) {
  const auto at = [](int x, int y) { return Position{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)}; };
  std::array<std::array<Position, 15>, 2> p{};
  // Copy 0 (Figure 25): up column 8 from the top, skipping the timing row,
  // then along row 8 leftwards, skipping the timing column.
  for (int i = 0; i <= 5; ++i) p[0][static_cast<std::size_t>(i)] = at(8, i);
  p[0][6] = at(8, 7);
  p[0][7] = at(8, 8);
  p[0][8] = at(7, 8);
  for (int i = 9; i < 15; ++i) p[0][static_cast<std::size_t>(i)] = at(14 - i, 8);
  // Copy 1: bits 0..7 along row 8 from the right edge, bits 8..14 down
  // column 8 to the bottom edge, below the dark module.
  for (int i = 0; i < 8; ++i) p[1][static_cast<std::size_t>(i)] = at(size - 1 - i, 8);
  for (int i = 8; i < 15; ++i) p[1][static_cast<std::size_t>(i)] = at(8, size - 15 + i);
  return p;
}

void drawFormat(Grid& grid, std::uint16_t bits) {
  for (const auto& copy : formatPositions(grid.size)) {
    for (std::size_t i = 0; i < copy.size(); ++i) setFunction(grid, copy[i].x, copy[i].y, ((bits >> i) & 1u) != 0);
  }
}

Symbol toSymbol(const Grid& grid, std::string content) {
  Symbol s(grid.size, grid.size);
  for (std::size_t i = 0; i < grid.cells.size(); ++i) s.modules[i] = grid.cells[i] & Grid::kDark;
  s.content = std::move(content);
  return s;
}

}  // namespace markforge::symbol::qr
