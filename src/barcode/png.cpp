#include "barcode/png.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "barcode/deflate.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#define MARKFORGE_PNG_SSE2 1
#endif

namespace markforge::barcode {

namespace {

// ---- row filters (PNG filter method 0) ----
// x is a sample, a its left neighbour, b the one above, c the one above a;
// a and c are 0 in the first column, b and c are 0 in the first row.

enum FilterType : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };
constexpr std::size_t kFilterTypes = 5;

constexpr int paethPredictor(int a, int b, int c) {
  const int pa = b > c ? b - c : c - b;
  const int pb = a > c ? a - c : c - a;
  const int pc = b + a - 2 * c > 0 ? b + a - 2 * c : 2 * c - b - a;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

using Filtered = std::array<std::uint8_t, kFilterTypes>;

// The sample filtered by each type, in the order of their numbers.
constexpr Filtered filtered(int x, int a, int b, int c) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x - a), static_cast<std::uint8_t>(x - b),
          static_cast<std::uint8_t>(x - ((a + b) >> 1)), static_cast<std::uint8_t>(x - paethPredictor(a, b, c))};
}

// A filtered byte's cost: its distance from zero read as a signed byte.
constexpr unsigned byteCost(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// A stretch of columns over which the row and the row above each keep one
// value: x here, b above. Its first column has the stretch before it as left
// and upper-left neighbours (0 and 0 in the first column); the columns after
// have the stretch's own values there, so all of them filter alike.
struct Stretch {
  std::uint64_t length;
  Filtered first;
  Filtered rest;
};

// Barcode rows hold only the samples 0 and 255, and their stretches take
// their filtered values and costs from this table: index bit 0 is x, bit 1
// b, bit 2 the left neighbour and bit 3 the upper-left one (1 for 255).
struct TwoLevel {
  Filtered first;
  Filtered rest;
  std::array<std::uint8_t, kFilterTypes> firstCost;
  std::array<std::uint8_t, kFilterTypes> restCost;
};
constexpr auto kTwoLevel = [] {
  std::array<TwoLevel, 16> t{};
  for (unsigned i = 0; i < 16; ++i) {
    const auto level = [&](unsigned bit) { return (i >> bit) & 1u ? 255 : 0; };
    t[i].first = filtered(level(0), level(2), level(1), level(3));
    t[i].rest = filtered(level(0), level(0), level(1), level(1));
    for (std::size_t f = 0; f < kFilterTypes; ++f) {
      t[i].firstCost[f] = static_cast<std::uint8_t>(byteCost(t[i].first[f]));
      t[i].restCost[f] = static_cast<std::uint8_t>(byteCost(t[i].rest[f]));
    }
  }
  return t;
}();

// ---- rows of modules ----
// A row of modules: `left` pixels of the margin value, each sample (0 or
// 255) `scale` pixels wide, then the margin value to the row's end. Over a
// row of the same grid, a module's first column has the module before as
// left neighbour, its other columns itself: so a row filters in a few
// vector steps per sixteen modules, whatever the scale.

struct Grid {
  std::uint64_t left = 0;
  std::uint64_t scale = 0;
  std::size_t count = 0;
  bool operator==(const Grid&) const = default;
};

// The samples of a grid row with one more before them (the left neighbour
// of the first module: the margin, or 0 when there is none) and room for
// whole blocks of sixteen after.
struct Padded {
  std::vector<std::uint8_t> bytes;
  const std::uint8_t* samples() const { return bytes.data() + 1; }
  void fill(const std::uint8_t* samples, std::size_t count, std::uint8_t before) {
    if (bytes.size() < count + 33) bytes.resize(count + 33);
    bytes[0] = before;
    std::memcpy(bytes.data() + 1, samples, count);
  }
  void fill(std::uint8_t value, std::size_t count, std::uint8_t before) {
    if (bytes.size() < count + 33) bytes.resize(count + 33);
    bytes[0] = before;
    std::memset(bytes.data() + 1, value, count);
  }
};

// The filter costs of the modules [0, count) of x over b (padded as above):
// the sum over their first columns of each type, and over one of their other
// columns (None, Up, Average; Sub and Paeth cost nothing there).
struct ModuleCosts {
  std::array<std::uint64_t, kFilterTypes> first{};
  std::array<std::uint64_t, kFilterTypes> rest{};
};

ModuleCosts moduleCosts(const std::uint8_t* x, const std::uint8_t* b, std::size_t count) {
  ModuleCosts m;
  std::size_t i = 0;
#if MARKFORGE_PNG_SSE2
  // With samples 0 and 255: None, Sub, Up and Paeth cost 1 where the
  // filtered byte is not 0; Average costs 127 or 128 where its prediction
  // falls between the two levels.
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  const __m128i c127 = _mm_set1_epi8(127);
  __m128i first[kFilterTypes] = {zero, zero, zero, zero, zero};
  __m128i restNone = zero, restUp = zero, restAvg = zero;
  const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const auto sum = [&](__m128i acc, __m128i v) { return _mm_add_epi64(acc, _mm_sad_epu8(v, zero)); };
  for (; i < count; i += 16) {
    const __m128i X = load(x + i);
    const __m128i A = load(x + i - 1);
    const __m128i B = load(b + i);
    const __m128i C = load(b + i - 1);
    // The last block's lanes past the count cost nothing.
    const std::size_t valid = std::min<std::size_t>(16, count - i);
    const __m128i lanes = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(valid)),
                                         _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    const __m128i xBit = _mm_and_si128(_mm_and_si128(X, one), lanes);
    const __m128i xa = _mm_and_si128(_mm_and_si128(_mm_xor_si128(X, A), one), lanes);
    const __m128i xb = _mm_and_si128(_mm_and_si128(_mm_xor_si128(X, B), one), lanes);
    const __m128i between = _mm_and_si128(_mm_add_epi8(xBit, c127), lanes);
    const __m128i eqAB = _mm_cmpeq_epi8(A, B);
    const __m128i avgFirst = _mm_or_si128(_mm_and_si128(eqAB, xa), _mm_andnot_si128(eqAB, between));
    const __m128i avgRest = _mm_andnot_si128(_mm_cmpeq_epi8(X, B), between);
    const __m128i eqAC = _mm_cmpeq_epi8(A, C);
    const __m128i paethPred = _mm_or_si128(_mm_and_si128(eqAC, B), _mm_andnot_si128(eqAC, A));
    const __m128i paeth = _mm_and_si128(_mm_and_si128(_mm_xor_si128(X, paethPred), one), lanes);
    first[kNone] = sum(first[kNone], xBit);
    first[kSub] = sum(first[kSub], xa);
    first[kUp] = sum(first[kUp], xb);
    first[kAverage] = sum(first[kAverage], avgFirst);
    first[kPaeth] = sum(first[kPaeth], paeth);
    restNone = sum(restNone, xBit);
    restUp = sum(restUp, xb);
    restAvg = sum(restAvg, avgRest);
  }
  const auto total = [](__m128i v) {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
  };
  for (std::size_t f = 0; f < kFilterTypes; ++f) m.first[f] = total(first[f]);
  m.rest[kNone] = total(restNone);
  m.rest[kUp] = total(restUp);
  m.rest[kAverage] = total(restAvg);
#else
  for (; i < count; ++i) {
    const TwoLevel& t = kTwoLevel[(x[i] & 1u) | (b[i] & 1u) << 1 | (x[i - 1] & 1u) << 2 | (b[i - 1] & 1u) << 3];
    for (std::size_t f = 0; f < kFilterTypes; ++f) {
      m.first[f] += t.firstCost[f];
      m.rest[f] += t.restCost[f];
    }
  }
#endif
  return m;
}

