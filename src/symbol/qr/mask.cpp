#include "symbol/qr/mask.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "symbol/qr/matrix.hpp"

namespace markforge::symbol::qr {

namespace {

// The penalty rules look at whole rows and columns, so each row is a bit line
// (lines.hpp): the rules along a row are evaluated for all its positions at
// once with shifts and masks, the rules down the columns for all columns at
// once on the lines of consecutive rows.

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

template <std::size_t W>
bool any(const Bits<W>& a) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < W; ++i) v |= a.w[i];
  return v != 0;
}

// How the scorer counts set bits. std::popcount becomes a library call
// unless the build targets a CPU with a population-count instruction, so
// the mask choice asks the CPU once and counts with the instruction where
// it has one (on x86 in functions built for it), in registers otherwise.
struct CountByInstruction {
  int operator()(std::uint64_t v) const { return std::popcount(v); }
};
struct CountInRegisters {
  int operator()(std::uint64_t v) const {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((v * 0x0101010101010101ull) >> 56);
  }
};

template <std::size_t W, typename Count>
int count(const Bits<W>& a, Count bits) {
  int n = 0;
  for (std::size_t i = 0; i < W; ++i) n += bits(a.w[i]);
  return n;
}

// The start positions at which a window of `width` modules lies wholly
// inside a line of n modules.
template <std::size_t W>
constexpr Bits<W> windowStarts(int n, int width) {
  return bitRange<W>(kPad, kPad + n - width + 1);
}

// Mask patterns as lines: kRowPatterns[m][i % 12] is mask m over row i.
// Every mask repeats after 12 rows (mask 4 after 4, the others after 6).
using PatternTable = std::array<std::array<Line, 12>, 8>;

constexpr PatternTable makePatterns() {
  PatternTable t{};
  for (int m = 0; m < 8; ++m) {
    for (int r = 0; r < 12; ++r) {
      for (int k = 0; k < kMaxModules; ++k) {
        if (maskBit(m, r, k)) {
          t[static_cast<std::size_t>(m)][static_cast<std::size_t>(r)].set(kPad + k);
        }
      }
    }
  }
  return t;
}

constexpr PatternTable kRowPatterns = makePatterns();

// Rules 1 and 3 over one line. `windows5` marks the starts of five-module
// windows inside the line. Returns the positions j whose module is like
// module j + 1.
template <std::size_t W, typename Count>
Bits<W> scoreLine(const Bits<W>& x, const Bits<W>& windows5, Penalty& p, Count bits) {
  const Bits<W> same = ~(x ^ ahead(x, 1));

  // Rule 1: a run of L >= 5 like modules holds L - 4 five-module windows of
  // one colour and scores 3 + (L - 5) = (L - 4) + 2.
  const Bits<W> same2 = same & ahead(same, 1);
  const Bits<W> alike = same2 & ahead(same2, 2) & windows5;
  if (any(alike)) p.runs += count(alike, bits) + 2 * count(alike & ~behind(alike, 1), bits);

  // Rule 3: dark, light, three dark, light, dark from position j, each run
  // exact, with four light modules before it or after it; each side counts.
  const Bits<W> darkLight = x & ~ahead(x, 1);
  const Bits<W> core = darkLight & ahead(darkLight, 4) & ahead(x, 2) & ahead(x, 3) & ahead(x, 6);
  if (!any(core)) return same;
  const Bits<W> lightBefore = ~behind(x, 1);
  const Bits<W> lightAfter = ~ahead(x, 7);
  const Bits<W> light4 = ~(x | ahead(x, 1) | ahead(x, 2) | ahead(x, 3));  // four light modules from position j
  const Bits<W> before = core & lightAfter & behind(light4, 4);
  const Bits<W> after = core & lightBefore & ahead(light4, 7);
  p.finders += 40 * (count(before, bits) + count(after, bits));
  return same;
}

