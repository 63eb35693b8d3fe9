#include "symbol/qr/mask.hpp"

#include <algorithm>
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
// column is packed into a line of up to 192 bits and the rules are evaluated
// for all positions of a line at once with shifts and masks. Module x of a
// line sits at bit kPad + x; the kPad bits before it and every bit after the
// last module are light, which is how rule 3 sees the area outside the
// symbol. Symbols up to 60 modules (version 10) fit one 64-bit word and up to
// 124 (version 26) two, so scoring runs on as few words as the symbol needs.
constexpr int kPad = 4;
constexpr int kMaxModules = 177;
constexpr int kLineBits = 192;
static_assert(kPad + kMaxModules + kPad <= kLineBits);

template <std::size_t W>
struct Bits {
  // Not cleared by default: a plane of lines is cleared only as far as a
  // symbol uses it (clearFor).
  std::array<std::uint64_t, W> w;

  constexpr void set(int bit) { w[static_cast<std::size_t>(bit >> 6)] |= std::uint64_t{1} << (bit & 63); }
  bool test(int bit) const { return ((w[static_cast<std::size_t>(bit >> 6)] >> (bit & 63)) & 1u) != 0; }
  // Ors the eight bits of `byte` in from bit `bit` upwards; bit <= 64 W - 8.
  void orByte(int bit, std::uint64_t byte) {
    const auto word = static_cast<std::size_t>(bit >> 6);
    const int shift = bit & 63;
    w[word] |= byte << shift;
    if (shift > 56) w[word + 1] |= byte >> (64 - shift);
  }
};

using Line = Bits<3>;

template <std::size_t W, typename Op>
constexpr Bits<W> combine(const Bits<W>& a, const Bits<W>& b, Op op) {
  Bits<W> r;
  for (std::size_t i = 0; i < W; ++i) r.w[i] = op(a.w[i], b.w[i]);
  return r;
}

template <std::size_t W>
constexpr Bits<W> operator&(const Bits<W>& a, const Bits<W>& b) {
  return combine(a, b, [](std::uint64_t x, std::uint64_t y) { return x & y; });
}
template <std::size_t W>
constexpr Bits<W> operator|(const Bits<W>& a, const Bits<W>& b) {
  return combine(a, b, [](std::uint64_t x, std::uint64_t y) { return x | y; });
}
template <std::size_t W>
constexpr Bits<W> operator^(const Bits<W>& a, const Bits<W>& b) {
  return combine(a, b, [](std::uint64_t x, std::uint64_t y) { return x ^ y; });
}
template <std::size_t W>
constexpr Bits<W> operator~(const Bits<W>& a) {
  Bits<W> r;
  for (std::size_t i = 0; i < W; ++i) r.w[i] = ~a.w[i];
  return r;
}

// Bit j of the result is bit j + k of `a`; light comes in at the top. 1 <= k <= 63.
template <std::size_t W>
constexpr Bits<W> ahead(const Bits<W>& a, int k) {
  Bits<W> r;
  for (std::size_t i = 0; i < W; ++i) r.w[i] = (a.w[i] >> k) | (i + 1 < W ? a.w[i + 1] << (64 - k) : 0);
  return r;
}

// Bit j of the result is bit j - k of `a`. 1 <= k <= 63.
template <std::size_t W>
constexpr Bits<W> behind(const Bits<W>& a, int k) {
  Bits<W> r;
  for (std::size_t i = 0; i < W; ++i) r.w[i] = (a.w[i] << k) | (i > 0 ? a.w[i - 1] >> (64 - k) : 0);
  return r;
}

// The first W words of a line; the words left out must be clear.
template <std::size_t W>
Bits<W> low(const Line& a) {
  Bits<W> r;
  for (std::size_t i = 0; i < W; ++i) r.w[i] = a.w[i];
  return r;
}

template <std::size_t W>
bool any(const Bits<W>& a) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < W; ++i) v |= a.w[i];
  return v != 0;
}

// Set bits. std::popcount becomes a library call unless the build targets a
// CPU with a population-count instruction, so count in registers; the words
// share the last steps (at most 192 bits, so every sum fits its field).
template <std::size_t W>
int count(const Bits<W>& a) {
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < W; ++i) {
    std::uint64_t v = a.w[i] - ((a.w[i] >> 1) & 0x5555555555555555ull);
    s += (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);  // 4-bit fields of at most 4 W
  }
  s = (s & 0x0F0F0F0F0F0F0F0Full) + ((s >> 4) & 0x0F0F0F0F0F0F0F0Full);
  return static_cast<int>((s * 0x0101010101010101ull) >> 56);
}

