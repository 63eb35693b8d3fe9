#include "symbol/qr/mask.hpp"

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "symbol/qr/matrix.hpp"

namespace markforge::symbol::qr {

namespace {

// The penalty rules look at whole rows and columns, so each row and each
// column is packed into a 192-bit line and the rules are evaluated for all
// positions of a line at once with shifts and masks. Module x of a line sits
// at bit kPad + x; the kPad bits before it and every bit after the last module
// are light, which is how rule 3 sees the area outside the symbol.
constexpr int kPad = 4;
constexpr int kMaxModules = 177;
constexpr int kLineBits = 192;
static_assert(kPad + kMaxModules + kPad <= kLineBits);

struct Line {
  std::array<std::uint64_t, 3> w{};

  constexpr void set(int bit) { w[static_cast<std::size_t>(bit >> 6)] |= std::uint64_t{1} << (bit & 63); }
  // Ors the eight bits of `byte` in from bit `bit` upwards; bit <= 184.
  void orByte(int bit, std::uint64_t byte) {
    const auto word = static_cast<std::size_t>(bit >> 6);
    const int shift = bit & 63;
    w[word] |= byte << shift;
    if (shift > 56) w[word + 1] |= byte >> (64 - shift);
  }
  bool test(int bit) const { return ((w[static_cast<std::size_t>(bit >> 6)] >> (bit & 63)) & 1u) != 0; }
};

constexpr Line operator&(const Line& a, const Line& b) { return {{a.w[0] & b.w[0], a.w[1] & b.w[1], a.w[2] & b.w[2]}}; }
constexpr Line operator|(const Line& a, const Line& b) { return {{a.w[0] | b.w[0], a.w[1] | b.w[1], a.w[2] | b.w[2]}}; }
constexpr Line operator^(const Line& a, const Line& b) { return {{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1], a.w[2] ^ b.w[2]}}; }
constexpr Line operator~(const Line& a) { return {{~a.w[0], ~a.w[1], ~a.w[2]}}; }

// Bit j of the result is bit j + k of `a`; light comes in at the top. 1 <= k <= 63.
constexpr Line ahead(const Line& a, int k) {
  return {{(a.w[0] >> k) | (a.w[1] << (64 - k)), (a.w[1] >> k) | (a.w[2] << (64 - k)), a.w[2] >> k}};
}

// Bit j of the result is bit j - k of `a`. 1 <= k <= 63.
constexpr Line behind(const Line& a, int k) {
  return {{a.w[0] << k, (a.w[1] << k) | (a.w[0] >> (64 - k)), (a.w[2] << k) | (a.w[1] >> (64 - k))}};
}

bool any(const Line& a) { return (a.w[0] | a.w[1] | a.w[2]) != 0; }

// Set bits of a line. std::popcount becomes a library call unless the build
// targets a CPU with a population-count instruction, so count in registers;
// the three words share the last steps (a line holds at most 192 bits).
int count(const Line& a) {
  const auto pairs = [](std::uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    return (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);  // 4-bit fields of at most 4
  };
  std::uint64_t s = pairs(a.w[0]) + pairs(a.w[1]) + pairs(a.w[2]);  // at most 12
  s = (s & 0x0F0F0F0F0F0F0F0Full) + ((s >> 4) & 0x0F0F0F0F0F0F0F0Full);
  return static_cast<int>((s * 0x0101010101010101ull) >> 56);
}

// Bits [from, to).
constexpr Line bitRange(int from, int to) {
  Line l;
  for (int b = from; b < to; ++b) l.set(b);
  return l;
}

// The start positions at which a window of `width` modules lies wholly
// inside a line of n modules.
constexpr Line windowStarts(int n, int width) { return bitRange(kPad, kPad + n - width + 1); }

// Rows or columns of a grid, indexed like the bits: plane[kPad + y] is row y.
using Plane = std::array<Line, kLineBits>;

// Mask patterns as lines: kRowPatterns[m][i % 12] is mask m over row i,
// kColumnPatterns[m][j % 12] over column j. Every mask repeats after 12 rows
// and 12 columns (mask 4 after 4 rows and 6 columns, the others after 6).
using PatternTable = std::array<std::array<Line, 12>, 8>;

constexpr PatternTable makePatterns(bool rows) {
  PatternTable t{};
  for (int m = 0; m < 8; ++m) {
    for (int r = 0; r < 12; ++r) {
      for (int k = 0; k < kMaxModules; ++k) {
        if (rows ? maskBit(m, r, k) : maskBit(m, k, r)) {
          t[static_cast<std::size_t>(m)][static_cast<std::size_t>(r)].set(kPad + k);
        }
      }
    }
  }
  return t;
}

constexpr PatternTable kRowPatterns = makePatterns(true);
constexpr PatternTable kColumnPatterns = makePatterns(false);

// Rules 1 and 3 over one line. `windows5` marks the starts of five-module
// windows inside the line.
void scoreLine(const Line& x, const Line& windows5, Penalty& p) {
  const Line x1 = ahead(x, 1);
  const Line x2 = ahead(x, 2);
  const Line x3 = ahead(x, 3);
  const Line x4 = ahead(x, 4);

  // Rule 1: a run of L >= 5 like modules holds L - 4 five-module windows of
  // one colour and scores 3 + (L - 5) = (L - 4) + 2.
  const Line alike = ((x & x1 & x2 & x3 & x4) | ~(x | x1 | x2 | x3 | x4)) & windows5;
  if (any(alike)) p.runs += count(alike) + 2 * count(alike & ~behind(alike, 1));

  // Rule 3: dark, light, three dark, light, dark from position j, each run
  // exact, with four light modules before it or after it; each side counts.
  const Line core = x & ~x1 & x2 & x3 & x4 & ~ahead(x, 5) & ahead(x, 6);
  if (!any(core)) return;
  const Line lightBefore = ~behind(x, 1);
  const Line lightAfter = ~ahead(x, 7);
  const Line light4 = ~(x | x1 | x2 | x3);  // four light modules from position j
  const Line before = core & lightAfter & behind(light4, 4);
  const Line after = core & lightBefore & ahead(light4, 7);
  p.finders += 40 * (count(before) + count(after));
}

// All four rules over the rows and columns of a width x height grid.
Penalty scoreLines(const Plane& rows, const Plane& columns, int width, int height) {
  Penalty p;
  const Line rowWindows = windowStarts(width, 5);
  const Line rowPairs = windowStarts(width, 2);
  int dark = 0;
  for (int y = kPad; y < kPad + height; ++y) {
    const Line& row = rows[static_cast<std::size_t>(y)];
    scoreLine(row, rowWindows, p);
    dark += count(row);
    if (y + 1 < kPad + height) {
      // Rule 2: like the module below, like the right neighbour, and the
      // right neighbour like the module below it.
      const Line vertical = ~(row ^ rows[static_cast<std::size_t>(y + 1)]);
      const Line blocks = vertical & ahead(vertical, 1) & ~(row ^ ahead(row, 1)) & rowPairs;
      if (any(blocks)) p.blocks += 3 * count(blocks);
    }
  }
  const Line columnWindows = windowStarts(height, 5);
  for (int x = kPad; x < kPad + width; ++x) scoreLine(columns[static_cast<std::size_t>(x)], columnWindows, p);

  // Rule 4: k = floor(|dark share - 50 %| / 5 %) in whole numbers.
  const int total = width * height;
  if (total > 0) p.balance = 10 * (std::abs(20 * dark - 10 * total) / total);
  return p;
}

// Eight cells from `cells` as one little-endian word.
std::uint64_t loadCells(const std::uint8_t* cells) {
  std::uint64_t v;
  std::memcpy(&v, cells, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Bit 0 of each byte of `v`, gathered into one byte (byte 0 in bit 0): byte
// i's bit lands in bit 56 + i, and no two partial products meet.
std::uint64_t gatherLowBits(std::uint64_t v) { return ((v & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56; }

// Packs the rows of a row-major width x height grid: a module is set where
// bit `bit` of its cell is set, or clear when `inverted`.
void packRows(const std::uint8_t* cells, int width, int height, int bit, bool inverted, Plane& rows) {
  const std::uint64_t flip = inverted ? 0xFF : 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = cells + static_cast<std::ptrdiff_t>(y) * width;
    Line& line = rows[static_cast<std::size_t>(kPad + y)];
    int x = 0;
    for (; x + 8 <= width; x += 8) line.orByte(kPad + x, gatherLowBits(loadCells(row + x) >> bit) ^ flip);
    if (x < width) {
      std::array<std::uint8_t, 8> tail{};
      std::memcpy(tail.data(), row + x, static_cast<std::size_t>(width - x));
      const std::uint64_t used = (std::uint64_t{1} << (width - x)) - 1;
      line.orByte(kPad + x, (gatherLowBits(loadCells(tail.data()) >> bit) ^ flip) & used);
    }
  }
}

// Transposes a 64 x 64 bit block in place: bit c of word r trades places
// with bit r of word c. Each step swaps the off-diagonal j x j sub-blocks.
void transpose64(std::array<std::uint64_t, 64>& a) {
  std::uint64_t m = 0x00000000FFFFFFFFull;
  for (int j = 32; j != 0; j >>= 1, m ^= m << j) {
    for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
      const std::uint64_t t = ((a[static_cast<std::size_t>(k)] >> j) ^ a[static_cast<std::size_t>(k | j)]) & m;
      a[static_cast<std::size_t>(k)] ^= t << j;
      a[static_cast<std::size_t>(k | j)] ^= t;
    }
  }
}

// The columns of a grid from its rows.
void transpose(const Plane& rows, Plane& columns) {
  std::array<std::uint64_t, 64> block;
  for (std::size_t rb = 0; rb < 3; ++rb) {
    for (std::size_t cb = 0; cb < 3; ++cb) {
      for (std::size_t i = 0; i < 64; ++i) block[i] = rows[rb * 64 + i].w[cb];
      transpose64(block);
      for (std::size_t i = 0; i < 64; ++i) columns[cb * 64 + i].w[rb] = block[i];
    }
  }
}

}  // namespace

Penalty score(const Symbol& grid) {
  assert(grid.width <= kMaxModules && grid.height <= kMaxModules);
  Plane rows{};
  Plane columns;
  packRows(grid.modules.data(), grid.width, grid.height, 0, false, rows);
  transpose(rows, columns);
  return scoreLines(rows, columns, grid.width, grid.height);
}

int chooseMask(const Grid& grid, Level level) {
  const int n = grid.size;
  // The unmasked modules and the modules a mask may change.
  Plane baseRows{};
  Plane freeRows{};
  Plane baseColumns;
  Plane freeColumns;
  packRows(grid.cells.data(), n, n, 0, false, baseRows);  // Grid::kDark
  packRows(grid.cells.data(), n, n, 1, true, freeRows);   // not Grid::kFunction
  transpose(baseRows, baseColumns);
  transpose(freeRows, freeColumns);
  const auto positions = formatPositions(n);

  Plane rows{};
  Plane columns{};
  int best = 0;
  int bestScore = 0;
  for (int mask = 0; mask < 8; ++mask) {
    const auto& rowPattern = kRowPatterns[static_cast<std::size_t>(mask)];
    const auto& columnPattern = kColumnPatterns[static_cast<std::size_t>(mask)];
    for (int i = 0; i < n; ++i) {
      const auto l = static_cast<std::size_t>(kPad + i);
      const auto r = static_cast<std::size_t>(i % 12);
      rows[l] = baseRows[l] ^ (rowPattern[r] & freeRows[l]);
      columns[l] = baseColumns[l] ^ (columnPattern[r] & freeColumns[l]);
    }
    // The format information is reserved light in the grid; it depends on
    // the mask and takes part in the score.
    const std::uint16_t format = formatBits(level, mask);
    for (const auto& copy : positions) {
      for (std::size_t i = 0; i < copy.size(); ++i) {
        if (!((format >> i) & 1u)) continue;
        rows[static_cast<std::size_t>(kPad + copy[i].y)].set(kPad + copy[i].x);
        columns[static_cast<std::size_t>(kPad + copy[i].x)].set(kPad + copy[i].y);
      }
    }
    const int s = scoreLines(rows, columns, n, n).total();
    if (mask == 0 || s < bestScore) {
      best = mask;
      bestScore = s;
    }
  }
  return best;
}

void applyMask(Grid& grid, int mask) {
  assert(mask >= 0 && mask <= 7);
  const int n = grid.size;
  // The mask over each of the twelve row residues, one byte per module.
  std::array<std::array<std::uint8_t, kMaxModules>, 12> inverts;
  for (std::size_t r = 0; r < 12; ++r) {
    const Line& pattern = kRowPatterns[static_cast<std::size_t>(mask)][r];
    for (int x = 0; x < n; ++x) inverts[r][static_cast<std::size_t>(x)] = pattern.test(kPad + x) ? 1 : 0;
  }
  std::uint8_t* cell = grid.cells.data();
  for (int y = 0; y < n; ++y, cell += n) {
    const auto& row = inverts[static_cast<std::size_t>(y % 12)];
    // Function cells carry Grid::kFunction = 2 and stay as they are.
    for (int x = 0; x < n; ++x) cell[x] ^= static_cast<std::uint8_t>(row[static_cast<std::size_t>(x)] & ~(cell[x] >> 1));
  }
}

}  // namespace markforge::symbol::qr
