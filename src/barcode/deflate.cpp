#include "barcode/deflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "barcode/png.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#define MARKFORGE_DEFLATE_SSE2 1
#endif

namespace markforge::barcode {

namespace {

// ---- the format (RFC 1951) ----

constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 258;
constexpr std::size_t kWindow = 32768;

constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kFirstLengthCode = 257;
constexpr unsigned kLitLenCodes = 286;  // 286 and 287 exist only in the fixed code
constexpr unsigned kDistCodes = 30;
constexpr unsigned kCodeLenCodes = 19;
constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kMaxCodeLenBits = 7;
constexpr std::size_t kMaxStoredPiece = 65535;

// RFC 1951, 3.2.5: first length and extra bits of length codes 257..285, and
// of distance codes 0..29.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                     33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// RFC 1951, 3.2.7: the order in which the code-length code's lengths are sent.
constexpr std::array<std::uint8_t, kCodeLenCodes> kCodeLenOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};

// Length 3..258 → its length code minus 257. Length 258 has a code of its
// own (285); code 284 covers 227..257.
constexpr auto kLengthSlot = [] {
  std::array<std::uint8_t, kMaxMatch + 1> t{};
  for (std::size_t s = 0; s < kLengthBase.size(); ++s) {
    for (std::size_t len = kLengthBase[s]; len < kLengthBase[s] + (std::size_t{1} << kLengthExtra[s]) && len < kMaxMatch; ++len) {
      t[len] = static_cast<std::uint8_t>(s);
    }
  }
  t[kMaxMatch] = 28;
  return t;
}();

// Distance → its code: distances up to 256 directly, larger ones by
// (distance − 1) / 128, since every code from 16 on spans whole multiples of 128.
constexpr auto kDistSlotNear = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t s = 0; s < 16; ++s) {
    for (std::size_t d = kDistBase[s]; d < kDistBase[s] + (std::size_t{1} << kDistExtra[s]); ++d) t[d - 1] = static_cast<std::uint8_t>(s);
  }
  return t;
}();
constexpr auto kDistSlotFar = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t s = 16; s < kDistCodes; ++s) {
    for (std::size_t d = kDistBase[s]; d < kDistBase[s] + (std::size_t{1} << kDistExtra[s]); d += 128) t[(d - 1) >> 7] = static_cast<std::uint8_t>(s);
  }
  return t;
}();

inline unsigned distSlot(std::size_t dist) { return dist <= 256 ? kDistSlotNear[dist - 1] : kDistSlotFar[(dist - 1) >> 7]; }

// The fixed Huffman code's lengths (RFC 1951, 3.2.6).
constexpr auto kFixedLitLenBits = [] {
  std::array<std::uint8_t, 288> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return t;
}();
constexpr unsigned kFixedDistBits = 5;

// ---- prefix codes ----

}  // namespace

