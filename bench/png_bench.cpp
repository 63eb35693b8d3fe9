// The PNG encoder given whole images, every row as a new one (filtered and
// compressed, no row known equal to the one above), next to its ceiling:
// libdeflate's own level-6 zlib compression of exactly the filtered rows it
// produced (recovered by inflating its IDAT stream), with the compressor
// made once.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "barcode/png.hpp"
#include "barcode/raster.hpp"
#include "fixtures.hpp"

namespace markforge::bench {
namespace {

std::uint32_t readBE32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The filter-type byte and filtered samples of every row, as encodePNG
// compressed them. Empty on any fault.
std::vector<std::uint8_t> inflatedRows(const oracle::GrayImage& img) {
  auto png = oracle::encodePNG(img);
  if (!png) return {};
  std::vector<std::uint8_t> stream;
  for (std::size_t at = 8; at + 12 <= png->size();) {
    const std::uint32_t len = readBE32(png->data() + at);
    if (std::memcmp(png->data() + at + 4, "IDAT", 4) == 0) {
      stream.insert(stream.end(), png->data() + at + 8, png->data() + at + 8 + len);
    }
    at += 12 + len;
  }
  std::vector<std::uint8_t> rows(img.size() + static_cast<std::size_t>(img.height()));
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  const auto r = libdeflate_zlib_decompress(d, stream.data(), stream.size(), rows.data(), rows.size(), &got);
  libdeflate_free_decompressor(d);
  if (r != LIBDEFLATE_SUCCESS || got != rows.size()) return {};
  return rows;
}

void runEncodePNG(benchmark::State& state, const oracle::GrayImage& img) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = oracle::encodePNG(img);
    if (!png) {
      state.SkipWithError(std::string(png.error().message()).c_str());
      break;
    }
    bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(img.size()));
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

// libdeflate at level 6 with a compressor made once, over the filtered rows
// of one image.
class Ceiling {
 public:
  explicit Ceiling(const oracle::GrayImage& img)
      : rows_(inflatedRows(img)),
        c_(libdeflate_alloc_compressor(6)),
        out_(libdeflate_zlib_compress_bound(c_, rows_.size())) {}
  ~Ceiling() { libdeflate_free_compressor(c_); }
  Ceiling(const Ceiling&) = delete;
  Ceiling& operator=(const Ceiling&) = delete;

  bool ok() const { return !rows_.empty() && c_ != nullptr; }
  std::size_t compress() { return libdeflate_zlib_compress(c_, rows_.data(), rows_.size(), out_.data(), out_.size()); }

 private:
  std::vector<std::uint8_t> rows_;
  libdeflate_compressor* c_;
  std::vector<std::uint8_t> out_;
};

void runDeflate(benchmark::State& state, const oracle::GrayImage& img) {
  Ceiling ceiling(img);
  if (!ceiling.ok()) {
    state.SkipWithError("could not recover the filtered rows");
    return;
  }
  std::size_t n = 0;
  for (auto _ : state) {
    n = ceiling.compress();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(img.size()));
  state.counters["zlib_bytes"] = static_cast<double>(n);
}

// The two side by side: each iteration runs encodePNG and then libdeflate on
// the same rows, so both see the same moment of the machine; reported are
// their median times and the median of the per-iteration ratios.
void runRatio(benchmark::State& state, const oracle::GrayImage& img) {
  Ceiling ceiling(img);
  if (!ceiling.ok()) {
    state.SkipWithError("could not recover the filtered rows");
    return;
  }
  std::vector<double> ours, theirs, ratios;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto png = oracle::encodePNG(img);
    const auto t1 = Clock::now();
    const std::size_t n = ceiling.compress();
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(png->data());
    benchmark::DoNotOptimize(n);
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    ratios.push_back(ours.back() / theirs.back());
  }
  state.counters["encodePNG_ms"] = medianOf(ours);
  state.counters["libdeflate_ms"] = medianOf(theirs);
  state.counters["ratio"] = medianOf(ratios);
}

void BM_EncodePNGOverLibdeflate330(benchmark::State& state) { runRatio(state, image330()); }
BENCHMARK(BM_EncodePNGOverLibdeflate330);
void BM_EncodePNGOverLibdeflate4096(benchmark::State& state) { runRatio(state, image4096()); }
BENCHMARK(BM_EncodePNGOverLibdeflate4096)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_EncodePNG330(benchmark::State& state) { runEncodePNG(state, image330()); }
BENCHMARK(BM_EncodePNG330);
void BM_Libdeflate330(benchmark::State& state) { runDeflate(state, image330()); }
BENCHMARK(BM_Libdeflate330);

void BM_EncodePNG4096(benchmark::State& state) { runEncodePNG(state, image4096()); }
BENCHMARK(BM_EncodePNG4096)->Unit(benchmark::kMillisecond);
void BM_Libdeflate4096(benchmark::State& state) { runDeflate(state, image4096()); }
BENCHMARK(BM_Libdeflate4096)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace markforge::bench