// The modules' filtered bytes under `type`: each module's first column into
// f1[i], its other columns into f2[i].
void moduleBytes(FilterType type, const std::uint8_t* x, const std::uint8_t* b, std::size_t count, std::uint8_t* f1,
                 std::uint8_t* f2) {
  std::size_t i = 0;
#if MARKFORGE_PNG_SSE2
  const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const auto store = [](std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
  // The Average prediction rounds down; _mm_avg_epu8 rounds up.
  const auto avgDown = [](__m128i a, __m128i c) {
    return _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
  };
  for (; i < count; i += 16) {
    const __m128i X = load(x + i);
    const __m128i A = load(x + i - 1);
    const __m128i B = load(b + i);
    const __m128i zero = _mm_setzero_si128();
    switch (type) {
      case kNone:
        store(f1 + i, X);
        store(f2 + i, X);
        break;
      case kSub:
        store(f1 + i, _mm_sub_epi8(X, A));
        store(f2 + i, zero);
        break;
      case kUp:
        store(f1 + i, _mm_sub_epi8(X, B));
        store(f2 + i, _mm_sub_epi8(X, B));
        break;
      case kAverage:
        store(f1 + i, _mm_sub_epi8(X, avgDown(A, B)));
        store(f2 + i, _mm_sub_epi8(X, avgDown(X, B)));
        break;
      case kPaeth: {
        const __m128i eqAC = _mm_cmpeq_epi8(A, load(b + i - 1));
        store(f1 + i, _mm_sub_epi8(X, _mm_or_si128(_mm_and_si128(eqAC, B), _mm_andnot_si128(eqAC, A))));
        store(f2 + i, zero);
        break;
      }
    }
  }
#else
  for (; i < count; ++i) {
    const TwoLevel& t = kTwoLevel[(x[i] & 1u) | (b[i] & 1u) << 1 | (x[i - 1] & 1u) << 2 | (b[i - 1] & 1u) << 3];
    f1[i] = t.first[type];
    f2[i] = t.rest[type];
  }
#endif
}

// A row of modules on a grid as runs, into `out`: `left` white pixels, each
// of the `count` samples `scale` pixels wide, then white to `width`.
void gridRuns(std::vector<ByteRun>& out, std::uint64_t left, const std::uint8_t* samples, std::size_t count,
              std::uint64_t scale, std::uint64_t width) {
  out.clear();
  appendRun(out, left, 255);
  for (std::size_t i = 0; i < count; ++i) appendRun(out, scale, samples[i]);
  appendRun(out, width - left - count * scale, 255);
}

// A filter type's cost from the five costs of each kind of column.
FilterType cheapest(const std::array<std::uint64_t, kFilterTypes>& cost) {
  // Candidates in the order Up, Paeth, None, Sub, Average; a later one wins
  // only when strictly cheaper.
  FilterType best = kUp;
  for (const FilterType f : {kPaeth, kNone, kSub, kAverage}) {
    if (cost[f] < cost[best]) best = f;
  }
  return best;
}

unsigned twoLevelIndex(std::uint8_t x, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  return (x & 1u) | (b & 1u) << 1 | (a & 1u) << 2 | (c & 1u) << 3;
}

// The filtered row (its type byte first) of a grid row over a row of the
// same grid, both of 0 and 255 only, with margins of one value each, as
// runs into out (grown as needed, never shrunk); returns how many. f1 and
// f2 hold a byte per module.
std::size_t filterGridRow(const Grid& g, std::uint64_t width, const Padded& cur, std::uint8_t curMargin,
                          const Padded& up, std::uint8_t upMargin, std::vector<std::uint8_t>& f1,
                          std::vector<std::uint8_t>& f2, std::vector<ByteRun>& out) {
  const std::uint64_t k = g.scale;
  const std::size_t m = g.count;
  const std::uint64_t right = width - g.left - m * k;
  const std::uint8_t* x = cur.samples();
  const std::uint8_t* b = up.samples();
  const TwoLevel& leftMargin = kTwoLevel[twoLevelIndex(curMargin, 0, upMargin, 0)];
  const TwoLevel& rightMargin = kTwoLevel[twoLevelIndex(curMargin, x[m - 1], upMargin, b[m - 1])];

  std::array<std::uint64_t, kFilterTypes> cost{};
  const ModuleCosts modules = moduleCosts(x, b, m);
  for (std::size_t f = 0; f < kFilterTypes; ++f) {
    cost[f] = modules.first[f] + (k - 1) * modules.rest[f];
    if (g.left > 0) cost[f] += leftMargin.firstCost[f] + (g.left - 1) * leftMargin.restCost[f];
    if (right > 0) cost[f] += rightMargin.firstCost[f] + (right - 1) * rightMargin.restCost[f];
  }
  const FilterType best = cheapest(cost);

  // The runs of the filtered row: a run begins wherever the byte differs
  // from the one before. Positions count from the filter-type byte.
  // At most two runs per module and per margin, and the type byte's.
  if (out.size() < 2 * m + 5) out.resize(2 * m + 5);
  ByteRun* const runs = out.data();
  std::size_t n = 0;
  std::uint64_t runStart = 0;
  std::uint8_t runValue = best;
  const auto boundary = [&](std::uint64_t at, std::uint8_t v) {
    if (v == runValue) return;
    runs[n++] = {at - runStart, runValue};
    runStart = at;
    runValue = v;
  };
  if (g.left > 0) {
    boundary(1, leftMargin.first[best]);
    if (g.left > 1) boundary(2, leftMargin.rest[best]);
  }
  // f1[i + 1] and f2[i + 1] are module i's bytes; f1[0] and f2[0] the byte
  // before the first module.
  if (f1.size() < m + 33) {
    f1.resize(m + 33);
    f2.resize(m + 33);
  }
  f1[0] = f2[0] = runValue;
  moduleBytes(best, x, b, m, f1.data() + 1, f2.data() + 1);
  const std::uint64_t moduleAt = 1 + g.left;
  // The byte before each module's first column: the last of the module
  // before (its first when the modules are one pixel wide).
  const std::uint8_t* before = k > 1 ? f2.data() : f1.data();
#if MARKFORGE_PNG_SSE2
  if (k > 1 && (best == kSub || best == kPaeth)) {
    // Sub and Paeth leave a module's other columns 0: after the first
    // module, each module whose first byte is not 0 is that byte alone
    // between zeros.
    boundary(moduleAt, f1[1]);
    boundary(moduleAt + 1, 0);
    for (std::size_t i = 0; i < m; i += 16) {
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f1.data() + 1 + i));
      const unsigned valid = (m - i >= 16 ? 0xFFFFu : (1u << (m - i)) - 1) & (i == 0 ? ~1u : ~0u);
      unsigned bits = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, _mm_setzero_si128()))) & valid;
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t module = i + static_cast<unsigned>(std::countr_zero(bits));
        const std::uint64_t at = moduleAt + module * k;
        runs[n++] = {at - runStart, 0};
        runs[n++] = {1, f1[1 + module]};
        runStart = at + 1;
      }
    }
    runValue = 0;
  } else {
    for (std::size_t i = 0; i < m; i += 16) {
      const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
      const __m128i first = load(f1.data() + 1 + i);
      const unsigned valid = m - i >= 16 ? 0xFFFFu : (1u << (m - i)) - 1;
      const unsigned starts =
          ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, load(before + i)))) & valid;
      const unsigned changes =
          k > 1 ? ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, load(f2.data() + 1 + i)))) & valid : 0;
      for (unsigned bits = starts | changes; bits != 0; bits &= bits - 1) {
        const unsigned lane = static_cast<unsigned>(std::countr_zero(bits));
        const std::uint64_t at = moduleAt + (i + lane) * k;
        if ((starts >> lane) & 1u) boundary(at, f1[1 + i + lane]);
        if ((changes >> lane) & 1u) boundary(at + 1, f2[1 + i + lane]);
      }
    }
  }