void detail::buildCodeLengths(const std::uint32_t* freq, unsigned n, unsigned limit, std::uint8_t* lens) {
  constexpr unsigned kMax = 288;
  std::fill(lens, lens + n, std::uint8_t{0});

  // The used symbols by ascending frequency (ties by symbol).
  // order, inner, parent and innerDepth are written before they are read.
  std::array<std::uint64_t, kMax> order;
  unsigned m = 0;
  for (unsigned s = 0; s < n; ++s) {
    if (freq[s] > 0) order[m++] = (std::uint64_t{freq[s]} << 16) | s;
  }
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
  std::array<unsigned, kMax + 1> count{};
  for (unsigned i = 0; i < m; ++i) ++count[innerDepth[parent[i]] + 1];

  // Longer than `limit`: cut to the limit, then restore the Kraft sum
  // Σ 2^(limit − len) = 2^limit by moving codes one level down (from the
  // deepest level above the limit, the cheapest move) and, should that
  // overshoot, back up from the deepest level (least frequent symbols).
  std::uint64_t kraft = 0;
  for (unsigned len = limit + 1; len < m; ++len) {
    count[limit] += count[len];
    count[len] = 0;
  }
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

using detail::buildCodeLengths;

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

// Canonical codes for the lengths (RFC 1951, 3.2.2), bit-reversed for
// writing least significant bit first.
void buildCodes(const std::uint8_t* lens, unsigned n, std::uint16_t* codes) {
  std::array<unsigned, kMaxCodeBits + 1> count{};
  for (unsigned s = 0; s < n; ++s) ++count[lens[s]];
  count[0] = 0;
  std::array<unsigned, kMaxCodeBits + 1> next{};
  unsigned code = 0;
  for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (unsigned s = 0; s < n; ++s) {
    const unsigned len = lens[s];
    if (len == 0) continue;
    const unsigned c = next[len]++;  // below 2^len
    const unsigned reversed16 = (unsigned{kReverse8[c & 0xFF]} << 8) | kReverse8[c >> 8];
    codes[s] = static_cast<std::uint16_t>(reversed16 >> (16 - len));
  }
}

// ---- output ----

// Bits least significant first into a growing byte buffer, four bytes at a
// time; complete bytes are handed to the sink in pieces.
class BitWriter {
 public:
  // Room for at least n more bytes (and the four-byte stores).
  void ensure(std::size_t n) {
    if (buf_.size() - pos_ < n + 8) buf_.resize(std::max(2 * buf_.size(), pos_ + n + 8));
  }
  // n ≤ 32 bits of v (the bits above n are zero).
  void put(std::uint64_t v, unsigned n) {
    bits_ |= v << count_;
    count_ += n;
    if (count_ >= 32) {
      store32(static_cast<std::uint32_t>(bits_));
      bits_ >>= 32;
      count_ -= 32;
    }
  }
  // Pads with zero bits to a byte boundary and writes what is pending.
  void alignToByte() {
    while (count_ > 0) {
      buf_[pos_++] = static_cast<std::uint8_t>(bits_);
      bits_ >>= 8;
      count_ = count_ > 8 ? count_ - 8 : 0;
    }
  }
  void putBytes(const std::uint8_t* p, std::size_t n) {  // after alignToByte
    std::memcpy(buf_.data() + pos_, p, n);
    pos_ += n;
  }
  unsigned pendingBits() const { return count_; }
  // Hands every whole piece of the bytes written so far to the sink, and
  // with `all` the rest too.
  void drain(ByteSink& sink, bool all) {
    std::size_t done = 0;
    while (pos_ - done >= ZlibStream::kPiece) {
      sink.write(buf_.data() + done, ZlibStream::kPiece);
      done += ZlibStream::kPiece;
    }
    if (all && pos_ > done) {
      sink.write(buf_.data() + done, pos_ - done);
      done = pos_;
    }
    if (done > 0) {
      std::memmove(buf_.data(), buf_.data() + done, pos_ - done);
      pos_ -= done;
    }
  }

 private:
  void store32(std::uint32_t v) {
    std::uint8_t* out = buf_.data() + pos_;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, &v, 4);
    } else {
      for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    pos_ += 4;
  }

  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

// ---- Adler-32 (RFC 1950) ----

constexpr std::uint32_t kAdlerBase = 65521;

// The checksum of A followed by B from those of A and B and B's length.
std::uint32_t adlerCombine(std::uint32_t a, std::uint32_t b, std::uint64_t lenB) {
  const std::uint64_t rem = lenB % kAdlerBase;
  const std::uint64_t a1 = a & 0xFFFF, b1 = a >> 16, a2 = b & 0xFFFF, b2 = b >> 16;
  const std::uint64_t s1 = (a1 + a2 + kAdlerBase - 1) % kAdlerBase;
  const std::uint64_t s2 = (b1 + b2 + rem * a1 + kAdlerBase - rem) % kAdlerBase;
  return static_cast<std::uint32_t>((s2 << 16) | s1);
}

// The checksum of `count` copies of an n-byte row whose own checksum is
// `rowAdler`, by doubling.
std::uint32_t adlerOfCopies(std::uint32_t rowAdler, std::size_t n, std::uint64_t count) {
  std::uint32_t result = 1;  // of the empty string
  std::uint32_t power = rowAdler;  // of 2^k copies
  std::uint64_t powerLen = n;
  while (count > 0) {
    if (count & 1) result = adlerCombine(result, power, powerLen);
    count >>= 1;
    if (count > 0) {
      power = adlerCombine(power, power, powerLen);
      powerLen *= 2;
    }
  }
  return result;
}

// ---- matching ----

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// How many bytes from a equal those from b, up to max; b may overlap a.
inline std::size_t matchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t max) {
  std::size_t len = 0;
#if MARKFORGE_DEFLATE_SSE2
  while (len + 16 <= max) {
    const __m128i eq = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + len)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + len)));
    const unsigned differ = static_cast<unsigned>(_mm_movemask_epi8(eq)) ^ 0xFFFFu;
    if (differ != 0) return len + static_cast<std::size_t>(std::countr_zero(differ));
    len += 16;
  }
#endif
  while (len + 8 <= max) {
    const std::uint64_t diff = load64(a + len) ^ load64(b + len);
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return len + static_cast<std::size_t>(std::countr_zero(diff) >> 3);
      } else {
        return len + static_cast<std::size_t>(std::countl_zero(diff) >> 3);
      }
    }
    len += 8;
  }
  while (len < max && a[len] == b[len]) ++len;
  return len;
}