// Rules 1 and 3 down every column at once: in the lines here bit kPad + x
// stands for column x. `rows` has light rows before the first and after the
// last (kPad of each).
template <std::size_t W, typename Count>
void scoreColumns(const Bits<W>* rows, int width, int height, Penalty& p, Count bits) {
  const Bits<W> columns = bitRange<W>(kPad, kPad + width);
  Bits<W> above{};  // the columns with five alike from the row above
  for (int y = 0; y + 5 <= height; ++y) {
    const Bits<W>* r = rows + y;
    const Bits<W> alike = ~((r[0] ^ r[1]) | (r[1] ^ r[2]) | (r[2] ^ r[3]) | (r[3] ^ r[4])) & columns;
    p.runs += count(alike, bits) + 2 * count(alike & ~above, bits);
    above = alike;
  }
  for (int y = 0; y + 7 <= height; ++y) {
    const Bits<W>* r = rows + y;
    const Bits<W> core = r[0] & ~r[1] & r[2] & r[3] & r[4] & ~r[5] & r[6];
    if (!any(core)) continue;
    const Bits<W> before = core & ~r[7] & ~(r[-4] | r[-3] | r[-2] | r[-1]);
    const Bits<W> after = core & ~r[-1] & ~(r[7] | r[8] | r[9] | r[10]);
    p.finders += 40 * (count(before, bits) + count(after, bits));
  }
}

// All four rules over a width x height grid, row y in rows[y]; `rows` has
// kPad light rows before the first and after the last.
template <std::size_t W, typename Count>
Penalty scoreRows(const Bits<W>* rows, int width, int height, Count bits) {
  Penalty p;
  const Bits<W> rowWindows = windowStarts<W>(width, 5);
  const Bits<W> rowPairs = windowStarts<W>(width, 2);
  int dark = 0;
  for (int y = 0; y < height; ++y) {
    const Bits<W>& row = rows[y];
    const Bits<W> same = scoreLine(row, rowWindows, p, bits);
    dark += count(row, bits);
    if (y + 1 == height) break;
    // Rule 2: like the module below, like the right neighbour, and the right
    // neighbour like the module below it.
    const Bits<W> vertical = ~(row ^ rows[y + 1]);
    const Bits<W> blocks = vertical & ahead(vertical, 1) & same & rowPairs;
    if (any(blocks)) p.blocks += 3 * count(blocks, bits);
  }
  scoreColumns(rows, width, height, p, bits);

  // Rule 4: k = floor(|dark share - 50 %| / 5 %) in whole numbers.
  const int total = width * height;
  if (total > 0) p.balance = 10 * (std::abs(20 * dark - 10 * total) / total);
  return p;
}

// The rows of a grid of up to kMaxModules, with kPad light rows before the
// first and after the last; only the rows a grid uses are set.
template <std::size_t W>
class PaddedRows {
 public:
  explicit PaddedRows(int height) {
    for (int k = 0; k < kPad; ++k) {
      lines_[static_cast<std::size_t>(k)] = Bits<W>{};
      lines_[static_cast<std::size_t>(kPad + height + k)] = Bits<W>{};
    }
  }
  Bits<W>& operator[](std::size_t y) { return lines_[kPad + y]; }
  const Bits<W>* data() const { return lines_.data() + kPad; }

 private:
  std::array<Bits<W>, kMaxModules + 2 * kPad> lines_;
};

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

// The rows of a symbol's modules as lines.
template <std::size_t W>
void packRows(const Symbol& grid, PaddedRows<W>& rows) {
  for (int y = 0; y < grid.height; ++y) {
    const std::uint8_t* row = grid.modules.data() + static_cast<std::ptrdiff_t>(y) * grid.width;
    Bits<W>& line = rows[static_cast<std::size_t>(y)];
    line = Bits<W>{};
    int x = 0;
    for (; x + 8 <= grid.width; x += 8) line.orBits(kPad + x, gatherLowBits(loadCells(row + x)), 8);
    if (x < grid.width) {
      std::array<std::uint8_t, 8> tail{};
      std::memcpy(tail.data(), row + x, static_cast<std::size_t>(grid.width - x));
      line.orBits(kPad + x, gatherLowBits(loadCells(tail.data())), grid.width - x);
    }
  }
}

template <std::size_t W>
__attribute__((noinline)) Penalty scoreSymbol(const Symbol& grid) {
  PaddedRows<W> rows(grid.height);
  packRows(grid, rows);
  return scoreRows<W>(rows.data(), grid.width, grid.height, CountInRegisters{});
}