#else
  for (std::size_t i = 0; i < m; ++i) {
    boundary(moduleAt + i * k, f1[1 + i]);
    if (k > 1) boundary(moduleAt + i * k + 1, f2[1 + i]);
  }
#endif
  (void)before;
  if (right > 0) {
    const std::uint64_t at = moduleAt + m * k;
    boundary(at, rightMargin.first[best]);
    if (right > 1) boundary(at + 1, rightMargin.rest[best]);
  }
  runs[n++] = {1 + width - runStart, runValue};
  return n;
}

// ---- file assembly ----

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void putBE32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  out.insert(out.end(), bytes, bytes + 4);
}

void putChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::size_t len) {
  putBE32(out, static_cast<std::uint32_t>(len));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  if (len > 0) out.insert(out.end(), data, data + len);
  // The CRC covers type and data, which now sit together in out.
  putBE32(out, libdeflate_crc32(0, out.data() + typeAt, 4 + len));
}

// The row and the row above are cut into the stretches where both keep one
// value; each filter type's cost is then a sum over stretches, and the
// chosen type's bytes are a run or two per stretch. Candidates in the order
std::size_t filterRuns(std::span<const ByteRun> runs, std::span<const ByteRun> prev, bool twoLevelRows,
                       std::vector<Stretch>& scratch, std::vector<ByteRun>& filteredRuns) {
  const ByteRun* cur = runs.data();
  const ByteRun* const curEnd = cur + runs.size();
  const ByteRun* up = prev.data();
  if (scratch.size() < runs.size() + prev.size()) scratch.resize(runs.size() + prev.size());
  Stretch* const stretches = scratch.data();
  std::size_t count = 0;
  std::array<std::uint64_t, kFilterTypes> cost{};
  std::uint8_t left = 0;
  std::uint8_t upLeft = 0;
  std::uint64_t curLeft = cur->length;
  std::uint64_t upLeftOver = up->length;
  // Walks the stretches: f(n, x, b, left, upLeft) for each.
  const auto walk = [&](auto f) {
    while (true) {
      const std::uint8_t x = cur->value;
      const std::uint8_t b = up->value;
      const std::uint64_t n = std::min(curLeft, upLeftOver);
      f(n, x, b, left, upLeft);
      left = x;
      upLeft = b;
      curLeft -= n;
      upLeftOver -= n;
      if (curLeft == 0) {
        if (++cur == curEnd) break;
        curLeft = cur->length;
      }
      if (upLeftOver == 0) upLeftOver = (++up)->length;
    }
  };
  if (twoLevelRows) {
    // Stretches counted by their table entry: how many start there, and how
    // many columns follow the first ones.
    std::array<std::uint64_t, 16> firsts{};
    std::array<std::uint64_t, 16> rests{};
    walk([&](std::uint64_t n, std::uint8_t x, std::uint8_t b, std::uint8_t a, std::uint8_t c) {
      const unsigned index = (x & 1u) | (b & 1u) << 1 | (a & 1u) << 2 | (c & 1u) << 3;
      ++firsts[index];
      rests[index] += n - 1;
      stretches[count++] = {n, kTwoLevel[index].first, kTwoLevel[index].rest};
    });
    for (unsigned index = 0; index < 16; ++index) {
      for (std::size_t f = 0; f < kFilterTypes; ++f)
        cost[f] += firsts[index] * kTwoLevel[index].firstCost[f] + rests[index] * kTwoLevel[index].restCost[f];
    }
  } else {
    walk([&](std::uint64_t n, std::uint8_t x, std::uint8_t b, std::uint8_t a, std::uint8_t c) {
      const Stretch st{n, filtered(x, a, b, c), filtered(x, x, b, b)};
      for (std::size_t f = 0; f < kFilterTypes; ++f) cost[f] += byteCost(st.first[f]) + (n - 1) * byteCost(st.rest[f]);
      stretches[count++] = st;
    });
  }

  const FilterType best = cheapest(cost);
  // The filtered row's runs: the filter type, then each stretch's first
  // byte and the rest, joined where they have one value.
  if (filteredRuns.size() < 2 * count + 1) filteredRuns.resize(2 * count + 1);
  ByteRun* const out = filteredRuns.data();
  std::size_t n = 0;
  out[n++] = {1, best};
  for (std::size_t k = 0; k < count; ++k) {
    const Stretch& st = stretches[k];
    const std::uint8_t first = st.first[best];
    const std::uint8_t rest = st.rest[best];
    if (out[n - 1].value == first) {
      ++out[n - 1].length;
    } else {
      out[n++] = {1, first};
    }
    if (st.length > 1) {
      if (out[n - 1].value == rest) {
        out[n - 1].length += st.length - 1;
      } else {
        out[n++] = {st.length - 1, rest};
      }
    }
  }
  return n;
}