// matchLength for stretches that may be long (whole runs and rows): 64 bytes
// a step while they are equal.
inline std::size_t equalSpan(const std::uint8_t* a, const std::uint8_t* b, std::size_t max) {
  std::size_t len = 0;
#if MARKFORGE_DEFLATE_SSE2
  const auto eq16 = [&](std::size_t at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
  };
  while (len + 64 <= max) {
    const __m128i all = _mm_and_si128(_mm_and_si128(eq16(len), eq16(len + 16)), _mm_and_si128(eq16(len + 32), eq16(len + 48)));
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
    len += 64;
  }
#endif
  return len + matchLength(a + len, b + len, max - len);
}

// The matcher's effort, chosen on barcode rows (bench/deflate_bench.cpp):
// 2048 hash buckets of the last four positions each (16 KiB), the positions
// inside matches of up to 16 bytes entered too, the search ended by a match
// of 64 bytes, and one step of lazy evaluation for matches under 8 bytes.
// Deeper searches gained 1–3% in size on dense symbols for up to half the
// speed on PDF417.
constexpr unsigned kHashBits = 11;
constexpr unsigned kWays = 4;
constexpr std::size_t kInsertLimit = 16;
constexpr std::size_t kNiceLength = 64;
constexpr std::size_t kLazyBelow = 8;
// Symbols per block: a block of literals stores in about 8 KiB, and the
// buffer stays 32 KiB.
constexpr std::size_t kBlockSymbols = 8192;
// A three-byte match farther back than this costs more than three literals.
constexpr std::size_t kFarThree = 4096;

inline std::uint32_t hash4(const std::uint8_t* p) { return (load32(p) * 0x9E3779B1u) >> (32 - kHashBits); }

// A symbol: a literal (byte << 16) or a match ((length << 16) | distance).
using Symbol = std::uint32_t;

// The buffer of recent input: the 32 KiB window, the bytes of the block
// being gathered while it may still be stored (up to kStoredKeep), the
// look-ahead, and room to append.
// With the tables the compressor stays under malloc's 128 KiB threshold for
// mapping a block of its own: a small image then takes no mmap, no munmap
// and fewer fresh pages.
constexpr std::size_t kBufferSize = std::size_t{64} << 10;
constexpr std::size_t kStoredKeep = std::size_t{16} << 10;
// Positions are parsed only this far from the end of the input given so
// far, so that every match can reach its full length.
constexpr std::size_t kLookahead = 2 * kMaxMatch + 8;

}  // namespace

// Input positions count from the stream's start; the buffer holds
// [base_, end_) of them.
class Compressor {
 public:
  Compressor(std::size_t stride, ByteSink& sink)
      : stride_(stride),
        stride1_(stride >= 2 && stride <= kWindow ? stride : 0),
        stride2_(stride1_ != 0 && 2 * stride <= kWindow ? 2 * stride : 0),
        sink_(sink) {
    out_.ensure(16);
    out_.put(0x78, 8);  // deflate, 32 KiB window
    out_.put(0x9C, 8);  // default level; the header's check bits make 0x789C a multiple of 31
  }

  void append(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    adler_ = libdeflate_adler32(adler_, data, n);
    appendBytes(data, n);
  }
  void appendCopies(const std::uint8_t* row, std::uint64_t count);
  void finish();

 private:
  const std::uint8_t* ptr(std::size_t p) const { return buf_.data() + (p - base_); }
  std::uint8_t at(std::size_t p) const { return buf_[p - base_]; }

  void literal(std::size_t p) { literalByte(at(p)); }
  void literalByte(std::uint8_t v) {
    symbols_[count_++] = Symbol{v} << 16;
    ++litFreq_[v];
  }
  void match(std::size_t len, std::size_t dist) {
    symbols_[count_++] = static_cast<Symbol>((len << 16) | dist);
    const unsigned ls = kLengthSlot[len];
    const unsigned ds = distSlot(dist);
    ++litFreq_[kFirstLengthCode + ls];
    ++distFreq_[ds];
    extraBits_ += kLengthExtra[ls] + kDistExtra[ds];
  }
  // Ends the block when its symbol buffer is full; `end` is the input
  // position after its last symbol.
  void maybeEndBlock(std::size_t end) {
    if (count_ == kBlockSymbols) endBlock(end, false);
  }
  struct Candidate {
    std::size_t len = 0;
    std::size_t dist = 0;
  };
  std::size_t runAt(std::size_t p);
  std::size_t rowAt(std::size_t p, std::size_t need);
  Candidate search(std::size_t p);
  void insert(std::size_t from, std::size_t to);
  void parse(std::size_t limit);
  void slide();
  // append without the checksum.
  void appendBytes(const std::uint8_t* data, std::size_t n);
  void endBlock(std::size_t end, bool final);
  void writeStored(std::size_t end, bool final);
  void writeSymbols(const std::uint16_t* litCodes, const std::uint8_t* litLens, const std::uint16_t* distCodes,
                    const std::uint8_t* distLens);

