#include "barcode/png.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "barcode/deflate.hpp"
#include "barcode/raster.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#define MARKFORGE_PNG_SSE2 1
#endif

namespace markforge::barcode {

namespace {

// ---- row filters (PNG filter method 0) ----
// a = left, b = up, c = upper left; a and c are 0 in the first column, b and
// c are 0 in the first row (the caller passes a zero row as "up").

enum FilterType : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

constexpr int paethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(b - c + a - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

template <FilterType F>
inline std::uint8_t filterByte(const std::uint8_t* cur, const std::uint8_t* up, std::size_t i) {
  const int x = cur[i];
  const int a = i > 0 ? cur[i - 1] : 0;
  const int b = up[i];
  const int c = i > 0 ? up[i - 1] : 0;
  int predicted = 0;
  if constexpr (F == kSub) predicted = a;
  if constexpr (F == kUp) predicted = b;
  if constexpr (F == kAverage) predicted = (a + b) >> 1;
  if constexpr (F == kPaeth) predicted = paethPredictor(a, b, c);
  return static_cast<std::uint8_t>(x - predicted);
}

// A filtered byte's cost: its distance from zero read as a signed byte.
inline unsigned byteCost(std::uint8_t v) { return v < 128 ? v : 256u - v; }

#if MARKFORGE_PNG_SSE2
// Sixteen filtered bytes at once, from column i (a multiple of 16).

inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
inline __m128i select(__m128i mask, __m128i ifSet, __m128i ifClear) {
  return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// The Paeth predictor on eight 16-bit lanes.
inline __m128i paethHalf(__m128i a, __m128i b, __m128i c) {
  const __m128i bc = _mm_sub_epi16(b, c);
  const __m128i ac = _mm_sub_epi16(a, c);
  const __m128i pa = abs16(bc);
  const __m128i pb = abs16(ac);
  const __m128i pc = abs16(_mm_add_epi16(bc, ac));
  const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i notB = _mm_cmpgt_epi16(pb, pc);
  return select(notA, select(notB, c, b), a);
}

// With a, b and c each 0 or 255, the Paeth predictor is b when a == c and a
// otherwise: of the eight cases, a == c ≠ b gives pb = 0 < pa = 255, and
// every other case pa = 0 or pa = pb < pc, which pick a.
inline __m128i paethTwoLevel(__m128i a, __m128i b, __m128i c) { return select(_mm_cmpeq_epi8(a, c), b, a); }

// kTwoLevel: cur and up hold only 0 and 255.
template <FilterType F, bool kTwoLevel = false>
inline __m128i filterBlock(const std::uint8_t* cur, const std::uint8_t* up, std::size_t i) {
  const __m128i x = load(cur + i);
  if constexpr (F == kNone) return x;
  const __m128i b = load(up + i);
  if constexpr (F == kUp) return _mm_sub_epi8(x, b);
  const __m128i a = i > 0 ? load(cur + i - 1) : _mm_slli_si128(x, 1);
  if constexpr (F == kSub) return _mm_sub_epi8(x, a);
  if constexpr (F == kAverage) {
    // _mm_avg_epu8 rounds up; the filter rounds down.
    const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
    return _mm_sub_epi8(x, avg);
  }
  const __m128i c = i > 0 ? load(up + i - 1) : _mm_slli_si128(b, 1);
  if constexpr (kTwoLevel) return _mm_sub_epi8(x, paethTwoLevel(a, b, c));
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = paethHalf(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
  const __m128i hi = paethHalf(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
  return _mm_sub_epi8(x, _mm_packus_epi16(lo, hi));
}
#endif

// Whether the n bytes from p are all 0 or 255.
bool twoLevel(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
#if MARKFORGE_PNG_SSE2
  const __m128i ones = _mm_set1_epi8(-1);
  for (; i + 16 <= n; i += 16) {
    const __m128i v = load(p + i);
    const __m128i ok = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, ones));
    if (_mm_movemask_epi8(ok) != 0xFFFF) return false;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] != 0 && p[i] != 255) return false;
  }
  return true;
}

#if MARKFORGE_PNG_SSE2
// From offset 16 − n on: sixteen lanes, the last n of them set.
constexpr std::array<std::uint8_t, 32> kTailMask = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                                    0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
#endif

// Runs filter F over a row and returns its cost. With kStore the filtered
// bytes go to out as well; without, the trial stops once the partial cost
// reaches `limit` (the row can then no longer win) and returns a value ≥ limit.
template <FilterType F, bool kStore, bool kTwoLevel = false>
std::uint64_t runFilter(std::uint8_t* out, const std::uint8_t* cur, const std::uint8_t* up, std::size_t width,
                        std::uint64_t limit) {
  std::uint64_t total = 0;
  std::size_t i = 0;
#if MARKFORGE_PNG_SSE2
  const std::size_t blockEnd = width & ~std::size_t{15};
  const __m128i zero = _mm_setzero_si128();
  while (i < blockEnd) {
    // Sums of absolute signed-byte values via min(v, −v) and psadbw; the
    // limit is checked every 64 columns.
    __m128i acc = zero;
    const std::size_t stop = std::min(blockEnd, i + 64);
    for (; i < stop; i += 16) {
      const __m128i f = filterBlock<F, kTwoLevel>(cur, up, i);
      if constexpr (kStore) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), f);
      const __m128i magnitude = _mm_min_epu8(f, _mm_sub_epi8(zero, f));
      acc = _mm_add_epi64(acc, _mm_sad_epu8(magnitude, zero));
    }
    total += static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
    if (!kStore && total >= limit) return total;
  }
  if (i < width && width >= 16) {
    // The last columns as the last sixteen, the ones already counted masked
    // out (and stored again with the same values).
    const std::size_t at = width - 16;
    const __m128i f = filterBlock<F, kTwoLevel>(cur, up, at);
    if constexpr (kStore) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), f);
    const __m128i fresh = load(kTailMask.data() + (width - i));
    const __m128i magnitude = _mm_and_si128(_mm_min_epu8(f, _mm_sub_epi8(zero, f)), fresh);
    const __m128i sum = _mm_sad_epu8(magnitude, zero);
    return total + static_cast<std::uint64_t>(_mm_cvtsi128_si64(sum)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
  }