bool twoLevel(std::span<const ByteRun> runs) {
  return std::all_of(runs.begin(), runs.end(), [](const ByteRun& r) { return r.value == 0 || r.value == 255; });
}

}  // namespace

// The stream's pieces become IDAT chunks as they come: one each time 32768
// bytes of it have gathered, the rest in a last one.
struct PngStream::State final : ByteSink {
  State(std::size_t w, std::size_t h) : width(w), height(h) {}
  void write(const std::uint8_t* data, std::size_t n) override { putChunk(file, "IDAT", data, n); }

  // The row above as runs, made from the grid row it was given as when
  // they are needed.
  const std::vector<ByteRun>& prevAsRuns() {
    if (prevIsGrid) {
      gridRuns(prev, prevGrid.left, prevSamples.samples(), prevGrid.count, prevGrid.scale, width);
      prevIsGrid = false;
    }
    return prev;
  }

  std::size_t width;
  std::size_t height;
  std::size_t rows = 0;
  // The row above (zeros above the first): a grid row (prevIsGrid, its
  // samples and grid, white margins) or runs (prev).
  bool prevIsGrid = false;
  Grid prevGrid;
  Padded prevSamples;
  std::vector<ByteRun> prev;
  bool prevTwoLevel = true;  // prev holds only 0 and 255
  Padded curSamples;
  Padded upSamples;  // a row of one value as samples of the grid
  std::vector<std::uint8_t> f1, f2;
  std::vector<ByteRun> cur;  // a row given as samples, as runs
  std::vector<Stretch> stretches;
  std::vector<ByteRun> filtered;
  std::vector<std::uint8_t> file;
  std::optional<ZlibStream> zlib;

