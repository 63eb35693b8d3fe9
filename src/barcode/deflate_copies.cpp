// Copies of a row (the rows a PNG repeats): coded from the row alone, by the
// choices the parser would make on them, without reading or searching them.
#include <algorithm>
#include <cstring>

#include "barcode/deflate_internal.hpp"

namespace markforge::barcode::deflate {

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
  rememberRow(row);
  adler_ = adlerOfCopies(adler_, sameToAdler_, n, count);

  const std::size_t first = end_;  // where the copies start
  appendBytes(row, n);
  appendBytes(row, n);
  parse(first + n);
  count -= 2;

  const std::size_t from = end_;
  const std::size_t to = from + count * n;
  std::size_t tail = codeCopies(row, first, to);
  layCopies(row, first, from, to);
  // Fewer than three bytes left over: literals, now that they are in the buffer.
  std::size_t p = p_;
  for (; tail > 0; --tail) {
    literal(p++);
    maybeEndBlock(p);
  }
  p_ = p;
}

// The table of runs and the checksum of the row, made once for the rows a
// PNG repeats, which are all alike.
void Compressor::rememberRow(const std::uint8_t* row) {
  const std::size_t n = stride_;
  if (sameToRow_.size() == n && std::memcmp(sameToRow_.data(), row, n) == 0) return;
  sameToRow_.assign(row, row + n);
  sameTo_.resize(n);
  for (std::size_t a = 0; a < n;) {
    std::size_t b = a + 1;
    while (b < n && row[b] == row[a]) ++b;
    std::fill(sameTo_.begin() + static_cast<std::ptrdiff_t>(a), sameTo_.begin() + static_cast<std::ptrdiff_t>(b),
              static_cast<std::uint32_t>(b));
    a = b;
  }
  sameToAdler_ = adlerUpdate(1, row, n);
}

// The run at a position of the copies past their first row (so that the
// byte before is a copy too) at column o of the row, up to `limit` bytes.
std::size_t Compressor::runAtColumn(std::size_t o, std::size_t limit) const {
  const std::size_t n = stride_;
  const std::uint8_t* row = sameToRow_.data();
  if (row[o] != row[o == 0 ? n - 1 : o - 1]) return 0;
  if (sameTo_[0] == n) return limit;  // a row of one value
  std::size_t len = sameTo_[o] - o;
  if (sameTo_[o] == n && row[0] == row[o]) len += sameTo_[0];
  return std::min(len, limit);
}

// search() on the copies at p, in column o: the run, or the match one row
// up, which reaches to their end.
Compressor::Candidate Compressor::searchCopy(std::size_t o, std::size_t p, std::size_t to) const {
  const std::size_t maxLen = std::min(to - p, kMaxMatch);
  Candidate best;
  if (const std::size_t run = runAtColumn(o, maxLen); run > 0) best = {run, 1};
  if (stride1_ != 0 && maxLen > best.len) best = {maxLen, stride_};
  return best;
}

// Codes the copies from p_ up to `to` as parse() would; returns how many
// bytes (fewer than three) are left at the end for literals.
std::size_t Compressor::codeCopies(const std::uint8_t* row, std::size_t first, std::size_t to) {
  const std::size_t n = stride_;
  const bool narrow = stride1_ != 0 && stride1_ <= kMaxMatch;
  std::size_t p = p_;
  std::size_t tail = 0;
  // Far from the end the choices at p depend only on p's column: once the
  // parse comes back to a column it chose at a row or more before, in the
  // same block, the symbols since then repeat (repeatCycle).
  const std::size_t margin = 2 * n + kMaxMatch + 2;
  std::size_t armAt = p + n;
  Cycle cycle;
  // The column of a position, from the last one asked for while the parse
  // moves on by less than a row (a division per symbol cost more than the
  // rest of its choice).
  std::size_t knownAt = p;
  std::size_t knownColumn = (p - first) % n;
  const auto columnOf = [&](std::size_t q) {
    if (q >= knownAt && q - knownAt < n) {
      knownColumn += q - knownAt;
      if (knownColumn >= n) knownColumn -= n;
    } else {
      knownColumn = (q - first) % n;
    }
    knownAt = q;
    return knownColumn;
  };
  while (p < to) {
    if (to - p < kMinMatch) {
      tail = to - p;
      break;
    }
    if (p >= armAt && to - p >= margin) {
      const std::size_t column = columnOf(p);
      if (cycle.armed && column == cycle.column && p > cycle.from && blockStart_ <= cycle.from) {
        const std::size_t after = repeatCycle(cycle, p, to - margin);
        cycle.armed = false;
        armAt = after;
        if (after > p) {
          p = after;
          continue;
        }
      } else if (!cycle.armed || blockStart_ > cycle.from) {
        cycle = {p, count_, column, true};
      }
    }
    if (!narrow && stride1_ != 0) p = rowMatches(first, p, to);
    if (to - p < kMinMatch) continue;
    std::size_t o = columnOf(p);
    const std::size_t run = runAtColumn(o, to - p);
    const std::size_t whole = run >= kMaxMatch ? run : narrow && to - p >= kMaxMatch ? to - p : 0;
    if (whole > 0) {
      p = bulk(p, whole, run >= kMaxMatch ? 1 : n);
      continue;
    }
    Candidate c = searchCopy(o, p, to);
    if (c.len >= kMinMatch && c.len < kLazyBelow && to - p > kMinMatch + 1) {
      const std::size_t o1 = o + 1 == n ? 0 : o + 1;
      const Candidate next = searchCopy(o1, p + 1, to);
      if (next.len > c.len) {
        literalByte(row[o]);
        ++p;
        o = o1;
        maybeEndBlock(p);
        c = next;
      }
    }
    if (worthMatching(c)) {
      match(c.len, c.dist);
      p += c.len;
    } else {
      literalByte(row[o]);
      ++p;
    }
    maybeEndBlock(p);
  }
  p_ = p;
  return tail;
}

