// Prefix codes for a block: code lengths from symbol frequencies (Huffman's
// construction, limited in length), and the canonical codes for the lengths.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "barcode/deflate_internal.hpp"

namespace markforge::barcode::deflate {

namespace {

// The used symbols among freq[0, n), each as its frequency above its
// number, into order; returns how many.
unsigned usedSymbols(const std::uint32_t* freq, unsigned n, std::uint64_t* order) {
  unsigned m = 0;
  forEachNonZero(freq, n, [&](unsigned s) { order[m++] = (std::uint64_t{freq[s]} << 16) | s; });
  return m;
}

}  // namespace

void buildCodeLengths(const std::uint32_t* freq, unsigned n, unsigned limit, std::uint8_t* lens) {
  constexpr unsigned kMax = 288;
  std::fill(lens, lens + n, std::uint8_t{0});

  // The used symbols by ascending frequency (ties by symbol).
  // order, inner, parent and innerDepth are written before they are read.
  std::array<std::uint64_t, kMax> order;
  const unsigned m = usedSymbols(freq, n, order.data());
  if (m < 2) {
    // One symbol alone still needs a one-bit code; give its neighbour the other.
    const unsigned used = m == 1 ? static_cast<unsigned>(order[0] & 0xFFFF) : 0;
    lens[used] = 1;
    lens[used == 0 ? 1 : used - 1] = 1;
    return;
  }
  std::sort(order.begin(), order.begin() + m);

  // Huffman's construction with two queues: the leaves in order, and the
  // inner nodes, which are made in order of nondecreasing weight.
  std::array<std::uint64_t, kMax> inner;
  std::array<std::uint16_t, 2 * kMax> parent;  // leaves 0..m−1, inner nodes m..2m−2
  unsigned nextLeaf = 0;
  unsigned nextInner = 0;
  const auto takeSmallest = [&](unsigned made) -> std::pair<unsigned, std::uint64_t> {
    if (nextLeaf < m && (nextInner >= made || (order[nextLeaf] >> 16) <= inner[nextInner])) {
      const unsigned leaf = nextLeaf++;
      return {leaf, order[leaf] >> 16};
    }
    const unsigned node = nextInner++;
    return {m + node, inner[node]};
  };
  for (unsigned k = 0; k + 1 < m; ++k) {
    const auto [a, wa] = takeSmallest(k);
    const auto [b, wb] = takeSmallest(k);
    inner[k] = wa + wb;
    parent[a] = parent[b] = static_cast<std::uint16_t>(k);
  }
  // Depths: the root is the last inner node; parents come after children.
  std::array<std::uint16_t, kMax> innerDepth;
  innerDepth[m - 2] = 0;
  for (unsigned k = m - 2; k-- > 0;) innerDepth[k] = static_cast<std::uint16_t>(innerDepth[parent[m + k]] + 1);
  // Codes longer than `limit` are cut to the limit as they are counted;
  // then the Kraft sum Σ 2^(limit − len) = 2^limit is restored by moving
  // codes one level down (from the deepest level above the limit, the
  // cheapest move) and, should that overshoot, back up from the deepest
  // level (least frequent symbols).
  std::array<unsigned, kMaxCodeBits + 1> count{};
  for (unsigned i = 0; i < m; ++i) ++count[std::min<unsigned>(innerDepth[parent[i]] + 1u, limit)];
  std::uint64_t kraft = 0;
  for (unsigned len = 1; len <= limit; ++len) kraft += std::uint64_t{count[len]} << (limit - len);
  const std::uint64_t full = std::uint64_t{1} << limit;
  while (kraft > full) {
    unsigned len = limit - 1;
    while (count[len] == 0) --len;
    --count[len];
    ++count[len + 1];
    kraft -= std::uint64_t{1} << (limit - len - 1);
  }
  while (kraft < full) {
    unsigned len = limit;
    while (count[len] == 0 || (std::uint64_t{1} << (limit - len)) > full - kraft) --len;
    --count[len];
    ++count[len - 1];
    kraft += std::uint64_t{1} << (limit - len);
  }

  // The least frequent symbols take the longest codes.
  unsigned i = 0;
  for (unsigned len = limit; len >= 1; --len) {
    for (unsigned c = count[len]; c > 0; --c) lens[order[i++] & 0xFFFF] = static_cast<std::uint8_t>(len);
  }
}

namespace {

// Byte → the byte with its bits in reverse order.
constexpr auto kReverse8 = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
    t[v] = static_cast<std::uint8_t>(r);
  }
  return t;
}();

}  // namespace

namespace {

// Calls f(s, code) for each used symbol with its canonical code,
// bit-reversed.
template <typename F>
void forEachCode(const std::uint8_t* lens, unsigned n, F f) {
  std::array<unsigned, kMaxCodeBits + 1> count{};
  forEachNonZero(lens, n, [&](unsigned s) { ++count[lens[s]]; });
  std::array<unsigned, kMaxCodeBits + 1> next{};
  unsigned code = 0;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  forEachNonZero(lens, n, [&](unsigned s) {
    const unsigned len = lens[s];
    const unsigned c = next[len]++;  // below 2^len
    const unsigned reversed16 = (unsigned{kReverse8[c & 0xFF]} << 8) | kReverse8[c >> 8];
    f(s, reversed16 >> (16 - len));
  });
}

}  // namespace

void buildCodes(const std::uint8_t* lens, unsigned n, std::uint16_t* codes) {
  forEachCode(lens, n, [&](unsigned s, unsigned code) { codes[s] = static_cast<std::uint16_t>(code); });
}

void packCodes(const std::uint8_t* lens, unsigned n, unsigned extraFrom, const std::uint8_t* extra,
               std::uint32_t* packed) {
  forEachCode(lens, n, [&](unsigned s, unsigned code) {
    packed[s] = packCode(code, lens[s], s >= extraFrom ? extra[s - extraFrom] : 0);
  });
}

}  // namespace markforge::barcode::deflate