  // Whether the buffers are those of a small image, worth keeping.
  bool small() const {
    return prev.capacity() + cur.capacity() + filtered.capacity() + stretches.capacity() <= 4096 &&
           prevSamples.bytes.capacity() + curSamples.bytes.capacity() + upSamples.bytes.capacity() + f1.capacity() +
                   f2.capacity() <=
               16384;
  }
  // Ready for a new image, as if new: every buffer is written before it
  // is read, so only the row above and the counts start afresh.
  void reset(std::size_t w, std::size_t h) {
    width = w;
    height = h;
    rows = 0;
    prevIsGrid = false;
    prevTwoLevel = true;
    prev.clear();
  }
};

thread_local std::unique_ptr<PngStream::State> PngStream::spare_;

PngStream::PngStream(std::unique_ptr<State> s) : s_(std::move(s)) {}
PngStream::PngStream(PngStream&&) noexcept = default;
PngStream& PngStream::operator=(PngStream&&) noexcept = default;
PngStream::~PngStream() {
  if (!s_ || spare_ || !s_->small()) return;
  s_->zlib.reset();
  s_->file = {};
  spare_ = std::move(s_);
}

Result<PngStream> PngStream::start(std::int64_t w, std::int64_t h) {
  if (w < 1 || h < 1 || w > kMaxPNGDimension || h > kMaxPNGDimension) return ErrPNGSize;
  const std::size_t width = static_cast<std::size_t>(w);
  std::unique_ptr<State> s = std::move(spare_);
  if (s) {
    s->reset(width, static_cast<std::size_t>(h));
  } else {
    s = std::make_unique<State>(width, static_cast<std::size_t>(h));
    // Room for the rows' runs from the start.
    s->prev.reserve(256);
    s->filtered.reserve(512);
  }
  s->prev.push_back({width, 0});
  s->file.reserve(4096);  // a small image's file

  auto zlib = ZlibStream::start(*s);
  if (!zlib) return zlib.error();
  s->zlib.emplace(std::move(*zlib));

  s->file.insert(s->file.end(), kSignature.begin(), kSignature.end());
  std::array<std::uint8_t, 13> ihdr{};
  for (int k = 0; k < 4; ++k) {
    ihdr[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(width >> (24 - 8 * k));
    ihdr[static_cast<std::size_t>(4 + k)] = static_cast<std::uint8_t>(s->height >> (24 - 8 * k));
  }
  ihdr[8] = 8;  // bit depth; colour type 0 (gray), compression, filter and interlace methods all 0
  putChunk(s->file, "IHDR", ihdr.data(), ihdr.size());
  return PngStream(std::move(s));
}

void PngStream::putRuns(std::span<const ByteRun> runs) {
  State& s = *s_;
  const bool curTwoLevel = twoLevel(runs);
  std::size_t n = 0;  // the filtered row's runs in s.filtered
  if (runs.size() == 1 && s.prevIsGrid && curTwoLevel) {
    // A row of one value over a grid row: a grid row of that value.
    const std::uint8_t v = runs[0].value;
    s.curSamples.fill(v, s.prevGrid.count, s.prevGrid.left > 0 ? v : 0);
    n = filterGridRow(s.prevGrid, s.width, s.curSamples, v, s.prevSamples, 255, s.f1, s.f2, s.filtered);
  } else {
    n = filterRuns(runs, s.prevAsRuns(), curTwoLevel && s.prevTwoLevel, s.stretches, s.filtered);
  }
  s.zlib->append({s.filtered.data(), n});
  s.prevIsGrid = false;
  s.prev.assign(runs.begin(), runs.end());
  s.prevTwoLevel = curTwoLevel;
  ++s.rows;
}

void PngStream::putModules(const std::uint8_t* samples, std::size_t count, std::uint64_t scale, std::uint64_t left) {
  State& s = *s_;
  const Grid g{left, scale, count};
  s.curSamples.fill(samples, count, left > 0 ? 255 : 0);
  std::size_t n = 0;  // the filtered row's runs in s.filtered
  if (s.prevIsGrid && s.prevGrid == g) {
    n = filterGridRow(g, s.width, s.curSamples, 255, s.prevSamples, 255, s.f1, s.f2, s.filtered);
  } else if (!s.prevIsGrid && s.prev.size() == 1 && s.prevTwoLevel) {
    // Below a row of one value, as below a grid row of that value.
    const std::uint8_t v = s.prev[0].value;
    s.upSamples.fill(v, count, left > 0 ? v : 0);
    n = filterGridRow(g, s.width, s.curSamples, 255, s.upSamples, v, s.f1, s.f2, s.filtered);
  } else {
    gridRuns(s.cur, left, samples, count, scale, s.width);
    n = filterRuns(s.cur, s.prevAsRuns(), s.prevTwoLevel, s.stretches, s.filtered);
  }
  s.zlib->append({s.filtered.data(), n});
  std::swap(s.prevSamples, s.curSamples);
  s.prevGrid = g;
  s.prevIsGrid = true;
  s.prevTwoLevel = true;
  ++s.rows;
}

void PngStream::putRow(const std::uint8_t* samples) {
  State& s = *s_;
  s.cur.clear();
  appendRunsOf(s.cur, samples, s.width);
  putRuns(s.cur);
}

// Up costs 0 on a row equal to the one above, and no filter costs less:
// each such row is the Up filter byte and zeros.
void PngStream::repeatRow(std::int64_t count) {
  if (count <= 0) return;
  State& s = *s_;
  const ByteRun equalRow[2] = {{1, kUp}, {s.width, 0}};
  s.zlib->appendCopies(equalRow, static_cast<std::uint64_t>(count));
  s.rows += static_cast<std::size_t>(count);
}

Result<PngBytes> PngStream::finish() {
  State& s = *s_;
  if (s.rows != s.height) return ErrPNGCompress;
  s.zlib->finish();
  putChunk(s.file, "IEND", nullptr, 0);
  s.file.shrink_to_fit();  // the caller keeps it while it writes it out
  return std::move(s.file);
}

}  // namespace markforge::barcode