  const std::size_t stride_;
  // The distances of one and two rows up, 0 when out of reach.
  const std::size_t stride1_;
  const std::size_t stride2_;
  ByteSink& sink_;
  std::array<std::uint8_t, kBufferSize> buf_;
  // appendCopies' table of runs and checksum of the row it was made for.
  std::vector<std::uint32_t> sameTo_;
  std::vector<std::uint8_t> sameToRow_;
  std::uint32_t sameToAdler_ = 1;
  std::size_t base_ = 0;
  std::size_t end_ = 0;
  std::size_t p_ = 0;  // the next position to parse
  std::uint32_t adler_ = 1;
  BitWriter out_;
  // The bucket of a hash, cleared on its first use: a small image uses few
  // of them, and the table is not cleared (nor its pages touched) as a whole.
  std::uint64_t& bucket(std::uint32_t h) {
    std::uint64_t& used = used_[h >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (h & 63);
    if ((used & bit) == 0) {
      used |= bit;
      head_[h] = 0;
    }
    return head_[h];
  }

  // Per hash the low 16 bits of the last four positions, newest lowest.
  std::array<std::uint64_t, std::size_t{1} << kHashBits> head_;
  std::array<std::uint64_t, (std::size_t{1} << kHashBits) / 64> used_{};
  std::array<Symbol, kBlockSymbols> symbols_;
  std::size_t runEnd_ = 0;
  std::size_t rowEnd_ = 0;
  bool rowEndFound_ = false;
  std::size_t blockStart_ = 0;
  std::size_t count_ = 0;
  std::uint64_t extraBits_ = 0;
  std::array<std::uint32_t, kLitLenCodes> litFreq_{};
  std::array<std::uint32_t, kDistCodes> distFreq_{};
};

// How far the bytes from p on equal the byte before each (0 when in[p]
// differs from in[p − 1]), as far as the input goes so far. The stretch last
// measured is remembered: each byte is compared once however many matches
// start inside it.
std::size_t Compressor::runAt(std::size_t p) {
  if (p <= base_ || at(p) != at(p - 1)) return 0;
  if (p >= runEnd_) runEnd_ = p + equalSpan(ptr(p), ptr(p - 1), end_ - p);
  return runEnd_ - p;
}

// How far the bytes from p on equal those one row up, measured at least
// `need` bytes far (less only where they differ), remembered like runAt's.
std::size_t Compressor::rowAt(std::size_t p, std::size_t need) {
  if (p >= rowEnd_) {
    rowEnd_ = p;
    rowEndFound_ = at(p) != at(p - stride1_);
  }
  if (!rowEndFound_ && rowEnd_ - p < need) {
    const std::size_t limit = std::min(need - (rowEnd_ - p), end_ - rowEnd_);
    const std::size_t len = equalSpan(ptr(rowEnd_), ptr(rowEnd_ - stride1_), limit);
    rowEnd_ += len;
    rowEndFound_ = len < limit;
  }
  return rowEnd_ - p;
}

// The longest match at p (at most 258 bytes): a run of the byte before,
// the same column one or two rows up, or a recent position with the same
// four bytes; on equal lengths the nearer. Enters p into the hash table.
Compressor::Candidate Compressor::search(std::size_t p) {
  const std::uint8_t* here = ptr(p);
  const std::size_t left = end_ - p;
  const std::size_t maxLen = std::min(left, kMaxMatch);
  Candidate best;
  if (const std::size_t run = runAt(p); run > 0) best = {std::min(run, maxLen), 1};
  if (stride1_ != 0 && p - base_ >= stride1_ && best.len < maxLen) {
    const std::size_t len = std::min(rowAt(p, maxLen), maxLen);
    if (len > best.len) best = {len, stride1_};
  }
  if (stride2_ != 0 && p - base_ >= stride2_ && best.len < maxLen && (here - stride2_)[best.len] == here[best.len]) {
    const std::size_t len = matchLength(here, here - stride2_, maxLen);
    if (len > best.len) best = {len, stride2_};
  }
  if (left >= 4) {
    std::uint64_t& slot = bucket(hash4(here));
    const std::uint64_t recent = slot;
    slot = (recent << 16) | (p & 0xFFFF);
    for (unsigned way = 0; way < kWays && best.len < std::min<std::size_t>(maxLen, kNiceLength); ++way) {
      const std::size_t dist = static_cast<std::uint16_t>(p - (recent >> (16 * way)));
      if (dist == 0 || dist > kWindow || dist > p - base_) continue;
      if ((here - dist)[best.len] == here[best.len]) {
        const std::size_t len = matchLength(here, here - dist, maxLen);
        if (len > best.len) best = {len, dist};
      }
    }
  }
  return best;
}

// Enters the positions [from, to) into the hash table, except those inside
// a run (the four bytes there equal to those one byte earlier): they would
// push the run's start, the one worth finding, out of its bucket.
void Compressor::insert(std::size_t from, std::size_t to) {
  to = std::min(to, end_ - 3);
  for (std::size_t q = from; q < to; ++q) {
    const std::uint8_t* here = ptr(q);
    if (load32(here) == load32(here - 1)) continue;
    std::uint64_t& slot = bucket(hash4(here));
    slot = (slot << 16) | (q & 0xFFFF);
  }
}

// Greedy with one step of lazy evaluation: a short match is given up for a
// literal when the next position starts a longer one. Runs of 258 bytes or
// more, and in rows narrower than a match chains of equal rows, are taken in
// whole 258-byte matches without searching. Parses the positions before
// `limit`, a match may reach past it up to the end of the input.
void Compressor::parse(std::size_t limit) {
  const std::size_t n = end_;
  std::size_t p = p_;
  const auto bulk = [&](std::size_t len, std::size_t dist) {
    for (; len >= kMaxMatch; len -= kMaxMatch) {
      match(kMaxMatch, dist);
      p += kMaxMatch;
      maybeEndBlock(p);
    }
  };
  const bool narrow = stride1_ != 0 && stride1_ <= kMaxMatch;
  while (p < limit) {
    if (n - p < kMinMatch) {
      literal(p++);
      maybeEndBlock(p);
      continue;
    }
    if (const std::size_t run = runAt(p); run >= kMaxMatch) {
      bulk(run, 1);
      continue;
    }
    // Rows narrower than a match: a run inside a row cannot reach 258 bytes,
    // so a chain of equal rows is taken whole.
    if (narrow && p - base_ >= stride1_) {
      if (const std::size_t up = rowAt(p, n - p); up >= kMaxMatch) {
        bulk(up, stride1_);
        continue;
      }
    }
    Candidate c = search(p);
    if (c.len >= kMinMatch && c.len < kLazyBelow && n - p > kMinMatch + 1) {
      const Candidate next = search(p + 1);
      if (next.len > c.len) {
        literal(p++);
        maybeEndBlock(p);
        c = next;
      }
    }
    if (c.len > kMinMatch || (c.len == kMinMatch && c.dist <= kFarThree)) {
      match(c.len, c.dist);
      if (c.len <= kInsertLimit) insert(p + 1, p + c.len);
      p += c.len;
    } else {
      literal(p++);
    }
    maybeEndBlock(p);
  }
  p_ = p;
}

// Drops what lies before the window, keeping the current block's bytes while
// they are few enough to be stored.
void Compressor::slide() {
  std::size_t keep = p_ > kWindow ? p_ - kWindow : 0;
  if (blockStart_ < keep && keep - blockStart_ <= kStoredKeep) keep = std::max(blockStart_, base_);
  if (keep <= base_) return;
  std::memmove(buf_.data(), ptr(keep), end_ - keep);
  base_ = keep;
}

void Compressor::appendBytes(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    std::size_t room = kBufferSize - (end_ - base_);
    if (room == 0) {
      parse(end_ - kLookahead);
      slide();
      room = kBufferSize - (end_ - base_);
    }
    const std::size_t take = std::min(room, n);
    std::memcpy(buf_.data() + (end_ - base_), data, take);
    end_ += take;
    data += take;
    n -= take;
  }
}

