// The parser, a run at a time: greedy, at each position the longest match
// of at most 258 bytes, from the run of the byte before or from an earlier
// place where the next two runs recur, the nearer on equal lengths. Also the
// history of runs it reads.
//
// Filtered barcode rows are runs of zeros between single bytes where a bar
// begins or ends, and what recurs is a stretch of those: the same bars one
// module row up, or a little to the side. A match is therefore sought
// through the first run boundary after its start: the runs after it (two of
// them, values and lengths) name the earlier places to try, the bytes up to
// it must end the run before the earlier place, and from there the match is
// measured run by run. Measured on the service's typical symbols this gives
// streams 5–15% smaller than a byte-wise greedy search of four-byte hashes,
// one and two rows up, at a fraction of the work: a step costs a few runs,
// not a few bytes.
#include <algorithm>

#include "barcode/deflate_internal.hpp"

namespace markforge::barcode::deflate {

namespace {

std::uint32_t hashRuns(std::uint8_t v0, std::uint64_t n0, std::uint8_t v1, std::uint64_t n1) {
  const std::uint64_t x = (n0 << 40) ^ (n1 << 16) ^ (std::uint64_t{v0} << 8) ^ v1;
  return static_cast<std::uint32_t>((x * 0x9E3779B97F4A7C15u) >> (64 - kHashBits));
}

}  // namespace

std::uint64_t Compressor::runAt(std::uint64_t pos) const {
  // Mostly a position near the end (where the parser stands after copies):
  // the last few runs first.
  std::size_t end = runs_.size() - 1;
  for (int k = 0; k < 4 && end > 0; ++k) {
    if (runs_[end - 1].start <= pos) return first_ + end - 1;
    --end;
  }
  const auto it = std::upper_bound(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(end), pos,
                                   [](std::uint64_t at, const Run& run) { return at < run.start; });
  return first_ + static_cast<std::uint64_t>(it - runs_.begin()) - 1;
}

void Compressor::dropOldRuns() {
  // Matches reach kWindow bytes back from the next position to parse; a
  // block may still be stored while its bytes are kept (a block of literals
  // spans at most kBlockSymbols bytes).
  std::uint64_t keepFrom = p_ > kWindow + kMaxMatch ? p_ - kWindow - kMaxMatch : 0;
  if (blockStart_ < keepFrom && p_ - blockStart_ <= 2 * kWindow) keepFrom = blockStart_;
  const std::uint64_t keepRun = std::min(runAt(std::max(keepFrom, historyStart())), run_);
  const std::size_t drop = static_cast<std::size_t>(keepRun - first_);
  if (drop < runs_.size() / 2) return;
  runs_.erase(runs_.begin(), runs_.begin() + static_cast<std::ptrdiff_t>(drop));
  first_ = keepRun;
  // A match may have passed over runs the table does not have yet, and the
  // parse stopped in a long run after them: those dropped now lie out of
  // every match's reach, and the table goes on from the oldest run kept.
  inserted_ = std::max(inserted_, first_);
}

// (Runs are numbered from the history's oldest in these two, so that each
// look at a run is one load.)
__attribute__((always_inline)) inline void Compressor::insertUpTo(std::uint64_t upTo) {
  const Run* h = runs_.data();
  std::uint64_t r = std::max(inserted_, solidFrom_);
  for (; r < upTo; ++r) {
    const Run* run = h + (r - first_);
    std::uint64_t& slot =
        head_[hashRuns(run[0].value, run[1].start - run[0].start, run[1].value, run[2].start - run[1].start)];
    slot = (slot << 16) | (r & 0xFFFF);
  }
  inserted_ = std::max(inserted_, r);
}

__attribute__((always_inline)) inline Compressor::Candidate Compressor::longest(std::uint64_t p, std::uint64_t b,
                                                                                Candidate best) {
  const Run* h = runs_.data();
  const std::size_t runs = runs_.size() - 1;
  const std::size_t lb = static_cast<std::size_t>(b - first_);
  const std::uint64_t sb = h[lb].start;
  const std::uint64_t nb = h[lb + 1].start - sb;
  const std::uint64_t nb1 = h[lb + 2].start - h[lb + 1].start;
  const std::uint8_t vb = h[lb].value;
  const std::uint8_t vb1 = h[lb + 1].value;
  const std::uint64_t gap = sb - p;  // bytes of run b − 1 before run b
  const std::uint64_t maxLen = std::min<std::uint64_t>(kMaxMatch, end() - p);
  std::uint64_t& slot = head_[hashRuns(vb, nb, vb1, nb1)];
  const std::uint64_t recent = slot;
  // Run b goes into the table now that its bucket is at hand.
  if (inserted_ <= b) {
    slot = (recent << 16) | (b & 0xFFFF);
    inserted_ = b + 1;
  }
  if (best.len >= maxLen) return best;
  // Earlier runs of the stream with these next two runs, newest (nearest)
  // first; the run before each must end like the bytes before run b.
  const std::uint64_t reach = b - (std::max(first_, solidFrom_) + (gap > 0 ? 1 : 0));
  std::uint64_t ways = recent;
  for (unsigned way = 0; way < kWays; ++way, ways >>= 16) {
    const std::size_t back = static_cast<std::size_t>((b - ways) & 0xFFFF);
    if (back == 0 || back > reach) continue;
    const Run* j = h + (lb - back);
    const std::uint64_t dist = sb - j[0].start;
    if (dist > kWindow) break;  // the older ones lie farther back still
    if (j[0].value != vb || j[1].value != vb1 || j[1].start - j[0].start != nb || j[2].start - j[1].start != nb1)
      continue;
    if (gap > 0 && (j[-1].value != h[lb - 1].value || j[0].start - j[-1].start < gap)) continue;
    std::uint64_t len = gap + nb + nb1;
    const Run* here = h + lb + 2;
    const Run* there = j + 2;
    for (; len < maxLen && here < h + runs; ++here, ++there) {
      if (here->value != there->value) break;
      const std::uint64_t a = here[1].start - here->start;
      const std::uint64_t c = there[1].start - there->start;
      len += std::min(a, c);
      if (a != c) break;
    }
    len = std::min(len, maxLen);
    if (len > best.len) {
      best = {len, dist};
      if (len == maxLen) break;
    }
  }
  return best;
}

std::uint64_t Compressor::repeatMatch(std::uint64_t p, std::uint64_t times, std::size_t dist) {
  const Symbol s = matchSymbol(kMaxMatch, dist);
  while (times > 0) {
    const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(times, kBlockSymbols - count_));
    std::fill_n(symbols_.data() + count_, now, s);
    count_ += now;
    litFreq_[codeOf(s)] += static_cast<std::uint32_t>(now);
    distFreq_[distSlotOf(s)] += static_cast<std::uint32_t>(now);
    p += now * kMaxMatch;
    times -= now;
    maybeEndBlock(p);
  }
  return p;
}

