// The compressor's parts, shared by the files of the compressor and by its
// tests (see barcode/deflate.hpp for the map of the files).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "barcode/deflate.hpp"

namespace markforge::barcode::deflate {

// ---- the format (RFC 1951) ----

inline constexpr std::size_t kMinMatch = 3;
inline constexpr std::size_t kMaxMatch = 258;
inline constexpr std::size_t kWindow = 32768;

inline constexpr unsigned kEndOfBlock = 256;
inline constexpr unsigned kFirstLengthCode = 257;
inline constexpr unsigned kLitLenCodes = 286;  // 286 and 287 exist only in the fixed code
inline constexpr unsigned kDistCodes = 30;
inline constexpr unsigned kCodeLenCodes = 19;
inline constexpr unsigned kMaxCodeBits = 15;
inline constexpr unsigned kMaxCodeLenBits = 7;
inline constexpr std::size_t kMaxStoredPiece = 65535;

// RFC 1951, 3.2.5: first length and extra bits of length codes 257..285, and
// of distance codes 0..29.
inline constexpr std::array<std::uint16_t, 29> kLengthBase = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<std::uint16_t, 30> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Length 3..258 → its length code minus 257. Length 258 has a code of its
// own (285); code 284 covers 227..257.
inline constexpr auto kLengthSlot = [] {
  std::array<std::uint8_t, kMaxMatch + 1> t{};
  for (std::size_t s = 0; s < kLengthBase.size(); ++s) {
    for (std::size_t len = kLengthBase[s];
         len < kLengthBase[s] + (std::size_t{1} << kLengthExtra[s]) && len < kMaxMatch; ++len) {
      t[len] = static_cast<std::uint8_t>(s);
    }
  }
  t[kMaxMatch] = 28;
  return t;
}();

// Distance → its code: distances up to 256 directly, larger ones by
// (distance − 1) / 128, since every code from 16 on spans whole multiples of 128.
inline constexpr auto kDistSlotNear = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t s = 0; s < 16; ++s) {
    for (std::size_t d = kDistBase[s]; d < kDistBase[s] + (std::size_t{1} << kDistExtra[s]); ++d)
      t[d - 1] = static_cast<std::uint8_t>(s);
  }
  return t;
}();
inline constexpr auto kDistSlotFar = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t s = 16; s < kDistCodes; ++s) {
    for (std::size_t d = kDistBase[s]; d < kDistBase[s] + (std::size_t{1} << kDistExtra[s]); d += 128)
      t[(d - 1) >> 7] = static_cast<std::uint8_t>(s);
  }
  return t;
}();

inline unsigned distSlot(std::size_t dist) {
  return dist <= 256 ? kDistSlotNear[dist - 1] : kDistSlotFar[(dist - 1) >> 7];
}

// ---- prefix codes (deflate_huffman.cpp) ----

// Calls f(s) for each s < n with v[s] ≠ 0 in increasing order, passing over
// sixteen bytes of zeros at a time: most symbols of a block are unused.
template <typename T, typename F>
void forEachNonZero(const T* v, unsigned n, F f) {
  constexpr unsigned kStep = 16 / sizeof(T);
  unsigned s = 0;
  for (; s + kStep <= n; s += kStep) {
    std::uint64_t two[2];
    std::memcpy(two, v + s, sizeof two);
    if ((two[0] | two[1]) == 0) continue;
    for (unsigned k = s; k < s + kStep; ++k) {
      if (v[k] != 0) f(k);
    }
  }
  for (; s < n; ++s) {
    if (v[s] != 0) f(s);
  }
}

// Code lengths of a prefix code for the symbol frequencies freq[0, n)
// (n ≤ 288), none longer than `limit` bits (2^limit ≥ n): Huffman's lengths,
// with those over the limit cut down and the shortfall taken from the
// deepest shorter codes. The code is complete, and at least two symbols get
// a length (unused ones if need be), as every inflater accepts.
void buildCodeLengths(const std::uint32_t* freq, unsigned n, unsigned limit, std::uint8_t* lens);

// Canonical codes for the lengths (RFC 1951, 3.2.2), bit-reversed for
// writing least significant bit first.
void buildCodes(const std::uint8_t* lens, unsigned n, std::uint16_t* codes);

// ---- output ----

