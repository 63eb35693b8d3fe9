#include "symbol/aztec/matrix.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "symbol/aztec/error_correction.hpp"

namespace markforge::symbol::aztec {
namespace {

// Reads the codeword stream two bits at a time, first bit of each codeword
// first, after `pad` zero bits that fill the part of the layers no whole
// codeword takes.
class WordBits {
 public:
  WordBits(std::span<const std::uint16_t> words, int wordBits, int pad)
      : next_(words.data()), wordBits_(wordBits), left_(pad) {}

  // The next two bits, the first one higher.
  unsigned take2() {
    if (left_ < 2) {
      pending_ = (pending_ << wordBits_) | *next_++;
      left_ += wordBits_;
    }
    left_ -= 2;
    return static_cast<unsigned>(pending_ >> left_) & 3u;
  }

 private:
  const std::uint16_t* next_;
  int wordBits_;
  std::uint32_t pending_ = 0;  // its low left_ bits are still to take
  int left_;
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
  // 16th line from it, and `rowStart` to the start of a row in the modules.
  const int base = spec.compact ? edge : 14 + 4 * spec.layers;
  std::array<std::size_t, 14 + 4 * kMaxLayers> at;
  if (spec.compact) {
    for (int i = 0; i < base; ++i) at[static_cast<std::size_t>(i)] = static_cast<std::size_t>(i);
  } else {
    const int c = edge / 2;
    const int half = base / 2;
    for (int o = 0; o < half; ++o) {
      at[static_cast<std::size_t>(half - 1 - o)] = static_cast<std::size_t>(c - 1 - o - o / 15);
      at[static_cast<std::size_t>(half + o)] = static_cast<std::size_t>(c + 1 + o + o / 15);
    }
  }
  std::array<std::size_t, 14 + 4 * kMaxLayers> rowStart;
  for (std::size_t i = 0; i < static_cast<std::size_t>(base); ++i) rowStart[i] = at[i] * static_cast<std::size_t>(edge);

  // Layer by layer from the outside in, each a ring of two-module dominoes:
  // down the left side, along the bottom, up the right side, back along the
  // top; the first bit of a domino on the outer line of the ring. The data
  // modules meet nothing drawn before them, so each is simply written.
  const int capacity = layerCapacity(spec.compact, spec.layers);
  WordBits stream(words, spec.wordBits, capacity % spec.wordBits);
  std::uint8_t* const m = sym.modules.data();
  const auto place = [&](std::size_t outer, std::size_t inner) {
    const unsigned bits = stream.take2();
    m[outer] = static_cast<std::uint8_t>(bits >> 1);
    m[inner] = static_cast<std::uint8_t>(bits & 1u);
  };
  for (int layer = 0; layer < spec.layers; ++layer) {
    const auto run = static_cast<std::size_t>(4 * (spec.layers - layer) + (spec.compact ? 9 : 12));
    const auto lo = static_cast<std::size_t>(2 * layer);
    const auto hi = static_cast<std::size_t>(base - 1 - 2 * layer);
    for (std::size_t j = 0; j < run; ++j) place(rowStart[lo + j] + at[lo], rowStart[lo + j] + at[lo + 1]);
    for (std::size_t j = 0; j < run; ++j) place(rowStart[hi] + at[lo + j], rowStart[hi - 1] + at[lo + j]);
    for (std::size_t j = 0; j < run; ++j) place(rowStart[hi - j] + at[hi], rowStart[hi - j] + at[hi - 1]);
    for (std::size_t j = 0; j < run; ++j) place(rowStart[lo] + at[hi - j], rowStart[lo + 1] + at[hi - j]);
  }
  return sym;
}

}  // namespace markforge::symbol::aztec
