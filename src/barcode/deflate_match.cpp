// The parser: runs of one byte, the same column one and two rows up, and a
// small hash table of recent positions; greedy with one step of lazy
// evaluation. Also the buffer of recent input it reads.
#include <algorithm>
#include <bit>
#include <cstring>

#include "barcode/deflate_internal.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#define MARKFORGE_DEFLATE_SSE2 1
#endif

namespace markforge::barcode::deflate {

namespace {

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
    const __m128i all =
        _mm_and_si128(_mm_and_si128(eq16(len), eq16(len + 16)), _mm_and_si128(eq16(len + 32), eq16(len + 48)));
    if (_mm_movemask_epi8(all) != 0xFFFF) break;
    len += 64;
  }
#endif
  return len + matchLength(a + len, b + len, max - len);
}

inline std::uint32_t hash4(const std::uint8_t* p) { return (load32(p) * 0x9E3779B1u) >> (32 - kHashBits); }

}  // namespace

// How far the bytes from p on equal the byte before each (0 when in[p]
// differs from in[p − 1]), as far as the input goes so far. The stretch last
// measured is remembered: each byte is compared once however many matches
// start inside it. A stretch measured up to the end of the input then is
// measured on when more has come: else each slide of the buffer would cut a
// run short, one more match in every run that crosses it.
std::size_t Compressor::runAt(std::size_t p) {
  if (p <= base_ || at(p) != at(p - 1)) return 0;
  if (p >= runEnd_) {
    runEnd_ = p + equalSpan(ptr(p), ptr(p - 1), end_ - p);
  } else if (runEnd_ < end_ && at(runEnd_) == at(runEnd_ - 1)) {
    runEnd_ += equalSpan(ptr(runEnd_), ptr(runEnd_ - 1), end_ - runEnd_);
  }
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

std::size_t Compressor::bulk(std::size_t p, std::size_t len, std::size_t dist) {
  for (; len >= kMaxMatch; len -= kMaxMatch) {
    match(kMaxMatch, dist);
    p += kMaxMatch;
    maybeEndBlock(p);
  }
  return p;
}

// Greedy with one step of lazy evaluation: a short match is given up for a
// literal when the next position starts a longer one. Runs of 258 bytes or
// more, and in rows narrower than a match chains of equal rows, are taken in
// whole 258-byte matches without searching. Parses the positions before
// `limit`, a match may reach past it up to the end of the input.
void Compressor::parse(std::size_t limit) {
  const std::size_t n = end_;
  std::size_t p = p_;
  const bool narrow = stride1_ != 0 && stride1_ <= kMaxMatch;
  while (p < limit) {
    if (n - p < kMinMatch) {
      literal(p++);
      maybeEndBlock(p);
      continue;
    }
    if (const std::size_t run = runAt(p); run >= kMaxMatch) {
      p = bulk(p, run, 1);
      continue;
    }
    // Rows narrower than a match: a run inside a row cannot reach 258 bytes,
    // so a chain of equal rows is taken whole.
    if (narrow && p - base_ >= stride1_) {
      if (const std::size_t up = rowAt(p, n - p); up >= kMaxMatch) {
        p = bulk(p, up, stride1_);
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
    if (worthMatching(c)) {
      match(c.len, c.dist);
      // Inside a run insert() enters nothing but its last three positions.
      if (c.len <= kInsertLimit) insert(c.dist == 1 ? std::max(p + 1, p + c.len - 3) : p + 1, p + c.len);
      p += c.len;
    } else {
      literal(p++);
    }
    maybeEndBlock(p);
  }
  p_ = p;
}

// Drops what lies before the history, keeping the current block's bytes
// while that leaves half a step of room: a block of literals, the one that
// may be stored, spans at most kBlockSymbols bytes.
void Compressor::slide() {
  std::size_t keep = p_ > history_ ? p_ - history_ : 0;
  if (blockStart_ < keep && end_ - blockStart_ + kSlideStep / 2 <= capacity_) keep = std::max(blockStart_, base_);
  if (keep <= base_) return;
  std::memmove(buf_.data(), ptr(keep), end_ - keep);
  base_ = keep;
}

void Compressor::appendBytes(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    std::size_t room = capacity_ - (end_ - base_);
    if (room == 0) {
      parse(end_ - kLookahead);
      slide();
      room = capacity_ - (end_ - base_);
    }
    const std::size_t take = std::min(room, n);
    std::memcpy(buf_.data() + (end_ - base_), data, take);
    end_ += take;
    data += take;
    n -= take;
  }
}

}  // namespace markforge::barcode::deflate
