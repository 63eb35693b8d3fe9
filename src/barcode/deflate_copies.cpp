// Copies of a row (the rows a PNG repeats): the first few go into the
// history and through the parser as any input; the ones after are coded
// from the row alone, without walking their runs; the last window of them
// goes into the history again for what follows, the middle left out.
#include <algorithm>

#include "barcode/deflate_internal.hpp"

namespace markforge::barcode::deflate {

void Compressor::appendCopies(std::span<const ByteRun> row, std::uint64_t count) {
  std::uint64_t stride = 0;
  for (const ByteRun& r : row) stride += r.length;
  if (stride == 0 || count == 0) return;
  Adler32 rowAdler;
  for (const ByteRun& r : row) rowAdler.run(r.length, r.value);
  adler_.copies(rowAdler.value(), stride, count);

  const auto pushRow = [&] {
    for (const ByteRun& r : row) {
      if (r.length > 0) pushRun(r.length, r.value);
    }
  };
  // Rows wider than the window have no match one row up: their copies are
  // parsed as any input (mostly whole runs of 258-byte matches).
  const std::uint64_t first = end();
  std::uint64_t given = 0;
  if (stride <= kWindow && count <= ~std::uint64_t{0} / stride - first / stride - 1) {
    const std::uint64_t last = first + count * stride;
    // The copies of the same row last time, if a match reaches back to
    // them: then the parser stops where these begin, and codeCopies takes
    // over from there; otherwise the parser works through the copies until
    // a whole row lies behind it. codeCopies goes on up to a match's
    // length before their end.
    const bool sameRow =
        std::equal(row.begin(), row.end(), bandRow_.begin(), bandRow_.end(),
                   [](const ByteRun& a, const ByteRun& b) { return a.length == b.length && a.value == b.value; });
    const bool again =
        sameRow && bandEnd_ > 0 && bandEnd_ - stride >= bandStart_ && first - (bandEnd_ - stride) <= kWindow;
    const std::uint64_t earlier = again ? (bandEnd_ - bandStart_) / stride : 0;
    const std::uint64_t earlierEnd = bandEnd_;
    const std::uint64_t startAt = again ? first : first + stride;
    while (given < count && p_ < startAt) {
      pushRow();
      ++given;
      parse(startAt);
    }
    bandStart_ = first;
    bandEnd_ = last;
    if (!sameRow) bandRow_.assign(row.begin(), row.end());
    if (p_ >= startAt && p_ + kMaxMatch < last) {
      codeCopies(row, stride, first, last - kMaxMatch, earlier, earlierEnd);
      // The copies that the history needs from here on: those that matches
      // from p_ on reach back into; the ones between are a gap no match
      // reaches.
      const std::uint64_t needFrom = p_ > kWindow + kMaxMatch + stride ? p_ - kWindow - kMaxMatch - stride : 0;
      const std::uint64_t skip = needFrom > first + given * stride ? (needFrom - first) / stride - given : 0;
      if (skip > 0) {
        // One run stands for the gap, of a value unlike its neighbours';
        // nothing is entered into the table from before it, nor matched
        // into it.
        const std::uint8_t firstValue =
            std::find_if(row.begin(), row.end(), [](const ByteRun& r) { return r.length > 0; })->value;
        std::uint8_t v = 0;
        while (v == runs_[runs_.size() - 2].value || v == firstValue) ++v;
        runs_.back().value = v;
        runs_.push_back({runs_.back().start + skip * stride, 0});
        given += skip;
        gapEnd_ = end();
        solidFrom_ = runCount();
        inserted_ = runCount();
      }
    }
  }
  if (given + 1 < count && end() + (count - 1 - given) * stride <= p_ + 2 * kWindow) {
    // The parser keeps up with these below: all but the last at once.
    pushCopies(row, count - 1 - given);
    given = count - 1;
  }
  for (; given + 1 < count; ++given) {
    pushRow();
    if (end() > p_ + 2 * kWindow) parse();
  }
  if (given < count) {
    // Later matches find the last copy nearest: the others need not be in
    // the table.
    inserted_ = std::max(inserted_, runCount());
    pushRow();
  }
  run_ = runAt(p_);
  parse();
}

void Compressor::pushCopies(std::span<const ByteRun> row, std::uint64_t n) {
  // The row's runs as the history would hold them: the empty ones left out,
  // neighbours of one value joined (as they mostly are already).
  bool joined = row[0].length > 0;
  for (std::size_t i = 1; joined && i < row.size(); ++i) joined = row[i].length > 0 && row[i].value != row[i - 1].value;
  if (!joined) {
    bandRuns_.clear();
    for (const ByteRun& r : row) appendRun(bandRuns_, r.length, r.value);
  }
  const std::span<const ByteRun> runs = joined ? row : std::span<const ByteRun>(bandRuns_);
  for (const ByteRun& r : runs) pushRun(r.length, r.value);
  if (--n == 0) return;
  const std::size_t m = runs.size();
  if (m == 1) {
    runs_.back().start += n * runs[0].length;
    return;
  }
  // Each further copy continues the open run when the row ends in the value
  // it starts with, then adds its other runs.
  const bool wraps = runs[m - 1].value == runs[0].value;
  const std::size_t from = wraps ? 1 : 0;
  const std::size_t old = runs_.size();
  runs_.resize(old + static_cast<std::size_t>(n) * (m - from));
  Run* s = runs_.data() + old - 1;  // the end of the history
  std::uint64_t at = s->start;
  if (!wraps && m == 2) {
    // The common row: a filter byte and a run of zeros.
    const ByteRun a = runs[0];
    const ByteRun b = runs[1];
    for (std::uint64_t c = 0; c < n; ++c, s += 2) {
      s[0].value = a.value;
      s[1].start = at + a.length;
      s[1].value = b.value;
      at += a.length + b.length;
      s[2].start = at;
    }
    s->value = 0;
    return;
  }
  for (std::uint64_t c = 0; c < n; ++c) {
    if (wraps) {
      at += runs[0].length;
      s->start = at;
    }
    for (std::size_t j = from; j < m; ++j) {
      s->value = runs[j].value;
      ++s;
      at += runs[j].length;
      s->start = at;
    }
  }
  s->value = 0;
}

// `times` matches of a row up from p, which the copies' periodicity makes
// whole matches; returns the position after them.
__attribute__((always_inline)) inline std::uint64_t Compressor::matchesUp(std::uint64_t p, std::uint64_t times,
                                                                          std::uint64_t stride) {
  if (times >= 8) return repeatMatch(p, times, static_cast<std::size_t>(stride));
  for (; times > 0; --times) {
    match(kMaxMatch, static_cast<std::size_t>(stride));
    p += kMaxMatch;
    maybeEndBlock(p);
  }
  return p;
}

// At p in the first copy, whose byte is `value`: the same column in the
// last earlier copy reaches to this copy's end, in each earlier one a row
// further (as far as a match goes); the nearest that reaches as far as can
// be, or a literal a byte or two before the next copy. Returns its length.
std::uint64_t Compressor::firstCopyStep(std::uint64_t p, std::uint64_t stride, std::uint64_t first,
                                        std::uint64_t earlier, std::uint64_t earlierEnd, std::uint8_t value) {
  std::uint64_t dist = first - (earlierEnd - stride);
  std::uint64_t reach = first + stride - p;
  for (std::uint64_t k = 1; reach < kMaxMatch && k < earlier && dist + stride <= kWindow; ++k) {
    dist += stride;
    reach += stride;
  }
  std::uint64_t step = std::min(reach, kMaxMatch);
  if (step >= kMinMatch) {
    match(static_cast<std::size_t>(step), static_cast<std::size_t>(dist));
  } else {
    step = 1;
    literalByte(value);
  }
  maybeEndBlock(p + step);
  return step;
}

// The column `step` bytes on: by less than a row but in narrow rows (a
// division per symbol would cost more than the rest of its choice).
static std::uint64_t nextColumn(std::uint64_t column, std::uint64_t step, std::uint64_t stride) {
  column += step;
  if (column >= stride) column = column - stride < stride ? column - stride : column % stride;
  return column;
}

namespace {

// A row being copied, as the coding of its copies asks about it: the run of
// the byte before at a column (how far the byte before continues from
// there), and the byte at a column.

// Any row, its runs looked up from the last column asked about.
class AnyRow {
 public:
  AnyRow(std::span<const ByteRun> row, std::uint64_t stride) : row_(row), stride_(stride) {
    // Only the row's non-empty runs count; a run of the row is continued by
    // the next copy's first run when both have one value.
    std::size_t firstRun = 0;
    while (row[firstRun].length == 0) ++firstRun;
    std::size_t lastRun = row.size();
    while (row[lastRun - 1].length == 0) --lastRun;
    oneValue_ = std::all_of(row.begin(), row.end(),
                            [&](const ByteRun& r) { return r.length == 0 || r.value == row[firstRun].value; });
    wraps_ = row[lastRun - 1].value == row[firstRun].value;
    firstLength_ = row[firstRun].length;
  }
  // A later column of the same run, or the previous copy's last run
  // continuing into this copy's first; a row of one value runs on through
  // every copy.
  std::uint64_t ahead(std::uint64_t column) {
    if (oneValue_) return ~std::uint64_t{0};
    seek(column);
    if (column > runStart_ || (runStart_ == 0 && wraps_))
      return runEnd_ - column + (runEnd_ == stride_ && wraps_ ? firstLength_ : 0);
    return 0;
  }
  std::uint8_t value(std::uint64_t column) {
    seek(column);
    return row_[i_ - 1].value;
  }

