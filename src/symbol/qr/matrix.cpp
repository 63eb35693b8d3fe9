#include "symbol/qr/matrix.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "symbol/module_bytes.hpp"
#include "symbol/qr/tables.hpp"

namespace markforge::symbol::qr {

namespace {

// Makes modules [left, left + width) of row y function modules, dark where
// bit i of `pattern` is set for module left + i; 1 <= width <= 57. What a
// pattern drawn later covers, it overwrites.
void setFunctionRun(Grid& g, int y, int left, int width, std::uint64_t pattern) {
  Grid::Row& row = g.rows[static_cast<std::size_t>(y)];
  const int bit = kPad + left;
  const auto word = static_cast<std::size_t>(bit >> 6);
  const int shift = bit & 63;
  const std::uint64_t run = (std::uint64_t{1} << width) - 1;
  const auto draw = [&](std::size_t i, std::uint64_t mask, std::uint64_t dark) {
    row.dark.w[i] = (row.dark.w[i] & ~mask) | (dark & mask);
    row.free.w[i] &= ~mask;
  };
  draw(word, run << shift, pattern << shift);
  if (shift + width > 64) draw(word + 1, run >> (64 - shift), pattern >> (64 - shift));
}

void setFunction(Grid& g, int x, int y, bool dark) { setFunctionRun(g, y, x, 1, dark ? 1 : 0); }

// A 7x7 finder pattern with its top-left corner at (left, top), and the
// light separator around it where that lies inside the symbol.
void drawFinder(Grid& g, int left, int top) {
  // Rows of the finder, bit i for column left + i: a dark 7x7 ring, a light
  // 5x5 ring, a dark 3x3 centre.
  constexpr std::array<std::uint64_t, 7> kRows = {0x7F, 0x41, 0x5D, 0x5D, 0x5D, 0x41, 0x7F};
  const int x0 = std::max(left - 1, 0);
  const int x1 = std::min(left + 8, g.size);
  for (int y = std::max(top - 1, 0); y < std::min(top + 8, g.size); ++y) {
    const int dy = y - top;
    const std::uint64_t row = dy >= 0 && dy < 7 ? kRows[static_cast<std::size_t>(dy)] : 0;
    // Bit 0 of the run is column x0; left - x0 is 1 where the separator
    // lies to the left.
    setFunctionRun(g, y, x0, x1 - x0, row << (left - x0));
  }
}

// Row 6 and column 6 between the finders: dark on even coordinates.
void drawTiming(Grid& g) {
  const int width = g.size - 16;
  // Column 8 is even, so the run starts dark.
  for (int x = 0; x < width; x += 56) setFunctionRun(g, 6, 8 + x, std::min(width - x, 56), 0x5555555555555555ull);
  for (int y = 8; y < g.size - 8; ++y) setFunction(g, 6, y, y % 2 == 0);
}

// A 5x5 alignment pattern at every pair of listed centres except the three
// that fall on finder patterns.
void drawAlignment(Grid& g, int version) {
  // Rows of the pattern, bit i for column cx - 2 + i: a dark 5x5 ring, a
  // light 3x3 ring, the dark centre.
  constexpr std::array<std::uint64_t, 5> kRows = {0x1F, 0x11, 0x15, 0x11, 0x1F};
  const AlignmentList& list = alignmentCentres(version);
  const int last = list.count > 0 ? list.centres[list.count - 1u] : 0;
  for (int r = 0; r < list.count; ++r) {
    for (int c = 0; c < list.count; ++c) {
      const int cy = list.centres[static_cast<std::size_t>(r)];
      const int cx = list.centres[static_cast<std::size_t>(c)];
      if ((cx == 6 && cy == 6) || (cx == 6 && cy == last) || (cx == last && cy == 6)) continue;
      for (int dy = 0; dy < 5; ++dy) setFunctionRun(g, cy - 2 + dy, cx - 2, 5, kRows[static_cast<std::size_t>(dy)]);
    }
  }
}

// Both 6x3 blocks of version information, bit i at (i / 3, size - 11 + i % 3)
// and transposed (Figure 27).
void drawVersion(Grid& g, std::uint32_t bits) {
  for (int i = 0; i < 18; ++i) setFunction(g, i / 3, g.size - 11 + i % 3, ((bits >> i) & 1u) != 0);
  // Row a of the upper block holds bits 3a .. 3a + 2, left to right.
  for (int a = 0; a < 6; ++a) setFunctionRun(g, a, g.size - 11, 3, bits >> (3 * a));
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

// Reads codewords bit by bit, most significant first, then zero bits: the
// remainder bits after the last codeword are light.
class CodewordBits {
 public:
  explicit CodewordBits(std::span<const std::uint8_t> codewords)
      : next_(codewords.data()), end_(codewords.data() + codewords.size()) {}

  // The next bit, and the next two bits with the first one higher.
  std::uint64_t take1() { return take(1) & 1u; }
  std::uint64_t take2() { return take(2) & 3u; }
  bool atEnd() const { return next_ == end_; }

 private:
  // What follows the next `count` bits, count <= 8; the bits themselves are
  // the lowest `count` of it.
  std::uint32_t take(int count) {
    if (left_ < count) {
      pending_ = (pending_ << 8) | (next_ < end_ ? *next_++ : 0u);
      left_ += 8;
    }
    left_ -= count;
    return pending_ >> left_;
  }

  const std::uint8_t* next_;
  const std::uint8_t* end_;
  std::uint32_t pending_ = 0;  // its low left_ bits are still to take
  int left_ = 0;
};

}  // namespace

Grid::Grid(int version)
    : size(symbolSize(version)), rows(static_cast<std::size_t>(size), Row{Line{}, bitRange<3>(kPad, kPad + size)}) {
  assert(version >= kMinVersion && version <= kMaxVersion);
  drawFinder(*this, 0, 0);
  drawFinder(*this, size - 7, 0);
  drawFinder(*this, 0, size - 7);
  drawTiming(*this);
  drawAlignment(*this, version);
  for (const auto& copy : formatPositions(size)) {
    for (Position p : copy) setFunction(*this, p.x, p.y, false);
  }
  setFunction(*this, 8, size - 8, true);  // the dark module
  if (version >= 7) drawVersion(*this, versionBits(version));
}

void placeCodewords(Grid& grid, std::span<const std::uint8_t> codewords) {
  const int n = grid.size;
  CodewordBits stream(codewords);
  bool upward = true;
  for (int right = n - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;  // the vertical timing pattern takes no part
    // The left module's bit; the right one's is the next, in the same word.
    const int pair = kPad + right - 1;
    assert((pair & 63) != 63);
    const auto word = static_cast<std::size_t>(pair >> 6);
    const int shift = pair & 63;
    const std::ptrdiff_t step = upward ? -1 : 1;
    Grid::Row* row = &grid.rows[static_cast<std::size_t>(upward ? n - 1 : 0)];
    for (int k = 0; k < n; ++k, row += step) {
      const std::uint64_t free = (row->free.w[word] >> shift) & 3;
      if (free == 0) continue;
      // Both free: the first bit goes right, the higher one of the two.
      const std::uint64_t dark = free == 3 ? stream.take2() : stream.take1() * free;
      row->dark.w[word] |= dark << shift;
    }
    upward = !upward;
  }
  assert(stream.atEnd());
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
  const auto positions = formatPositions(grid.size);
  // The areas are reserved light: only the dark bits need drawing.
  for (unsigned rest = bits; rest != 0; rest &= rest - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(rest));
    for (const auto& copy : positions) grid.rows[copy[i].y].dark.set(kPad + copy[i].x);
  }
}

Symbol toSymbol(const Grid& grid, std::string content) {
  const int n = grid.size;
  Symbol s(n, n);
  std::uint8_t* out = s.modules.data();
  std::uint8_t* const end = out + s.modules.size();
  for (int y = 0; y < n; ++y, out += n) {
    const Line& dark = grid.rows[static_cast<std::size_t>(y)].dark;
    for (int x = 0; x < n; x += 8) {
      // Eight modules at a time; the bytes past the end of a row are the
      // next row's and are written again with it (a line is light past
      // the symbol).
      const std::uint64_t modules = modulesFromLowBits(dark.get(kPad + x, 8));
      std::uint8_t* at = out + x;
      if (end - at >= 8) {
        std::memcpy(at, &modules, 8);
      } else {
        std::memcpy(at, &modules, static_cast<std::size_t>(end - at));
      }
    }
  }
  s.content = std::move(content);
  return s;
}

}  // namespace markforge::symbol::qr
