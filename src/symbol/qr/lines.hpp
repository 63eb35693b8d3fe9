// The rows of a QR Code symbol as bit lines, the form in which the matrix is
// built, masked and scored: module k of a line sits at bit kPad + k of up to
// three 64-bit words, and every bit before or after the modules is light,
// which is how the penalty rules see the area outside the symbol. Rule 3
// looks four modules past either end of a line; the pad is odd so that the
// two columns of a codeword placement pair (the right-hand one even, past
// the timing column) share a word.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace markforge::symbol::qr {

inline constexpr int kPad = 5;
inline constexpr int kMaxModules = 177;
inline constexpr int kLineBits = 192;
static_assert(kPad + kMaxModules <= kLineBits);

// The words a line of `modules` modules needs: symbols up to version 10 (57
// modules) fit one 64-bit word and up to version 26 (121) two, so the mask
// choice runs on as few words as the symbol needs.
constexpr int lineWords(int modules) { return (kPad + modules + 63) / 64; }

template <std::size_t W>
struct Bits {
  // Not cleared by default: the lines of a plane are cleared only as far as
  // a symbol uses them.
  std::array<std::uint64_t, W> w;

  constexpr void set(int bit) { w[static_cast<std::size_t>(bit >> 6)] |= std::uint64_t{1} << (bit & 63); }
  // The `width` bits from bit `bit` upwards as the low bits of a word;
  // 1 <= width <= 57, bit + width <= 64 W.
  constexpr std::uint64_t get(int bit, int width) const {
    const auto word = static_cast<std::size_t>(bit >> 6);
    const int shift = bit & 63;
    std::uint64_t v = w[word] >> shift;
    if (shift + width > 64) v |= w[word + 1] << (64 - shift);
    return v & ((std::uint64_t{1} << width) - 1);
  }
  // Ors `value` (below 2^width) in from bit `bit` upwards; the same limits.
  constexpr void orBits(int bit, std::uint64_t value, int width) {
    const auto word = static_cast<std::size_t>(bit >> 6);
    const int shift = bit & 63;
    w[word] |= value << shift;
    if (shift + width > 64) w[word + 1] |= value >> (64 - shift);
  }
};

using Line = Bits<kLineBits / 64>;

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

// The first W words of a line; the words left out must be clear.
template <std::size_t W, std::size_t V>
constexpr Bits<W> low(const Bits<V>& a) {
  static_assert(W <= V);
  Bits<W> r;
  for (std::size_t i = 0; i < W; ++i) r.w[i] = a.w[i];
  return r;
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

}  // namespace markforge::symbol::qr