// Copies of a row: the first two are appended and parsed as any input; the
// rest is coded without a look at its bytes, by the parser's own choices
// worked out from the row alone: from each position the run of equal bytes
// (from the row's runs) and the match one row up (the data is periodic, so
// that one reaches to the end of the copies), the longer taken, runs of 258
// bytes and more in whole matches. Only the last window of the copies is
// laid into the buffer.
void Compressor::appendCopies(const std::uint8_t* row, std::uint64_t count) {
  const std::size_t n = stride_;
  if (count < 3 || n == 0 || count * n / count != n) {
    for (; count > 0; --count) append(row, n);
    return;
  }
  // sameTo[o]: the end of the run of bytes equal to row[o] within the row.
  // Made once, with the row's checksum, for the rows a PNG repeats, which
  // are all alike.
  const std::vector<std::uint32_t>& sameTo = sameTo_;
  if (sameToRow_.size() != n || std::memcmp(sameToRow_.data(), row, n) != 0) {
    sameToRow_.assign(row, row + n);
    sameTo_.resize(n);
    sameTo_[n - 1] = static_cast<std::uint32_t>(n);
    for (std::size_t o = n - 1; o-- > 0;) sameTo_[o] = row[o + 1] == row[o] ? sameTo_[o + 1] : static_cast<std::uint32_t>(o + 1);
    sameToAdler_ = libdeflate_adler32(1, row, n);
  }
  adler_ = adlerCombine(adler_, adlerOfCopies(sameToAdler_, n, count), count * n);

  const std::size_t first = end_;  // where the copies start
  appendBytes(row, n);
  appendBytes(row, n);
  parse(first + n);
  count -= 2;
  const bool constant = sameTo[0] == n;

  const std::size_t from = end_;
  const std::size_t to = from + count * n;
  // Run and row-up lengths at p (p ≥ first + n, so the byte before and the
  // row above are copies too), up to `limit` bytes.
  const auto runAtCopy = [&](std::size_t p, std::size_t limit) -> std::size_t {
    const std::size_t o = (p - first) % n;
    if (row[o] != row[o == 0 ? n - 1 : o - 1]) return 0;
    if (constant) return limit;
    std::size_t len = sameTo[o] - o;
    if (sameTo[o] == n && row[0] == row[o]) len += sameTo[0];
    return std::min(len, limit);
  };
  const auto searchCopy = [&](std::size_t p) -> Candidate {
    const std::size_t maxLen = std::min(to - p, kMaxMatch);
    Candidate best;
    if (const std::size_t run = runAtCopy(p, maxLen); run > 0) best = {run, 1};
    if (stride1_ != 0 && maxLen > best.len) best = {maxLen, n};
    return best;
  };
  const bool narrow = stride1_ != 0 && stride1_ <= kMaxMatch;
  std::size_t p = p_;
  std::size_t tail = 0;  // bytes left at the end for literals
  while (p < to) {
    if (to - p < kMinMatch) {
      tail = to - p;
      break;
    }
    const std::size_t run = runAtCopy(p, to - p);
    const std::size_t bulk = run >= kMaxMatch ? run : narrow && to - p >= kMaxMatch ? to - p : 0;
    if (bulk > 0) {
      const std::size_t dist = run >= kMaxMatch ? 1 : n;
      for (std::size_t len = bulk; len >= kMaxMatch; len -= kMaxMatch) {
        match(kMaxMatch, dist);
        p += kMaxMatch;
        maybeEndBlock(p);
      }
      continue;
    }
    Candidate c = searchCopy(p);
    if (c.len >= kMinMatch && c.len < kLazyBelow && to - p > kMinMatch + 1) {
      const Candidate next = searchCopy(p + 1);
      if (next.len > c.len) {
        literalByte(row[(p - first) % n]);
        ++p;
        maybeEndBlock(p);
        c = next;
      }
    }
    if (c.len > kMinMatch || (c.len == kMinMatch && c.dist <= kFarThree)) {
      match(c.len, c.dist);
      p += c.len;
    } else {
      literalByte(row[(p - first) % n]);
      ++p;
    }
    maybeEndBlock(p);
  }

  // Few copies go into the buffer after the bytes there. More start a
  // buffer of their own last window: the last two copies (what the rows
  // after them are matched against one and two rows up) and at least half a
  // window; matches never reach behind base_.
  const std::size_t window = std::min(std::max(2 * n + kMaxMatch, kWindow / 2), kWindow);
  if (to - from > window || to - base_ > kBufferSize) {
    const std::size_t keep = std::max(base_, to > window ? to - window : 0);
    if (keep < from) std::memmove(buf_.data(), ptr(keep), from - keep);
    base_ = keep;
  }
  for (std::size_t q = std::max(base_, from); q < to;) {
    const std::size_t o = (q - first) % n;
    const std::size_t len = std::min(n - o, to - q);
    std::memcpy(buf_.data() + (q - base_), row + o, len);
    q += len;
  }
  end_ = to;
  // Fewer than three bytes left over: literals, now that they are in the buffer.
  for (; tail > 0; --tail) {
    literal(p++);
    maybeEndBlock(p);
  }
  p_ = p;
}