// Until final_, the parse stops where a match could reach into the open run
// or where the run after the next boundary is the open run: their lengths
// are not known yet.
void Compressor::parse(std::uint64_t stop) {
  if (runs_.size() == 1) return;
  const std::uint64_t open = runCount() - 1;
  const std::uint64_t openStart = startOf(open);
  const std::uint64_t limit = std::min(stop, final_                  ? end()
                                             : openStart > kMaxMatch ? openStart - kMaxMatch
                                                                     : std::uint64_t{0});
  std::uint64_t p = p_;
  std::uint64_t r = run_;
  while (p < limit) {
    while (endOf(r) <= p) ++r;
    const std::uint64_t start = startOf(r);
    // The run of the byte before, as far as it goes.
    const std::uint64_t ahead = p > start ? endOf(r) - p : 0;
    if (ahead >= kMaxMatch) {
      p = bulk(p, ahead, 1);
      continue;
    }
    Candidate best;
    if (ahead >= kMinMatch) best = {ahead, 1};
    // The match is sought through the end of the run at p, even where p
    // starts that run: an earlier run of its value that began sooner ends
    // the same way. Only the stream's last runs are looked up from p.
    std::uint64_t b = r + 1;
    if (final_ && p == start && b + 1 >= runCount()) b = r;
    if (b + 1 < runCount() && (final_ || b + 1 < open)) {
      insertUpTo(b);
      best = longest(p, b, best);
    } else if (!final_) {
      break;
    }
    if (worthMatching(best)) {
      match(static_cast<std::size_t>(best.len), static_cast<std::size_t>(best.dist));
      p += best.len;
    } else {
      literalByte(valueOf(r));
      ++p;
    }
    maybeEndBlock(p);
  }
  p_ = p;
  run_ = r;
  // Whole stretches at a time, so that each run is moved about once, and
  // nothing for a small image.
  if (runs_.size() >= 8192) dropOldRuns();
}

void Compressor::appendBytes(const std::uint8_t* data, std::size_t n) {
  adler_.bytes(data, n);
  // Runs a piece at a time, parsed as they come.
  constexpr std::size_t kPiece = 4096;
  for (std::size_t at = 0; at < n;) {
    const std::size_t stop = std::min(n, at + kPiece);
    while (at < stop) {
      std::size_t e = at + 1;
      while (e < n && data[e] == data[at]) ++e;
      pushRun(e - at, data[at]);
      at = e;
    }
    parse();
  }
}

}  // namespace markforge::barcode::deflate
