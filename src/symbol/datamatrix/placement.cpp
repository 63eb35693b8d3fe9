#include "symbol/datamatrix/placement.hpp"

#include <algorithm>
#include <array>
#include <cassert>

namespace markforge::symbol::datamatrix {

namespace {

// Places codewords in an n x n mapping matrix following the reference
// algorithm of ISO/IEC 16022, Annex F. Bits are numbered 1 (most
// significant) to 8 as there.
class Placer {
 public:
  Placer(std::span<const std::uint8_t> codewords, int n)
      : codewords_(codewords), n_(n), cells_(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0) {}

  std::vector<std::uint8_t> run() && {
    int row = 4;
    int col = 0;
    do {
      // The corner shapes, each at most once, where a sweep would leave the
      // matrix at a corner. Of the square sizes, mapping sizes 12, 20, 28,
      // 36, 44, 108 and 132 use corner 1 and 14 and 22 corner 2; corners 3
      // and 4 serve the rectangular sizes, kept so the sweep stays the
      // standard's whole algorithm.
      if (row == n_ && col == 0) corner(kCorner1);
      if (row == n_ - 2 && col == 0 && n_ % 4 != 0) corner(kCorner2);
      if (row == n_ - 2 && col == 0 && n_ % 8 == 4) corner(kCorner3);
      if (row == n_ + 4 && col == 2 && n_ % 8 == 0) corner(kCorner4);
      // Sweep up and to the right ...
      do {
        if (row < n_ && col >= 0 && !placed(row, col)) utah(row, col);
        row -= 2;
        col += 2;
      } while (row >= 0 && col < n_);
      row += 1;
      col += 3;
      // ... then down and to the left.
      do {
        if (row >= 0 && col < n_ && !placed(row, col)) utah(row, col);
        row += 2;
        col -= 2;
      } while (row < n_ && col >= 0);
      row += 3;
      col += 1;
    } while (row < n_ || col < n_);
    assert(next_ == codewords_.size());

    // Sizes whose matrix is not filled keep a fixed pattern in the last 2 x 2.
    if (!placed(n_ - 1, n_ - 1)) {
      set(n_ - 2, n_ - 2, true);
      set(n_ - 2, n_ - 1, false);
      set(n_ - 1, n_ - 2, false);
      set(n_ - 1, n_ - 1, true);
    }
    for (auto& c : cells_) c &= kDark;
    return std::move(cells_);
  }

 private:
  static constexpr std::uint8_t kDark = 1;
  static constexpr std::uint8_t kPlaced = 2;

  std::uint8_t& cell(int row, int col) {
    return cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(n_) + static_cast<std::size_t>(col)];
  }
  bool placed(int row, int col) { return (cell(row, col) & kPlaced) != 0; }
  void set(int row, int col, bool dark) { cell(row, col) = static_cast<std::uint8_t>(kPlaced | (dark ? kDark : 0)); }

  // Bit 1..8 of the current codeword at (row, col); positions beyond the top
  // or left edge wrap to the opposite edge, shifted as the standard says.
  void module(int row, int col, int bit) {
    if (row < 0) {
      row += n_;
      col += 4 - ((n_ + 4) % 8);
    }
    if (col < 0) {
      col += n_;
      row += 4 - ((n_ + 4) % 8);
    }
    set(row, col, ((codewords_[next_] >> (8 - bit)) & 1u) != 0);
  }

  // A codeword's eight modules, bit 1 first, as (row, column) pairs; in the
  // corner shapes a negative coordinate counts back from n.
  using Shape = std::array<std::array<int, 2>, 8>;

  // The regular shape: the eight modules up and to the left of (row, col),
  // which takes bit 8.
  static constexpr Shape kUtah = {{{-2, -2}, {-2, -1}, {-1, -2}, {-1, -1}, {-1, 0}, {0, -2}, {0, -1}, {0, 0}}};
  static constexpr Shape kCorner1 = {{{-1, 0}, {-1, 1}, {-1, 2}, {0, -2}, {0, -1}, {1, -1}, {2, -1}, {3, -1}}};
  static constexpr Shape kCorner2 = {{{-3, 0}, {-2, 0}, {-1, 0}, {0, -4}, {0, -3}, {0, -2}, {0, -1}, {1, -1}}};
  static constexpr Shape kCorner3 = {{{-3, 0}, {-2, 0}, {-1, 0}, {0, -2}, {0, -1}, {1, -1}, {2, -1}, {3, -1}}};
  static constexpr Shape kCorner4 = {{{-1, 0}, {-1, -1}, {0, -3}, {0, -2}, {0, -1}, {1, -3}, {1, -2}, {1, -1}}};