// Bits [from, to), 0 <= from <= to <= 64 W.
template <std::size_t W>
constexpr Bits<W> bitRange(int from, int to) {
  Bits<W> l{};
  for (std::size_t i = 0; i < W; ++i) {
    const int base = 64 * static_cast<int>(i);
    const int lo = std::clamp(from - base, 0, 64);
    const int hi = std::clamp(to - base, 0, 64);
    if (lo >= hi) continue;
    const std::uint64_t upTo = hi == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << hi) - 1;
    l.w[i] = upTo & ~((std::uint64_t{1} << lo) - 1);
  }
  return l;
}

// The start positions at which a window of `width` modules lies wholly
// inside a line of n modules.
template <std::size_t W>
constexpr Bits<W> windowStarts(int n, int width) {
  return bitRange<W>(kPad, kPad + n - width + 1);
}

// Rows or columns of a grid, indexed like the bits: plane[kPad + y] is row y.
using Plane = std::span<Line>;
using ConstPlane = std::span<const Line>;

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
template <std::size_t W>
void scoreLine(const Bits<W>& x, const Bits<W>& windows5, Penalty& p) {
  const Bits<W> x1 = ahead(x, 1);
  const Bits<W> x2 = ahead(x, 2);
  const Bits<W> x3 = ahead(x, 3);
  const Bits<W> x4 = ahead(x, 4);

  // Rule 1: a run of L >= 5 like modules holds L - 4 five-module windows of
  // one colour and scores 3 + (L - 5) = (L - 4) + 2.
  const Bits<W> alike = ((x & x1 & x2 & x3 & x4) | ~(x | x1 | x2 | x3 | x4)) & windows5;
  if (any(alike)) p.runs += count(alike) + 2 * count(alike & ~behind(alike, 1));

  // Rule 3: dark, light, three dark, light, dark from position j, each run
  // exact, with four light modules before it or after it; each side counts.
  const Bits<W> core = x & ~x1 & x2 & x3 & x4 & ~ahead(x, 5) & ahead(x, 6);
  if (!any(core)) return;
  const Bits<W> lightBefore = ~behind(x, 1);
  const Bits<W> lightAfter = ~ahead(x, 7);
  const Bits<W> light4 = ~(x | x1 | x2 | x3);  // four light modules from position j
  const Bits<W> before = core & lightAfter & behind(light4, 4);
  const Bits<W> after = core & lightBefore & ahead(light4, 7);
  p.finders += 40 * (count(before) + count(after));
}

// All four rules over the rows and columns of a width x height grid, on the
// first W words of each line.
template <std::size_t W>
Penalty scoreLines(ConstPlane rows, ConstPlane columns, int width, int height) {
  Penalty p;
  const Bits<W> rowWindows = windowStarts<W>(width, 5);
  const Bits<W> rowPairs = windowStarts<W>(width, 2);
  int dark = 0;
  Bits<W> row = low<W>(rows[kPad]);
  for (int y = kPad; y < kPad + height; ++y) {
    scoreLine(row, rowWindows, p);
    dark += count(row);
    if (y + 1 < kPad + height) {
      // Rule 2: like the module below, like the right neighbour, and the
      // right neighbour like the module below it.
      const Bits<W> below = low<W>(rows[static_cast<std::size_t>(y + 1)]);
      const Bits<W> vertical = ~(row ^ below);
      const Bits<W> blocks = vertical & ahead(vertical, 1) & ~(row ^ ahead(row, 1)) & rowPairs;
      if (any(blocks)) p.blocks += 3 * count(blocks);
      row = below;
    }
  }
  const Bits<W> columnWindows = windowStarts<W>(height, 5);
  for (int x = kPad; x < kPad + width; ++x) scoreLine(low<W>(columns[static_cast<std::size_t>(x)]), columnWindows, p);

  // Rule 4: k = floor(|dark share - 50 %| / 5 %) in whole numbers.
  const int total = width * height;
  if (total > 0) p.balance = 10 * (std::abs(20 * dark - 10 * total) / total);
  return p;
}