void Compressor::writeSymbols(const std::uint16_t* litCodes, const std::uint8_t* litLens, const std::uint16_t* distCodes,
                              const std::uint8_t* distLens) {
  for (std::size_t i = 0; i < count_; ++i) {
    const Symbol s = symbols_[i];
    const unsigned x = s >> 16;
    const unsigned dist = s & 0xFFFF;
    if (dist == 0) {
      out_.put(litCodes[x], litLens[x]);
      continue;
    }
    const unsigned ls = kLengthSlot[x];
    const unsigned lc = kFirstLengthCode + ls;
    out_.put(litCodes[lc] | (std::uint64_t{x - kLengthBase[ls]} << litLens[lc]), litLens[lc] + kLengthExtra[ls]);
    const unsigned ds = distSlot(dist);
    out_.put(distCodes[ds] | (std::uint64_t{dist - kDistBase[ds]} << distLens[ds]), distLens[ds] + kDistExtra[ds]);
  }
  out_.put(litCodes[kEndOfBlock], litLens[kEndOfBlock]);
}

void Compressor::writeStored(std::size_t end, bool final) {
  std::size_t at = blockStart_;
  do {
    const std::size_t len = std::min(end - at, kMaxStoredPiece);
    const bool last = at + len == end;
    out_.put(final && last ? 1 : 0, 3);
    out_.alignToByte();
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                                    static_cast<std::uint8_t>(~len), static_cast<std::uint8_t>(~len >> 8)};
    out_.putBytes(header, 4);
    out_.putBytes(ptr(at), len);
    at += len;
  } while (at < end);
}