// Bits least significant first into a growing byte buffer, four bytes at a
// time; complete bytes are handed to the sink in pieces.
class BitWriter {
 public:
  // Room for at least n more bytes (and the four-byte stores).
  void ensure(std::size_t n) {
    if (size_ - pos_ < n + 8) grow(std::max(2 * size_, pos_ + n + 8));
  }
  // n ≤ 32 bits of v (the bits above n are zero).
  void put(std::uint64_t v, unsigned n) {
    bits_ |= v << count_;
    count_ += n;
    if (count_ >= 32) {
      store32(buf_.get() + pos_, static_cast<std::uint32_t>(bits_));
      pos_ += 4;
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
    std::memcpy(buf_.get() + pos_, p, n);
    pos_ += n;
  }
  unsigned pendingBits() const { return count_; }

  // The writer's state in locals for a long stretch of puts (a block's
  // symbols): the compiler keeps them in registers, where the members would
  // be stored back after each put, since the output bytes may alias them.
  // Taken with begin() after ensure(), handed back with end().
  struct Cursor {
    std::uint8_t* out;
    std::uint64_t bits;
    unsigned count;
    void put(std::uint64_t v, unsigned n) {  // as BitWriter::put
      bits |= v << count;
      count += n;
      if (count >= 32) {
        store32(out, static_cast<std::uint32_t>(bits));
        out += 4;
        bits >>= 32;
        count -= 32;
      }
    }
  };
  Cursor begin() const { return {buf_.get() + pos_, bits_, count_}; }
  void end(const Cursor& c) {
    pos_ = static_cast<std::size_t>(c.out - buf_.get());
    bits_ = c.bits;
    count_ = c.count;
  }
  // Hands every whole piece of the bytes written so far to the sink, and
  // with `all` the rest too.
  void drain(ByteSink& sink, bool all);

 private:
  // A larger buffer with the bytes so far; the new room is left as it comes
  // (every byte is written before it is read).
  void grow(std::size_t size) {
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (pos_ > 0) std::memcpy(bigger.get(), buf_.get(), pos_);
    buf_ = std::move(bigger);
    size_ = size;
  }
  static void store32(std::uint8_t* out, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, &v, 4);
    } else {
      for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }

  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

// ---- Adler-32 (RFC 1950; zlib_stream.cpp) ----

// The checksum continued from `adler` over `count` copies of an n-byte row
// whose own checksum is `rowAdler`.
std::uint32_t adlerOfCopies(std::uint32_t adler, std::uint32_t rowAdler, std::size_t n, std::uint64_t count);
// The checksum of data[0, n) continued from `adler`.
std::uint32_t adlerUpdate(std::uint32_t adler, const std::uint8_t* data, std::size_t n);

// ---- the compressor ----

// The matcher's effort, chosen on barcode rows (bench/deflate_bench.cpp):
// 2048 hash buckets of the last four positions each (16 KiB), the positions
// inside matches of up to 16 bytes entered too, the search ended by a match
// of 64 bytes, and one step of lazy evaluation for matches under 8 bytes.
// Deeper searches gained 1–3% in size on dense symbols for up to half the
// speed on PDF417.
inline constexpr unsigned kHashBits = 11;
inline constexpr unsigned kWays = 4;
inline constexpr std::size_t kInsertLimit = 16;
inline constexpr std::size_t kNiceLength = 64;
inline constexpr std::size_t kLazyBelow = 8;
// Symbols per block: a block of literals stores in about 8 KiB, and the
// buffer stays 32 KiB.
inline constexpr std::size_t kBlockSymbols = 8192;
// A three-byte match farther back than this costs more than three literals.
inline constexpr std::size_t kFarThree = 4096;

// A symbol: a literal (byte << 16) or a match ((length << 16) | distance).
using Symbol = std::uint32_t;

// Positions are parsed only this far from the end of the input given so
// far, so that every match can reach its full length.
inline constexpr std::size_t kLookahead = 2 * kMaxMatch + 8;

// The buffer of recent input: the history matches may reach, the bytes of
// the block being gathered while it may still be stored, the look-ahead, and
// room to append. Only as much of it is used as the rows need: kHistory of
// history, more for rows too wide to have their two rows above in it, and
// kSlideStep appended between slides. A small image then writes a few of its
// pages, not all sixteen (a fresh page costs as much as some 50k
// instructions); a history of 32 KiB made barcode images at most 0.3%
// smaller, one of 8 KiB up to 1.6% bigger. With the tables the compressor stays under malloc's 128 KiB
// threshold for mapping a block of its own.
inline constexpr std::size_t kBufferSize = std::size_t{64} << 10;
inline constexpr std::size_t kHistory = std::size_t{16} << 10;
inline constexpr std::size_t kSlideStep = std::size_t{16} << 10;
static_assert(kWindow + kSlideStep + 2 * kLookahead <= kBufferSize);

// Input positions count from the stream's start; the buffer holds
// [base_, end_) of them.
class Compressor {
 public:
  Compressor(std::size_t stride, ByteSink& sink);