// scoreLines on as many words as a line of max(width, height) modules needs.
Penalty scoreGrid(ConstPlane rows, ConstPlane columns, int width, int height) {
  switch ((kPad + std::max(width, height) + 63) / 64) {
    case 1: return scoreLines<1>(rows, columns, width, height);
    case 2: return scoreLines<2>(rows, columns, width, height);
    default: return scoreLines<3>(rows, columns, width, height);
  }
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
void packRows(const std::uint8_t* cells, int width, int height, int bit, bool inverted, Plane rows) {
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

// The columns of a width x height grid from its rows. Only the 64 x 64
// blocks that hold modules are transposed; `columns` must start out clear.
void transpose(ConstPlane rows, Plane columns, int width, int height) {
  const auto blocks = [](int modules) { return static_cast<std::size_t>(kPad + modules + 63) / 64; };
  std::array<std::uint64_t, 64> block;
  for (std::size_t rb = 0; rb < blocks(height); ++rb) {
    for (std::size_t cb = 0; cb < blocks(width); ++cb) {
      for (std::size_t i = 0; i < 64; ++i) block[i] = rows[rb * 64 + i].w[cb];
      transpose64(block);
      for (std::size_t i = 0; i < 64; ++i) columns[cb * 64 + i].w[rb] = block[i];
    }
  }
}

// K cleared planes of `Lines` lines each, one after another.
template <std::size_t K, std::size_t Lines>
class Planes {
 public:
  Planes() { std::fill(store_.begin(), store_.end(), Line{}); }
  Plane operator[](std::size_t k) { return {store_.data() + k * Lines, Lines}; }

 private:
  std::array<Line, K * Lines> store_;
};

// fn(planes) on planes of `Lines` lines, in a frame of its own: not inlined,
// so that the caller's frame does not grow to the largest of the sizes.
template <std::size_t K, std::size_t Lines, typename Fn>
__attribute__((noinline)) auto onPlanes(Fn& fn) {
  Planes<K, Lines> planes;
  return fn(planes);
}

// Calls fn with K planes just deep enough for a symbol of up to `modules`
// modules across: whole 64-line blocks (transpose reads them) past the
// padding on both sides. A small symbol's planes and the frames below them
// then take a few KiB of stack (each fresh page costs a fault), not the
// 28 KiB of the largest.
template <std::size_t K, typename Fn>
auto withPlanes(int modules, Fn fn) {
  switch ((modules + 2 * kPad + 63) / 64) {
    case 1: return onPlanes<K, 64>(fn);
    case 2: return onPlanes<K, 128>(fn);
    default: return onPlanes<K, kLineBits>(fn);
  }
}

}  // namespace

Penalty score(const Symbol& grid) {
  assert(grid.width <= kMaxModules && grid.height <= kMaxModules);
  return withPlanes<2>(std::max(grid.width, grid.height), [&](auto& planes) {
    const Plane rows = planes[0];
    const Plane columns = planes[1];
    packRows(grid.modules.data(), grid.width, grid.height, 0, false, rows);
    transpose(rows, columns, grid.width, grid.height);
    return scoreGrid(rows, columns, grid.width, grid.height);
  });
}

namespace {

// chooseMask on six cleared planes deep enough for the grid.
template <typename P>
int chooseMaskOn(const Grid& grid, Level level, P& planes) {
  const int n = grid.size;
  // The unmasked modules and the modules a mask may change.
  const Plane baseRows = planes[0];
  const Plane freeRows = planes[1];
  const Plane baseColumns = planes[2];
  const Plane freeColumns = planes[3];
  const Plane rows = planes[4];
  const Plane columns = planes[5];
  packRows(grid.cells.data(), n, n, 0, false, baseRows);  // Grid::kDark
  packRows(grid.cells.data(), n, n, 1, true, freeRows);   // not Grid::kFunction
  transpose(baseRows, baseColumns, n, n);
  transpose(freeRows, freeColumns, n, n);
  const auto positions = formatPositions(n);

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
    const int s = scoreGrid(rows, columns, n, n).total();
    if (mask == 0 || s < bestScore) {
      best = mask;
      bestScore = s;
    }
  }
  return best;
}

}  // namespace

int chooseMask(const Grid& grid, Level level) {
  const int n = grid.size;
  return withPlanes<6>(n, [&](auto& planes) { return chooseMaskOn(grid, level, planes); });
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
    for (int x = 0; x < n; ++x)
      cell[x] ^= static_cast<std::uint8_t>(row[static_cast<std::size_t>(x)] & ~(cell[x] >> 1));
  }
}

}  // namespace markforge::symbol::qr
