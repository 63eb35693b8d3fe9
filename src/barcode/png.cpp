#include "barcode/png.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "barcode/deflate.hpp"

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

}  // namespace

// The stream's pieces become IDAT chunks as they come: one each time 32768
// bytes of it have gathered, the rest in a last one.
struct PngStream::State final : ByteSink {
  State(std::size_t w, std::size_t h) : width(w), height(h) {}
  void write(const std::uint8_t* data, std::size_t n) override { putChunk(file, "IDAT", data, n); }

  std::size_t width;
  std::size_t height;
  std::size_t rows = 0;
  std::vector<ByteRun> prev;  // the row above (zeros above the first)
  bool prevTwoLevel = true;   // prev holds only 0 and 255
  std::vector<ByteRun> cur;   // a row given as samples, as runs
  std::vector<Stretch> stretches;
  std::vector<ByteRun> filtered;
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
  s->prev.push_back({width, 0});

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

// The row and the row above are cut into the stretches where both keep one
// value; each filter type's cost is then a sum over stretches, and the
// chosen type's bytes are a run or two per stretch. Candidates in the order
// Up, Paeth, None, Sub, Average; a later one wins only when strictly cheaper.
void PngStream::putRuns(std::span<const ByteRun> runs) {
  State& s = *s_;
  const ByteRun* cur = runs.data();
  const ByteRun* const curEnd = cur + runs.size();
  const ByteRun* up = s.prev.data();
  if (s.stretches.size() < runs.size() + s.prev.size()) s.stretches.resize(runs.size() + s.prev.size());
  Stretch* const stretches = s.stretches.data();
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
  const bool curTwoLevel =
      std::all_of(runs.begin(), runs.end(), [](const ByteRun& r) { return r.value == 0 || r.value == 255; });
  if (curTwoLevel && s.prevTwoLevel) {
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

  FilterType best = kUp;
  for (const FilterType f : {kPaeth, kNone, kSub, kAverage}) {
    if (cost[f] < cost[best]) best = f;
  }
  // The filtered row's runs: the filter type, then each stretch's first
  // byte and the rest, joined where they have one value.
  if (s.filtered.size() < 2 * count + 1) s.filtered.resize(2 * count + 1);
  ByteRun* const out = s.filtered.data();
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
  s.zlib->append({out, n});
  s.prev.assign(runs.begin(), runs.end());
  s.prevTwoLevel = curTwoLevel;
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