  void append(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    adler_ = adlerUpdate(adler_, data, n);
    appendBytes(data, n);
  }
  void appendCopies(const std::uint8_t* row, std::uint64_t count);
  void finish();

 private:
  struct Candidate {
    std::size_t len = 0;
    std::size_t dist = 0;
  };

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
  // `len` bytes from p as whole matches of kMaxMatch bytes at `dist` (the
  // rest, under kMaxMatch, is left); returns the position after them.
  std::size_t bulk(std::size_t p, std::size_t len, std::size_t dist);
  // Whether a match of c is worth its bits against literals.
  static bool worthMatching(const Candidate& c) {
    return c.len > kMinMatch || (c.len == kMinMatch && c.dist <= kFarThree);
  }

  // deflate_match.cpp: the parser.
  std::size_t runAt(std::size_t p);
  std::size_t rowAt(std::size_t p, std::size_t need);
  Candidate search(std::size_t p);
  void insert(std::size_t from, std::size_t to);
  void parse(std::size_t limit);
  void slide();
  // append without the checksum.
  void appendBytes(const std::uint8_t* data, std::size_t n);

  // deflate_copies.cpp: repeated rows.
  // A point of the parse of copies: its input position, the symbols of the
  // block then, and its column in the row.
  struct Cycle {
    std::size_t from = 0;
    std::size_t symbols = 0;
    std::size_t column = 0;
    bool armed = false;
  };
  std::size_t repeatCycle(const Cycle& cycle, std::size_t p, std::size_t limit);
  std::size_t rowMatches(std::size_t first, std::size_t p, std::size_t to);
  void rememberRow(const std::uint8_t* row);
  std::size_t runAtColumn(std::size_t o, std::size_t limit) const;
  Candidate searchCopy(std::size_t o, std::size_t p, std::size_t to) const;
  std::size_t codeCopies(const std::uint8_t* row, std::size_t first, std::size_t to);
  void layCopies(const std::uint8_t* row, std::size_t first, std::size_t from, std::size_t to);

  // deflate_block.cpp: the blocks.
  void endBlock(std::size_t end, bool final);
  void writeStored(std::size_t end, bool final);
  void writeFixed(bool final);
  void writeSymbols(const std::uint16_t* litCodes, const std::uint8_t* litLens, const std::uint16_t* distCodes,
                    const std::uint8_t* distLens);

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

  // The members in the order of how early a small image touches their
  // pages: the small ones, then the tables, then the buffer, of which a
  // small image writes only the start.
  const std::size_t stride_;
  // The distances of one and two rows up, 0 when out of reach.
  const std::size_t stride1_;
  const std::size_t stride2_;
  // How far back the buffer keeps the input when it slides (at least the
  // two rows up), and how much of it is used.
  const std::size_t history_;
  const std::size_t capacity_;
  ByteSink& sink_;
  std::size_t base_ = 0;
  std::size_t end_ = 0;
  std::size_t p_ = 0;  // the next position to parse
  std::uint32_t adler_ = 1;
  std::size_t runEnd_ = 0;
  std::size_t rowEnd_ = 0;
  bool rowEndFound_ = false;
  std::size_t blockStart_ = 0;
  std::size_t count_ = 0;
  std::uint64_t extraBits_ = 0;
  BitWriter out_;
  // appendCopies' table of runs and checksum of the row it was made for:
  // sameTo_[o] is the end of the run of bytes equal to row[o] within the row.
  std::vector<std::uint32_t> sameTo_;
  std::vector<std::uint8_t> sameToRow_;
  std::uint32_t sameToAdler_ = 1;
  std::array<std::uint32_t, kLitLenCodes> litFreq_{};
  std::array<std::uint32_t, kDistCodes> distFreq_{};
  std::array<std::uint64_t, (std::size_t{1} << kHashBits) / 64> used_{};
  // Per hash the low 16 bits of the last four positions, newest lowest.
  std::array<std::uint64_t, std::size_t{1} << kHashBits> head_;
  std::array<Symbol, kBlockSymbols> symbols_;
  std::array<std::uint8_t, kBufferSize> buf_;
};

}  // namespace markforge::barcode::deflate
