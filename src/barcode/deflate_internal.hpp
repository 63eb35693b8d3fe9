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
#include <span>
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

// The same codes, each used symbol's packed with its length and the number
// of extra bits that follow it: code | len << 16 | (len + extra) << 24.
// Symbols from `extraFrom` on take extra[s − extraFrom] extra bits, those
// before it none. Unused symbols' entries are left as they are.
inline constexpr std::uint32_t packCode(unsigned code, unsigned len, unsigned extra) {
  return code | (len << 16) | ((len + extra) << 24);
}
void packCodes(const std::uint8_t* lens, unsigned n, unsigned extraFrom, const std::uint8_t* extra,
               std::uint32_t* packed);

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
  void putRun(std::uint8_t v, std::size_t n) {  // after alignToByte
    std::memset(buf_.get() + pos_, v, n);
    pos_ += n;
  }
  unsigned pendingBits() const { return count_; }
  std::size_t capacity() const { return size_; }
  // Nothing written, the buffer kept.
  void clear() {
    pos_ = 0;
    bits_ = 0;
    count_ = 0;
  }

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
    // Whole bytes of the pending bits out, fewer than 8 left.
    void settle() {
      store64(out, bits);
      out += count >> 3;
      bits >>= count & 56;
      count &= 7;
    }
    // n ≤ 56 bits after settle(), and settled again, without a branch:
    // eight bytes are stored whatever the count, and the whole ones kept.
    void putWide(std::uint64_t v, unsigned n) {
      bits |= v << count;
      count += n;
      store64(out, bits);
      out += count >> 3;
      bits >>= count & 56;
      count &= 7;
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
  static void store64(std::uint8_t* out, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, &v, 8);
    } else {
      for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }

  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

// ---- Adler-32 (RFC 1950; zlib_stream.cpp) ----

// The checksum of the stream so far, taken a run at a time: a run of n bytes
// v takes (A, B) to (A + n·v, B + n·A + v·n(n + 1)/2). The two sums are kept
// unreduced while they are small, so that most runs cost a few multiplies.
class Adler32 {
 public:
  void run(std::uint64_t n, std::uint8_t v) {
    runUnreduced(n, v);
    settle();
  }
  // As run, but the sums are left unreduced: at most kUnreducedRuns in a
  // row, then settle(). Each such run adds less than 2^24 to A and less
  // than 2^16·A + 2^39 to B, so that from A < 2^32 and B < 2^62 neither
  // comes near 2^64.
  static constexpr std::size_t kUnreducedRuns = 1024;
  void runUnreduced(std::uint64_t n, std::uint8_t v) {
    if (n < (std::uint64_t{1} << 16)) {
      b_ += n * a_ + v * (n * (n + 1) / 2);
      a_ += n * v;
    } else {
      longRun(n, v);
    }
  }
  void settle() {
    if (a_ >= (std::uint64_t{1} << 32) || b_ >= (std::uint64_t{1} << 62)) reduce();
  }
  void bytes(const std::uint8_t* data, std::size_t n);
  // `count` copies of a row of `length` bytes whose own checksum (from a
  // fresh start) is `rowAdler`.
  void copies(std::uint32_t rowAdler, std::uint64_t length, std::uint64_t count);
  std::uint32_t value() {
    reduce();
    return static_cast<std::uint32_t>((b_ << 16) | a_);
  }

 private:
  static constexpr std::uint64_t kBase = 65521;
  void reduce() {
    a_ %= kBase;
    b_ %= kBase;
  }
  void longRun(std::uint64_t n, std::uint8_t v);

  std::uint64_t a_ = 1;
  std::uint64_t b_ = 0;
};

// ---- the compressor ----

// The matcher's table: 1024 buckets of the last four runs each (8 KiB)
// with the same next two runs (their values and lengths).
inline constexpr unsigned kHashBits = 10;
inline constexpr unsigned kWays = 4;
// Symbols per block: a block of literals stores in about 8 KiB.
inline constexpr std::size_t kBlockSymbols = 8192;
// A three-byte match farther back than this costs more than three literals.
inline constexpr std::size_t kFarThree = 4096;

// A symbol, in the pieces its code is written from: bits 0–8 its
// literal/length code (a byte, or 257 + the length's slot), 9–13 the
// length's extra bits, 14–18 the distance's slot (kNoDistance for a
// literal) and 19–31 the distance's extra bits.
using Symbol = std::uint32_t;
inline constexpr unsigned kNoDistance = 31;
inline constexpr Symbol literalSymbol(std::uint8_t v) { return v | (kNoDistance << 14); }
inline Symbol matchSymbol(std::size_t len, std::size_t dist) {
  const unsigned ls = kLengthSlot[len];
  const unsigned ds = distSlot(dist);
  return static_cast<Symbol>((kFirstLengthCode + ls) | ((len - kLengthBase[ls]) << 9) | (ds << 14) |
                             ((dist - kDistBase[ds]) << 19));
}
inline unsigned codeOf(Symbol s) { return s & 0x1FF; }
inline unsigned lengthExtraOf(Symbol s) { return (s >> 9) & 31; }
inline unsigned distSlotOf(Symbol s) { return (s >> 14) & 31; }
inline unsigned distExtraOf(Symbol s) { return s >> 19; }