// Writes the block of the buffered symbols, which cover in[blockStart_, end),
// in the cheapest of the three block types.
void Compressor::endBlock(std::size_t end, bool final) {
  litFreq_[kEndOfBlock] = 1;

  // The dynamic code and its header (RFC 1951, 3.2.7).
  std::array<std::uint8_t, kLitLenCodes> litLens{};
  std::array<std::uint8_t, kDistCodes> distLens{};
  buildCodeLengths(litFreq_.data(), kLitLenCodes, kMaxCodeBits, litLens.data());
  buildCodeLengths(distFreq_.data(), kDistCodes, kMaxCodeBits, distLens.data());
  unsigned hlit = kLitLenCodes;
  while (litLens[hlit - 1] == 0) --hlit;  // ≥ 257: end-of-block has a code
  unsigned hdist = kDistCodes;
  while (hdist > 1 && distLens[hdist - 1] == 0) --hdist;

  // Both length lists as one sequence, run-length coded with 16 (repeat the
  // previous length 3–6 times), 17 (3–10 zeros) and 18 (11–138 zeros).
  std::array<std::uint8_t, kLitLenCodes + kDistCodes> seq{};
  std::copy(litLens.begin(), litLens.begin() + hlit, seq.begin());
  std::copy(distLens.begin(), distLens.begin() + hdist, seq.begin() + hlit);
  const unsigned seqLen = hlit + hdist;
  std::array<std::uint8_t, kLitLenCodes + kDistCodes> items{};
  std::array<std::uint8_t, kLitLenCodes + kDistCodes> itemExtra{};
  std::array<std::uint32_t, kCodeLenCodes> clFreq{};
  unsigned itemCount = 0;
  const auto item = [&](unsigned sym, unsigned extra) {
    items[itemCount] = static_cast<std::uint8_t>(sym);
    itemExtra[itemCount++] = static_cast<std::uint8_t>(extra);
    ++clFreq[sym];
  };
  for (unsigned i = 0; i < seqLen;) {
    const unsigned v = seq[i];
    unsigned run = 1;
    while (i + run < seqLen && seq[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      for (; run >= 11; run -= std::min(run, 138u)) item(18, std::min(run, 138u) - 11);
      if (run >= 3) {
        item(17, run - 3);
        run = 0;
      }
    } else {
      item(v, 0);
      for (--run; run >= 3; run -= std::min(run, 6u)) item(16, std::min(run, 6u) - 3);
    }
    for (; run > 0; --run) item(v, 0);
  }
  std::array<std::uint8_t, kCodeLenCodes> clLens{};
  buildCodeLengths(clFreq.data(), kCodeLenCodes, kMaxCodeLenBits, clLens.data());
  unsigned hclen = kCodeLenCodes;
  while (hclen > 4 && clLens[kCodeLenOrder[hclen - 1]] == 0) --hclen;

  constexpr std::array<unsigned, 3> kRepeatExtra = {2, 3, 7};
  std::uint64_t dynamicBits = 3 + 5 + 5 + 4 + 3 * hclen;
  for (unsigned s = 0; s < kCodeLenCodes; ++s) {
    dynamicBits += std::uint64_t{clFreq[s]} * (clLens[s] + (s >= 16 ? kRepeatExtra[s - 16] : 0));
  }
  std::uint64_t fixedBits = 3 + extraBits_;
  dynamicBits += extraBits_;
  for (unsigned s = 0; s < kLitLenCodes; ++s) {
    dynamicBits += std::uint64_t{litFreq_[s]} * litLens[s];
    fixedBits += std::uint64_t{litFreq_[s]} * kFixedLitLenBits[s];
  }
  for (unsigned s = 0; s < kDistCodes; ++s) {
    dynamicBits += std::uint64_t{distFreq_[s]} * distLens[s];
    fixedBits += std::uint64_t{distFreq_[s]} * kFixedDistBits;
  }
  // Stored: a 3-bit header padded to a byte and LEN, NLEN per piece of up to
  // 65535 bytes; only the first piece's padding depends on where we are.
  const std::size_t bytes = end - blockStart_;
  const std::size_t pieces = bytes == 0 ? 1 : (bytes + kMaxStoredPiece - 1) / kMaxStoredPiece;
  const unsigned firstPad = (8 - (out_.pendingBits() + 3) % 8) % 8;
  const std::uint64_t storedBits = firstPad + pieces * (3 + 32) + (pieces - 1) * 5 + std::uint64_t{bytes} * 8;

  // Stored needs the block's bytes, which a long block or one across
  // repeated rows may no longer have in the buffer.
  const bool storable = blockStart_ >= base_ && end <= end_;
  if (storable && storedBits <= dynamicBits && storedBits <= fixedBits) {
    out_.ensure(bytes + 5 * pieces + 8);
    writeStored(end, final);
  } else if (fixedBits <= dynamicBits) {
    out_.ensure(1024 + 6 * count_);
    out_.put((final ? 1 : 0) | (1 << 1), 3);
    std::array<std::uint16_t, 288> litCodes{};
    std::array<std::uint16_t, kDistCodes> distCodes{};
    std::array<std::uint8_t, kDistCodes> fixedDist{};
    fixedDist.fill(kFixedDistBits);
    buildCodes(kFixedLitLenBits.data(), 288, litCodes.data());
    buildCodes(fixedDist.data(), kDistCodes, distCodes.data());
    writeSymbols(litCodes.data(), kFixedLitLenBits.data(), distCodes.data(), fixedDist.data());
  } else {
    out_.ensure(1024 + 6 * count_);
    out_.put((final ? 1 : 0) | (2 << 1), 3);
    out_.put(hlit - 257, 5);
    out_.put(hdist - 1, 5);
    out_.put(hclen - 4, 4);
    for (unsigned i = 0; i < hclen; ++i) out_.put(clLens[kCodeLenOrder[i]], 3);
    std::array<std::uint16_t, kCodeLenCodes> clCodes{};
    buildCodes(clLens.data(), kCodeLenCodes, clCodes.data());
    for (unsigned i = 0; i < itemCount; ++i) {
      const unsigned sym = items[i];
      out_.put(clCodes[sym], clLens[sym]);
      if (sym >= 16) out_.put(itemExtra[i], kRepeatExtra[sym - 16]);
    }
    std::array<std::uint16_t, kLitLenCodes> litCodes{};
    std::array<std::uint16_t, kDistCodes> distCodes{};
    buildCodes(litLens.data(), kLitLenCodes, litCodes.data());
    buildCodes(distLens.data(), kDistCodes, distCodes.data());
    writeSymbols(litCodes.data(), litLens.data(), distCodes.data(), distLens.data());
  }

  blockStart_ = end;
  count_ = 0;
  extraBits_ = 0;
  litFreq_.fill(0);
  distFreq_.fill(0);
  out_.drain(sink_, false);
}


void Compressor::finish() {
  parse(end_);
  endBlock(end_, true);
  out_.ensure(8);
  out_.alignToByte();
  const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
                                   static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
  out_.putBytes(trailer, 4);
  out_.drain(sink_, true);
}

// ---- ZlibStream ----

ZlibStream::ZlibStream(std::unique_ptr<Compressor> c) : c_(std::move(c)) {}
ZlibStream::ZlibStream(ZlibStream&&) noexcept = default;
ZlibStream& ZlibStream::operator=(ZlibStream&&) noexcept = default;
ZlibStream::~ZlibStream() = default;

Result<ZlibStream> ZlibStream::start(std::size_t stride, ByteSink& sink) {
  std::unique_ptr<Compressor> c(new (std::nothrow) Compressor(stride, sink));
  if (!c) return ErrPNGCompress;
  return ZlibStream(std::move(c));
}

void ZlibStream::append(const std::uint8_t* data, std::size_t n) { c_->append(data, n); }
void ZlibStream::appendCopies(const std::uint8_t* row, std::uint64_t count) { c_->appendCopies(row, count); }
void ZlibStream::finish() { c_->finish(); }

std::size_t zlibCompressBound(std::size_t size) {
  // Each block costs at most its bytes stored. Blocks end after
  // kBlockSymbols symbols of at least one byte each, stored pieces after
  // 65535 bytes; each piece adds at most 6 bytes (header bits, padding, LEN,
  // NLEN). Then the 2-byte header, the 4-byte trailer, and slack.
  const std::size_t pieces = size / kBlockSymbols + size / kMaxStoredPiece + 2;
  return size + 6 * pieces + 16;
}

Result<std::size_t> zlibCompressRows(const std::uint8_t* in, std::size_t size, std::size_t stride, std::uint8_t* out) {
  struct ToMemory final : ByteSink {
    explicit ToMemory(std::uint8_t* o) : at(o) {}
    void write(const std::uint8_t* data, std::size_t n) override {
      std::memcpy(at, data, n);
      at += n;
    }
    std::uint8_t* at;
  } sink(out);
  auto stream = ZlibStream::start(stride, sink);
  if (!stream) return stream.error();
  stream->append(in, size);
  stream->finish();
  return static_cast<std::size_t>(sink.at - out);
}

}  // namespace markforge::barcode

