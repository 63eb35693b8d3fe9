#include "symbol/aztec/matrix.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "symbol/aztec/error_correction.hpp"

namespace markforge::symbol::aztec {
namespace {

// Reads the codeword stream bit by bit, first bit of each codeword first,
// after `pad` zero bits that fill the part of the layers no whole codeword
// takes.
class WordBits {
 public:
  WordBits(std::span<const std::uint16_t> words, int wordBits, int pad)
      : words_(words), wordBits_(wordBits), pad_(pad), shift_(wordBits - 1) {}
  bool next() {
    if (pad_ > 0) {
      --pad_;
      return false;
    }
    const bool dark = ((words_[index_] >> shift_) & 1u) != 0;
    if (shift_-- == 0) {
      shift_ = wordBits_ - 1;
      ++index_;
    }
    return dark;
  }

 private:
  std::span<const std::uint16_t> words_;
  int wordBits_;
  int pad_;
  int shift_;
  std::size_t index_ = 0;
};

// The finder (bullseye), the orientation marks at the corners of the mode
// message ring, and the mode message itself, running clockwise from the top
// left corner (ISO/IEC 24778).
void drawCore(Symbol& sym, bool compact, std::uint64_t message) {
  const int c = sym.width / 2;
  const int finder = compact ? 4 : 6;
  for (int y = c - finder; y <= c + finder; ++y) {
    for (int x = c - finder; x <= c + finder; ++x) {
      if (std::max(std::abs(x - c), std::abs(y - c)) % 2 == 0) sym.set(x, y, true);
    }
  }
  const int r = finder + 1;
  sym.set(c - r, c - r, true);
  sym.set(c - r + 1, c - r, true);
  sym.set(c - r, c - r + 1, true);
  sym.set(c + r, c - r, true);
  sym.set(c + r, c - r + 1, true);
  sym.set(c + r, c + r - 1, true);

  const int perSide = compact ? 7 : 10;
  const int total = modeMessageBits(compact);
  auto bit = [&](int i) { return ((message >> (total - 1 - i)) & 1u) != 0; };
  for (int i = 0; i < perSide; ++i) {
    // Offset along a side, left to right; full-range symbols skip the
    // centre line, which belongs to the reference grid.
    const int along = compact ? i - 3 : i - 5 + i / 5;
    sym.set(c + along, c - r, bit(i));                // top, left to right
    sym.set(c + r, c + along, bit(perSide + i));      // right, downwards
    sym.set(c - along, c + r, bit(2 * perSide + i));  // bottom, right to left
    sym.set(c - r, c - along, bit(3 * perSide + i));  // left, upwards
  }
}

// Full-range symbols: lines through the centre and every 16 modules out,
// across the whole symbol, dark on every second module counted from the
// centre.
void drawReferenceGrid(Symbol& sym) {
  const int c = sym.width / 2;
  for (int off = 0; off <= c; off += 16) {
    for (int k = c % 2; k < sym.width; k += 2) {
      sym.set(c - off, k, true);
      sym.set(c + off, k, true);
      sym.set(k, c - off, true);
      sym.set(k, c + off, true);
    }
  }
}

}  // namespace

Symbol drawSymbol(const SymbolSpec& spec, std::span<const std::uint16_t> words, std::uint64_t message) {
  const int edge = symbolEdge(spec.compact, spec.layers);
  Symbol sym(edge, edge);
  if (!spec.compact) drawReferenceGrid(sym);
  drawCore(sym, spec.compact, message);

  // Data layers are laid out on a grid without the reference lines; `at`
  // maps its coordinates onto the symbol, skipping the centre line and every
  // 16th line from it.
  const int base = spec.compact ? edge : 14 + 4 * spec.layers;
  std::array<int, 14 + 4 * kMaxLayers> at{};
  if (spec.compact) {
    for (int i = 0; i < base; ++i) at[static_cast<std::size_t>(i)] = i;
  } else {
    const int c = edge / 2;
    const int half = base / 2;
    for (int o = 0; o < half; ++o) {
      at[static_cast<std::size_t>(half - 1 - o)] = c - 1 - o - o / 15;
      at[static_cast<std::size_t>(half + o)] = c + 1 + o + o / 15;
    }
  }

  // Layer by layer from the outside in, each a ring of two-module dominoes:
  // down the left side, along the bottom, up the right side, back along the
  // top; the first bit of a domino on the outer line of the ring.
  const int capacity = layerCapacity(spec.compact, spec.layers);
  WordBits stream(words, spec.wordBits, capacity % spec.wordBits);
  auto place = [&](int bx, int by) {
    if (stream.next()) sym.set(at[static_cast<std::size_t>(bx)], at[static_cast<std::size_t>(by)], true);
  };
  for (int layer = 0; layer < spec.layers; ++layer) {
    const int run = 4 * (spec.layers - layer) + (spec.compact ? 9 : 12);
    const int lo = 2 * layer;
    const int hi = base - 1 - 2 * layer;
    for (int j = 0; j < run; ++j) {
      for (int k = 0; k < 2; ++k) place(lo + k, lo + j);
    }
    for (int j = 0; j < run; ++j) {
      for (int k = 0; k < 2; ++k) place(lo + j, hi - k);
    }
    for (int j = 0; j < run; ++j) {
      for (int k = 0; k < 2; ++k) place(hi - k, hi - j);
    }
    for (int j = 0; j < run; ++j) {
      for (int k = 0; k < 2; ++k) place(hi - j, lo + k);
    }
  }
  return sym;
}

}  // namespace markforge::symbol::aztec