// Input positions count bytes from the stream's start, runs count the
// stream's runs of one byte value from its start (each run as long as it
// goes: two runs in a row differ in value). The history holds the runs of
// the last 32 KiB and a little more, as the position each starts at and its
// value; a run ends where the next begins, the last one (the open run, which
// the next input may lengthen) at the stream's end. The parser stays far
// enough behind the end that every run it looks at is complete.
class Compressor {
 public:
  explicit Compressor(ByteSink& sink);

  // A new stream into `sink`, as from a new Compressor, keeping the memory
  // of the last one (its history's and output's room).
  void restart(ByteSink& sink);
  // Whether the memory kept is small enough to hold on to between streams:
  // that of a small image, not of the last large one.
  bool worthKeeping() const { return runs_.capacity() <= 8192 && out_.capacity() <= 65536; }

  void append(std::span<const ByteRun> runs) {
    // Laid as pushRun would, through a pointer into room made at once, with
    // the stream's end, the last run's value and the checksum in locals,
    // which stay in registers (the runs' stores might alias the members).
    Adler32 adler = adler_;
    const std::size_t old = runs_.size();
    runs_.resize(old + runs.size());
    Run* const h = runs_.data();
    Run* e = h + old - 1;  // the end of the history: the next run's place
    std::uint64_t at = e->start;
    unsigned last = old > 1 ? e[-1].value : 256u;  // none when the history is empty
    for (std::size_t from = 0; from < runs.size(); from += Adler32::kUnreducedRuns) {
      const std::size_t to = std::min(runs.size(), from + Adler32::kUnreducedRuns);
      for (std::size_t i = from; i < to; ++i) {
        const ByteRun r = runs[i];
        if (r.length == 0) continue;
        adler.runUnreduced(r.length, r.value);
        if (r.value != last) {
          e->start = at;
          e->value = r.value;
          ++e;
          last = r.value;
        }
        at += r.length;
      }
      adler.settle();
    }
    e->start = at;
    e->value = 0;
    runs_.resize(static_cast<std::size_t>(e - h) + 1);
    adler_ = adler;
    parse();
  }
  void appendBytes(const std::uint8_t* data, std::size_t n);
  void appendCopies(std::span<const ByteRun> row, std::uint64_t count);
  void finish();

 private:
  struct Candidate {
    std::uint64_t len = 0;
    std::uint64_t dist = 0;
  };

  // ---- the history (deflate_parse.cpp) ----
  // A run of the history: where it starts and its value. After the last
  // run comes one more whose start is the stream's end (its value is not a
  // run's), so that every run's end is the next one's start.
  struct Run {
    // Left unset when made in bulk: pushCopies writes every field it adds.
    Run() {}
    Run(std::uint64_t s, std::uint8_t v) : start(s), value(v) {}
    std::uint64_t start;
    std::uint8_t value;
  };
  std::uint64_t runCount() const { return first_ + runs_.size() - 1; }
  std::uint64_t startOf(std::uint64_t r) const { return runs_[r - first_].start; }
  std::uint64_t endOf(std::uint64_t r) const { return runs_[r + 1 - first_].start; }
  std::uint64_t lengthOf(std::uint64_t r) const { return endOf(r) - startOf(r); }
  std::uint8_t valueOf(std::uint64_t r) const { return runs_[r - first_].value; }
  // The stream's length so far, and the oldest position the history holds.
  std::uint64_t end() const { return runs_.back().start; }
  std::uint64_t historyStart() const { return runs_.front().start; }
  // The run that holds position pos (one the history still has).
  std::uint64_t runAt(std::uint64_t pos) const;
  // The bytes of a run, into the history (the checksum is the caller's).
  void pushRun(std::uint64_t length, std::uint8_t value) {
    if (runs_.size() > 1 && runs_[runs_.size() - 2].value == value) {
      runs_.back().start += length;
    } else {
      runs_.back().value = value;
      runs_.push_back({runs_.back().start + length, 0});
    }
  }
  // Bytes no match reaches any more: the history keeps what lies in the
  // window before the next position to parse, and the current block's
  // bytes while that is not much more.
  void dropOldRuns();

  // ---- the parser (deflate_parse.cpp) ----
  // Parses as far as the runs known so far allow, to the end once final_,
  // and not past `stop` (a match begun before it may reach past it).
  void parse(std::uint64_t stop = ~std::uint64_t{0});
  // Enters runs [inserted_, upTo) into the table.
  void insertUpTo(std::uint64_t upTo);
  // The longest match at p through run b (the first run to begin after p,
  // or at the stream's end the one at p; its next run is complete), if
  // longer than best.
  Candidate longest(std::uint64_t p, std::uint64_t b, Candidate best);