// In rows wider than a match, from a position whose run is shorter than a
// match, searchCopy's longest is the whole match one row up (and no lazy
// step applies to it): a stretch of those is taken at once, up to a
// position with a long run, the block's end or kMaxMatch bytes before `to`.
// Returns the position after them.
std::size_t Compressor::rowMatches(std::size_t first, std::size_t p, std::size_t to) {
  const std::size_t start = count_;
  // The column steps on by a match each time; rows are wider than one.
  std::size_t o = (p - first) % stride_;
  while (to - p >= kMaxMatch && count_ < kBlockSymbols && runAtColumn(o, kMaxMatch) < kMaxMatch) {
    symbols_[count_++] = static_cast<Symbol>((kMaxMatch << 16) | stride_);
    p += kMaxMatch;
    o += kMaxMatch;
    if (o >= stride_) o -= stride_;
  }
  const auto taken = static_cast<std::uint32_t>(count_ - start);
  if (taken == 0) return p;
  const unsigned ds = distSlot(stride_);
  litFreq_[kFirstLengthCode + kLengthSlot[kMaxMatch]] += taken;
  distFreq_[ds] += taken;
  extraBits_ += std::uint64_t{taken} * (kLengthExtra[kLengthSlot[kMaxMatch]] + kDistExtra[ds]);
  maybeEndBlock(p);
  return p;
}

// The symbols from cycle.from to p, which ends where it began in the row,
// again as many times as they fit before `limit` and in the block; returns
// the position after them.
std::size_t Compressor::repeatCycle(const Cycle& cycle, std::size_t p, std::size_t limit) {
  const std::size_t period = p - cycle.from;
  const std::size_t symbols = count_ - cycle.symbols;
  std::size_t times = p < limit ? (limit - p) / period : 0;
  times = std::min(times, (kBlockSymbols - count_) / symbols);
  if (times == 0) return p;
  const Symbol* once = symbols_.data() + cycle.symbols;
  for (std::size_t k = 0; k < times; ++k) {
    std::memcpy(symbols_.data() + count_, once, symbols * sizeof(Symbol));
    count_ += symbols;
  }
  const auto reps = static_cast<std::uint32_t>(times);
  for (std::size_t i = 0; i < symbols; ++i) {
    const unsigned x = once[i] >> 16;
    const unsigned dist = once[i] & 0xFFFF;
    if (dist == 0) {
      litFreq_[x] += reps;
      continue;
    }
    const unsigned ls = kLengthSlot[x];
    const unsigned ds = distSlot(dist);
    litFreq_[kFirstLengthCode + ls] += reps;
    distFreq_[ds] += reps;
    extraBits_ += std::uint64_t{reps} * (kLengthExtra[ls] + kDistExtra[ds]);
  }
  p += times * period;
  maybeEndBlock(p);
  return p;
}

// Lays the copies [from, to) into the buffer. Few go after the bytes there.
// More, or a buffer past its capacity, start a buffer of the last history_
// bytes: at least the last two copies (what the rows after them are matched
// against one and two rows up); matches never reach behind base_.
void Compressor::layCopies(const std::uint8_t* row, std::size_t first, std::size_t from, std::size_t to) {
  const std::size_t n = stride_;
  if (to - from > history_ || to - base_ > capacity_) {
    const std::size_t keep = std::max(base_, to - history_);
    if (keep < from) std::memmove(buf_.data(), ptr(keep), from - keep);
    base_ = keep;
  }
  // One row's worth from the first position laid, then the bytes laid so
  // far doubled: the copies are periodic.
  const std::size_t start = std::max(base_, from);
  std::uint8_t* dst = buf_.data() + (start - base_);
  const std::size_t total = to - start;
  const std::size_t o = (start - first) % n;
  std::size_t done = std::min(n - o, total);
  std::memcpy(dst, row + o, done);
  if (done < total) {
    const std::size_t rest = std::min(o, total - done);
    std::memcpy(dst + done, row, rest);
    done += rest;
  }
  while (done < total) {
    const std::size_t len = std::min(done, total - done);
    std::memcpy(dst + done, dst, len);
    done += len;
  }
  end_ = to;
}

}  // namespace markforge::barcode::deflate