  void utah(int row, int col) {
    if (row >= 2 && col >= 2) {
      // Wholly inside the matrix: no module wraps, and the eight cells lie
      // at fixed offsets from the one taking bit 8.
      std::uint8_t* at = &cell(row, col);
      const unsigned word = codewords_[next_];
      for (int bit = 1; bit <= 8; ++bit) {
        const auto& [dr, dc] = kUtah[static_cast<std::size_t>(bit - 1)];
        at[dr * n_ + dc] = static_cast<std::uint8_t>(kPlaced | ((word >> (8 - bit)) & kDark));
      }
    } else {
      for (int bit = 1; bit <= 8; ++bit) {
        const auto& [dr, dc] = kUtah[static_cast<std::size_t>(bit - 1)];
        module(row + dr, col + dc, bit);
      }
    }
    ++next_;
  }

  // At most once per symbol, so kept out of line: inlined into run(), g++ 12
  // at -O3 follows a path with a negative row that cannot occur and warns
  // (-Wstringop-overflow).
  __attribute__((noinline)) void corner(const Shape& shape) {
    for (int bit = 1; bit <= 8; ++bit) {
      const auto& [r, c] = shape[static_cast<std::size_t>(bit - 1)];
      module(r < 0 ? n_ + r : r, c < 0 ? n_ + c : c, bit);
    }
    ++next_;
  }

  std::span<const std::uint8_t> codewords_;
  int n_;
  std::vector<std::uint8_t> cells_;
  std::size_t next_ = 0;  // the codeword being placed
};

}  // namespace

std::vector<std::uint8_t> placeModules(std::span<const std::uint8_t> codewords, int n) {
  assert(codewords.size() == static_cast<std::size_t>(n) * static_cast<std::size_t>(n) / 8);
  return Placer(codewords, n).run();
}

Symbol buildSymbol(std::span<const std::uint8_t> mapping, const SizeSpec& size, std::string content) {
  const int n = size.size;
  const int region = size.regionSize;
  const int cell = region + 2;  // a region with its border
  const int m = size.mappingSize;
  assert(n % cell == 0);  // square symbols are whole regions
  Symbol s(n, n);
  std::uint8_t* out = s.modules.data();
  // Row by row with the position inside the region (lx, ly) counted along,
  // and the mapping read in order: a row's interior modules take the
  // mapping row's modules one after another.
  for (int y = 0, ly = 0, mappingRow = -1; y < n; ++y, out += n) {
    if (ly == cell - 1) {
      std::fill(out, out + n, std::uint8_t{1});  // the solid bottom edge
    } else if (ly == 0) {
      // Top edge, dark from the left (where the left edge is dark too).
      for (int x = 0, lx = 0; x < n; ++x, lx = lx + 1 == cell ? 0 : lx + 1) out[x] = lx % 2 == 0 ? 1 : 0;
    } else {
      const std::uint8_t* from = mapping.data() + static_cast<std::size_t>(mappingRow) * static_cast<std::size_t>(m);
      const std::uint8_t right = ly % 2 == 1 ? 1 : 0;  // right edge, light at the top
      for (int x = 0; x < n; x += cell) {
        out[x] = 1;  // the solid left edge
        for (int lx = 1; lx < cell - 1; ++lx) out[x + lx] = *from++ != 0 ? 1 : 0;
        out[x + cell - 1] = right;
      }
    }
    if (++ly == cell) ly = 0;
    if (ly != 0 && ly != cell - 1) ++mappingRow;
  }
  s.content = std::move(content);
  return s;
}

}  // namespace markforge::symbol::datamatrix