// Each masked grid is scored from its rows, made from the unmasked grid's.
template <std::size_t W, typename Count>
MaskPenalties penaltiesOn(const Grid& grid, Level level, Count bits) {
  const int n = grid.size;
  const auto lines = static_cast<std::size_t>(n);
  PaddedRows<W> rows(n);
  const auto positions = formatPositions(n);

  MaskPenalties penalties;
  for (std::size_t mask = 0; mask < 8; ++mask) {
    const auto& pattern = kRowPatterns[mask];
    for (std::size_t i = 0, r = 0; i < lines; ++i, r = r == 11 ? 0 : r + 1) {
      rows[i] = low<W>(grid.rows[i].dark) ^ (low<W>(pattern[r]) & low<W>(grid.rows[i].free));
    }
    // The format information is reserved light in the grid; it depends on
    // the mask and takes part in the score.
    for (unsigned format = formatBits(level, static_cast<int>(mask)); format != 0; format &= format - 1) {
      const auto i = static_cast<std::size_t>(std::countr_zero(format));
      for (const auto& copy : positions) rows[copy[i].y].set(kPad + copy[i].x);
    }
    penalties[mask] = scoreRows<W>(rows.data(), n, n, bits);
  }
  return penalties;
}

// penaltiesOn for each line length in a frame of its own, so that a small
// symbol's planes take a few KiB of stack (each fresh page costs a fault),
// not the largest's.
using PenaltiesFn = MaskPenalties (*)(const Grid&, Level);
using PenaltiesByWords = std::array<PenaltiesFn, 3>;

template <std::size_t W>
__attribute__((noinline)) MaskPenalties penaltiesInRegisters(const Grid& grid, Level level) {
  return penaltiesOn<W>(grid, level, CountInRegisters{});
}
constexpr PenaltiesByWords kInRegisters = {penaltiesInRegisters<1>, penaltiesInRegisters<2>, penaltiesInRegisters<3>};

// On x86 built for CPUs with the POPCNT instruction, everything it calls
// inlined; elsewhere std::popcount is the CPU's own count.
template <std::size_t W>
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("popcnt"), flatten))
#endif
__attribute__((noinline)) MaskPenalties
penaltiesByInstruction(const Grid& grid, Level level) {
  return penaltiesOn<W>(grid, level, CountByInstruction{});
}
constexpr PenaltiesByWords kByInstruction = {penaltiesByInstruction<1>, penaltiesByInstruction<2>,
                                             penaltiesByInstruction<3>};

bool cpuCountsBits() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_POPCNT) != 0;
#else
  return true;
#endif
}

const PenaltiesByWords& penaltiesForThisCpu() {
  static const PenaltiesByWords* const chosen = cpuCountsBits() ? &kByInstruction : &kInRegisters;
  return *chosen;
}

MaskPenalties penaltiesWith(const PenaltiesByWords& byWords, const Grid& grid, Level level) {
  return byWords[static_cast<std::size_t>(lineWords(grid.size) - 1)](grid, level);
}

}  // namespace

Penalty score(const Symbol& grid) {
  assert(grid.width <= kMaxModules && grid.height <= kMaxModules);
  switch (lineWords(std::max(grid.width, grid.height))) {
    case 1: return scoreSymbol<1>(grid);
    case 2: return scoreSymbol<2>(grid);
    default: return scoreSymbol<3>(grid);
  }
}

MaskPenalties maskPenalties(const Grid& grid, Level level) { return penaltiesWith(penaltiesForThisCpu(), grid, level); }

MaskPenalties maskPenaltiesCountingInRegisters(const Grid& grid, Level level) {
  return penaltiesWith(kInRegisters, grid, level);
}

int chooseMask(const Grid& grid, Level level) {
  const MaskPenalties penalties = maskPenalties(grid, level);
  int best = 0;
  for (int mask = 1; mask < 8; ++mask) {
    if (penalties[static_cast<std::size_t>(mask)].total() < penalties[static_cast<std::size_t>(best)].total())
      best = mask;
  }
  return best;
}

void applyMask(Grid& grid, int mask) {
  assert(mask >= 0 && mask <= 7);
  const auto& pattern = kRowPatterns[static_cast<std::size_t>(mask)];
  for (std::size_t y = 0, r = 0; y < static_cast<std::size_t>(grid.size); ++y, r = r == 11 ? 0 : r + 1) {
    Grid::Row& row = grid.rows[y];
    row.dark = row.dark ^ (pattern[r] & row.free);
  }
}

}  // namespace markforge::symbol::qr