  // ---- the symbols ----
  void literalByte(std::uint8_t v) {
    symbols_[count_++] = literalSymbol(v);
    ++litFreq_[v];
  }
  void match(std::size_t len, std::size_t dist) {
    const Symbol s = matchSymbol(len, dist);
    symbols_[count_++] = s;
    ++litFreq_[codeOf(s)];
    ++distFreq_[distSlotOf(s)];
  }
  // Ends the block when its symbol buffer is full; `end` is the input
  // position after its last symbol.
  void maybeEndBlock(std::uint64_t end) {
    if (count_ == kBlockSymbols) endBlock(end, false);
  }
  // `len` bytes from p as whole matches of kMaxMatch bytes at `dist` (the
  // rest, under kMaxMatch, is left); returns the position after them.
  std::uint64_t bulk(std::uint64_t p, std::uint64_t len, std::size_t dist) {
    return repeatMatch(p, len / kMaxMatch, dist);
  }
  // `times` matches of kMaxMatch bytes at `dist` from p, the symbols and
  // their counts a block's worth at a time; returns the position after them.
  std::uint64_t repeatMatch(std::uint64_t p, std::uint64_t times, std::size_t dist);
  // Whether a match of c is worth its bits against literals.
  static bool worthMatching(const Candidate& c) {
    return c.len > kMinMatch || (c.len == kMinMatch && c.dist <= kFarThree);
  }

  // ---- deflate_copies.cpp: repeated rows ----
  // The copies from p_ to `stop`, a row of `row` repeated from `first` on;
  // p_ lies at least a row into them, or at least at `first` when `earlier`
  // copies of the same row end at `earlierEnd`, within reach.
  // The common row (a filter byte and zeros: the filtered form of a row
  // equal to the row above) has a view of its own, without its runs looked
  // up (deflate_copies.cpp).
  void codeCopies(std::span<const ByteRun> row, std::uint64_t stride, std::uint64_t first, std::uint64_t stop,
                  std::uint64_t earlier, std::uint64_t earlierEnd);
  // codeCopies over a view of the row: its run of the byte before and its
  // byte at a column.
  template <typename Row>
  void codeCopiesOf(Row& row, std::uint64_t stride, std::uint64_t first, std::uint64_t stop, std::uint64_t earlier,
                    std::uint64_t earlierEnd);
  std::uint64_t matchesUp(std::uint64_t p, std::uint64_t times, std::uint64_t stride);
  std::uint64_t firstCopyStep(std::uint64_t p, std::uint64_t stride, std::uint64_t first, std::uint64_t earlier,
                              std::uint64_t earlierEnd, std::uint8_t value);
  // n ≥ 1 copies of the row into the history, as pushRun would lay them
  // run by run (the checksum and the table are the caller's).
  void pushCopies(std::span<const ByteRun> row, std::uint64_t n);

  // ---- deflate_block.cpp: the blocks ----
  void endBlock(std::uint64_t end, bool final);
  void writeStored(std::uint64_t end, bool final);
  void writeFixed(bool final);
  // The buffered symbols and the end of the block, in the codes packed by
  // packCodes (dist has kNoDistance + 1 entries, the last one zero).
  void writeSymbols(const std::uint32_t* lit, const std::uint32_t* dist);

  ByteSink* sink_;
  bool final_ = false;
  std::uint64_t first_ = 0;  // the oldest run the history holds
  std::uint64_t p_ = 0;      // the next position to parse
  std::uint64_t run_ = 0;    // the run that holds p_
  std::uint64_t inserted_ = 0;
  // Runs before this one may border on a gap in the history: the middle of
  // a long stretch of copies, which no match reaches (deflate_copies.cpp).
  std::uint64_t solidFrom_ = 0;
  // The end of the last such gap: a block that began before it cannot be
  // stored, its bytes being gone.
  std::uint64_t gapEnd_ = 0;
  // The last stretch of copies, [bandStart_, bandEnd_), of the row bandRow_.
  std::uint64_t bandStart_ = 0;
  std::uint64_t bandEnd_ = 0;
  std::vector<ByteRun> bandRow_;
  std::vector<ByteRun> bandRuns_;  // pushCopies' scratch
  std::uint64_t blockStart_ = 0;
  std::size_t count_ = 0;
  Adler32 adler_;
  BitWriter out_;
  std::vector<Run> runs_{Run{0, 0}};
  std::array<std::uint32_t, kLitLenCodes> litFreq_{};
  std::array<std::uint32_t, kDistCodes> distFreq_{};
  // Per hash the low 16 bits of the last four runs entered, newest lowest.
  std::array<std::uint64_t, std::size_t{1} << kHashBits> head_{};
  std::array<Symbol, kBlockSymbols> symbols_;
};

}  // namespace markforge::barcode::deflate