 private:
  // The run that holds `column` covers [runStart_, runEnd_); i_ is the run
  // after it.
  void seek(std::uint64_t column) {
    while (column < runStart_) {
      --i_;
      runEnd_ = runStart_;
      runStart_ -= row_[i_ - 1].length;
    }
    while (runEnd_ <= column) {
      runStart_ = runEnd_;
      runEnd_ += row_[i_++].length;
    }
  }

  std::span<const ByteRun> row_;
  std::uint64_t stride_;
  bool oneValue_;
  bool wraps_;
  std::uint64_t firstLength_;
  std::size_t i_ = 0;
  std::uint64_t runStart_ = 0;
  std::uint64_t runEnd_ = 0;
};

// The common row, one byte `lead` (not 0) and zeros to the stride: the run
// of the byte before is the zeros' from a copy's second zero on, to the
// copy's end.
struct CommonRow {
  std::uint8_t lead;
  std::uint64_t stride;
  std::uint64_t ahead(std::uint64_t column) const { return column > 1 ? stride - column : 0; }
  std::uint8_t value(std::uint64_t column) const { return column == 0 ? lead : 0; }
};

}  // namespace

void Compressor::codeCopies(std::span<const ByteRun> row, std::uint64_t stride, std::uint64_t first, std::uint64_t stop,
                            std::uint64_t earlier, std::uint64_t earlierEnd) {
  if (row.size() == 2 && row[0].length == 1 && row[0].value != 0 && row[1].value == 0 && row[1].length > 0) {
    CommonRow common{row[0].value, stride};
    codeCopiesOf(common, stride, first, stop, earlier, earlierEnd);
  } else {
    AnyRow any(row, stride);
    codeCopiesOf(any, stride, first, stop, earlier, earlierEnd);
  }
}

// From each position the copies' own choice: a run of the byte before of
// 258 bytes or more in whole matches of it, otherwise the match one row up,
// which, the copies being periodic, reaches 258 bytes. (These are the
// parser's own choices there: nothing is longer, and nothing nearer as long.)
template <typename Row>
void Compressor::codeCopiesOf(Row& row, std::uint64_t stride, std::uint64_t first, std::uint64_t stop,
                              std::uint64_t earlier, std::uint64_t earlierEnd) {
  std::uint64_t p = p_;
  std::uint64_t column = (p - first) % stride;
  while (p < stop) {
    // The run of the byte before, if the byte before is a copy's (not so at
    // the first copy's start).
    const std::uint64_t ahead = p == first ? 0 : row.ahead(column);
    std::uint64_t step = kMaxMatch;
    if (ahead < kMaxMatch && stride < kMaxMatch && p >= first + stride) {
      // Rows narrower than a match: every match from here on is the one a
      // row up, taken at once.
      p = repeatMatch(p, (stop - p + kMaxMatch - 1) / kMaxMatch, static_cast<std::size_t>(stride));
      break;
    }
    if (ahead >= kMaxMatch) {
      step = std::min(ahead, stop + kMaxMatch - p) / kMaxMatch * kMaxMatch;
      p = bulk(p, step, 1);
    } else if (p >= first + stride) {
      // The match one row up, and again from each column it leads to for
      // as long as the run of the byte before there is shorter than a
      // match: a stretch of one symbol, taken at once. (Rows here are at
      // least a match wide, so a match's column wraps at most once.)
      std::uint64_t times = 1;
      for (std::uint64_t q = p + kMaxMatch; q < stop; q += kMaxMatch, ++times) {
        column += kMaxMatch;
        if (column >= stride) column -= stride;
        if (row.ahead(column) >= kMaxMatch) break;
      }
      p = matchesUp(p, times, stride);
      continue;  // the column is p's already
    } else {
      step = firstCopyStep(p, stride, first, earlier, earlierEnd, row.value(column));
      p += step;
    }
    column = nextColumn(column, step, stride);
  }
  p_ = p;
}

}  // namespace markforge::barcode::deflate