#endif
  for (; i < width; ++i) {
    const std::uint8_t f = filterByte<F>(cur, up, i);
    if constexpr (kStore) out[i] = f;
    total += byteCost(f);
  }
  return total;
}

template <FilterType F, bool kTwoLevel = false>
std::uint64_t rowCost(const std::uint8_t* cur, const std::uint8_t* up, std::size_t width, std::uint64_t limit) {
  return runFilter<F, false, kTwoLevel>(nullptr, cur, up, width, limit);
}

template <FilterType F, bool kTwoLevel = false>
void applyFilter(std::uint8_t* out, const std::uint8_t* cur, const std::uint8_t* up, std::size_t width) {
  runFilter<F, true, kTwoLevel>(out, cur, up, width, 0);
}

// Filters one row into out: the filter-type byte, then the filtered samples.
// Candidates in the order Up, Paeth, None, Sub, Average; a later one wins
// only when strictly cheaper. Up, the usual winner on barcode rows, is
// written while it is costed, and only a better filter writes again.
// kTwoLevel: both rows hold only 0 and 255, where Paeth is cheaper to run.
template <bool kTwoLevel>
void filterRow(std::uint8_t* out, const std::uint8_t* cur, const std::uint8_t* up, std::size_t width) {
  std::uint8_t* samples = out + 1;
  FilterType best = kUp;
  std::uint64_t bestCost = runFilter<kUp, true>(samples, cur, up, width, 0);
  const auto trial = [&](FilterType type, std::uint64_t cost) {
    if (cost < bestCost) {
      best = type;
      bestCost = cost;
    }
  };
  if (bestCost > 0) trial(kPaeth, rowCost<kPaeth, kTwoLevel>(cur, up, width, bestCost));
  if (bestCost > 0) trial(kNone, rowCost<kNone>(cur, up, width, bestCost));
  if (bestCost > 0) trial(kSub, rowCost<kSub>(cur, up, width, bestCost));
  if (bestCost > 0) trial(kAverage, rowCost<kAverage>(cur, up, width, bestCost));

  out[0] = best;
  switch (best) {
    case kUp: break;
    case kNone: std::memcpy(samples, cur, width); break;
    case kSub: applyFilter<kSub>(samples, cur, up, width); break;
    case kAverage: applyFilter<kAverage>(samples, cur, up, width); break;
    case kPaeth: applyFilter<kPaeth, kTwoLevel>(samples, cur, up, width); break;
  }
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

struct Free {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<std::uint8_t[], Free>;

}  // namespace

// The stream's pieces become IDAT chunks as they come: one each time 32768
// bytes of it have gathered, the rest in a last one.
struct PngStream::State final : ByteSink {
  State(std::size_t w, std::size_t h) : width(w), height(h) {}
  void write(const std::uint8_t* data, std::size_t n) override { putChunk(file, "IDAT", data, n); }

  std::size_t width;
  std::size_t height;
  std::size_t rows = 0;
  Buffer cur;                // the row being filled
  Buffer prev;               // the row above it (zeros above the first)
  Buffer filtered;           // filter-type byte and filtered samples
  Buffer equalRow;           // a row equal to the one above, filtered: Up and zeros
  bool prevTwoLevel = true;  // prev holds only 0 and 255
  std::vector<std::uint8_t> file;
  std::optional<ZlibStream> zlib;
};

PngStream::PngStream(std::unique_ptr<State> s) : s_(std::move(s)) {}
PngStream::PngStream(PngStream&&) noexcept = default;
PngStream& PngStream::operator=(PngStream&&) noexcept = default;
PngStream::~PngStream() = default;

Result<PngStream> PngStream::start(std::int64_t w, std::int64_t h) {
  if (w < 1 || h < 1 || w > kMaxPNGDimension || h > kMaxPNGDimension) return ErrPNGSize;
  const std::size_t width = static_cast<std::size_t>(w);
  auto s = std::make_unique<State>(width, static_cast<std::size_t>(h));
  s->cur.reset(static_cast<std::uint8_t*>(std::malloc(width + kRowSlack)));
  s->prev.reset(static_cast<std::uint8_t*>(std::calloc(width + kRowSlack, 1)));
  s->filtered.reset(static_cast<std::uint8_t*>(std::malloc(width + 1)));
  s->equalRow.reset(static_cast<std::uint8_t*>(std::calloc(width + 1, 1)));
  if (!s->cur || !s->prev || !s->filtered || !s->equalRow) return ErrNoMemory;
  s->equalRow[0] = kUp;

  auto zlib = ZlibStream::start(width + 1, *s);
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

std::uint8_t* PngStream::row() { return s_->cur.get(); }

void PngStream::putRow() {
  State& s = *s_;
  const bool curTwoLevel = twoLevel(s.cur.get(), s.width);
  if (curTwoLevel && s.prevTwoLevel) {
    filterRow<true>(s.filtered.get(), s.cur.get(), s.prev.get(), s.width);
  } else {
    filterRow<false>(s.filtered.get(), s.cur.get(), s.prev.get(), s.width);
  }
  s.prevTwoLevel = curTwoLevel;
  s.zlib->append(s.filtered.get(), s.width + 1);
  std::swap(s.cur, s.prev);
  ++s.rows;
}

// Up costs 0 on a row equal to the one above, and no filter costs less:
// each such row is the Up filter byte and zeros.
void PngStream::repeatRow(std::int64_t count) {
  if (count <= 0) return;
  State& s = *s_;
  s.zlib->appendCopies(s.equalRow.get(), static_cast<std::uint64_t>(count));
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
