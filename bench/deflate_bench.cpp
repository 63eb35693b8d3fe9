// The row compressor against libdeflate at level 6 on the same filtered rows:
// the twelve generators' typical images, labelled linear codes, QR Code
// version 40 at module 20, barcodes at the pixel limit and random pixels.
// Each iteration runs both, so both see the same moment of the machine;
// reported are their median times, the median per-iteration speed-up, and
// the sizes (zlib stream and whole PNG) as ratios to libdeflate's.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "barcode/deflate.hpp"
#include "barcode/generator.hpp"
#include "barcode/png.hpp"
#include "barcode/raster.hpp"
#include "barcode/symbology.hpp"
#include "fixtures.hpp"

namespace markforge::bench {
namespace {

// PNG numbers are big-endian. Each shifted byte is widened to 32 unsigned bits first, so a high
// byte of 0x80 or more cannot reach the sign bit of an int. The bytes 00 00 03 73 give 3 * 256 +
// 115 = 883.
std::uint32_t readBE32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The filtered rows inside a PNG file, and its bytes outside the IDAT data.
struct Rows {
  // Holds stride * height bytes, or nothing when the rows could not be recovered, which is the
  // sign runVersus looks for.
  std::vector<std::uint8_t> bytes;
  std::size_t stride = 0;
  // The same whichever compressor is used, so runVersus adds it to both stream sizes to compare
  // whole files.
  std::size_t pngOverhead = 0;
};

// Walks the chunks, joins the IDAT data and inflates it into a buffer sized from IHDR. Chunk
// lengths are taken as the file states them and CRCs are not checked, so the input has to be a
// well-formed PNG.
Rows filteredRows(const std::vector<std::uint8_t>& png) {
  Rows r;
  std::vector<std::uint8_t> stream;
  std::size_t height = 0;
  // The first chunk follows the 8-byte signature. A chunk has 12 bytes besides its data (length,
  // type and CRC), so with fewer than 12 left no chunk remains.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t len = readBE32(png.data() + at);
    if (std::memcmp(png.data() + at + 4, "IHDR", 4) == 0) {
      // One byte per pixel and the filter-type byte in front: a width of 330 gives a stride of
      // 331.
      r.stride = readBE32(png.data() + at + 8) + std::size_t{1};
      height = readBE32(png.data() + at + 12);
    }
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) {
      // PNG lets one zlib stream be split over several IDAT chunks at any byte, so the parts are
      // joined before inflating.
      stream.insert(stream.end(), png.data() + at + 8, png.data() + at + 8 + len);
    }
    at += 12 + len;
  }
  r.pngOverhead = png.size() - stream.size();
  r.bytes.resize(r.stride * height);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  const auto res = libdeflate_zlib_decompress(d, stream.data(), stream.size(), r.bytes.data(), r.bytes.size(), &got);
  libdeflate_free_decompressor(d);
  // Given a place to store the size, libdeflate reports success even when the output is shorter
  // than the buffer, hence the second test.
  if (res != LIBDEFLATE_SUCCESS || got != r.bytes.size()) r.bytes.clear();
  return r;
}

// A failed generation becomes an empty Rows, so runVersus skips that case with a message and the
// other benchmarks still run.
Rows fromGenerator(barcode::Generator gen, const barcode::GenerateOptions& opt) {
  auto png = gen(opt);
  return png ? filteredRows(*png) : Rows{};
}

Rows fromImage(const oracle::GrayImage& img) {
  auto png = oracle::encodePNG(img);
  return png ? filteredRows(*png) : Rows{};
}

barcode::GenerateOptions typicalWith(const char* name, const std::function<void(barcode::GenerateOptions&)>& change) {
  barcode::GenerateOptions o = typicalOptions(name);
  change(o);
  return o;
}

// Google Benchmark may call this several times while it settles on an iteration count. The rows
// are made anew on each call, but outside the timed loop.
void runVersus(benchmark::State& state, const std::function<Rows()>& make) {
  const Rows rows = make();
  if (rows.bytes.empty()) {
    state.SkipWithError("could not make the filtered rows");
    return;
  }
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::vector<std::uint8_t> theirOut(libdeflate_zlib_compress_bound(c, rows.bytes.size()));
  // zlibCompress is given no capacity, so the buffer must hold the worst case from the start.
  std::vector<std::uint8_t> ourOut(barcode::zlibCompressBound(rows.bytes.size()));
  // A stream that does not inflate to the rows makes every figure moot.
  {
    const auto n = barcode::zlibCompress(rows.bytes.data(), rows.bytes.size(), ourOut.data());
    std::vector<std::uint8_t> back(rows.bytes.size());
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t got = 0;
    const bool ok =
        n && libdeflate_zlib_decompress(d, ourOut.data(), *n, back.data(), back.size(), &got) == LIBDEFLATE_SUCCESS &&
        got == back.size() && back == rows.bytes;
    libdeflate_free_decompressor(d);
    if (!ok) {
      // Freed by hand on this early return too; only the vectors clean up after themselves.
      libdeflate_free_compressor(c);
      state.SkipWithError("the stream does not inflate to the rows");
      return;
    }
  }
  std::vector<double> ours, theirs, speedups;
  std::size_t ourSize = 0, theirSize = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const auto n = barcode::zlibCompress(rows.bytes.data(), rows.bytes.size(), ourOut.data());
    const auto t1 = Clock::now();
    theirSize = libdeflate_zlib_compress(c, rows.bytes.data(), rows.bytes.size(), theirOut.data(), theirOut.size());
    const auto t2 = Clock::now();
    // Tested after t2, so that the check falls in neither measurement.
    if (!n) {
      state.SkipWithError(std::string(n.error().message()).c_str());
      break;
    }
    ourSize = *n;
    benchmark::DoNotOptimize(ourOut.data());
    benchmark::DoNotOptimize(theirOut.data());
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    // Above 1 means that zlibCompress was faster: 3 ms for libdeflate against 2 ms here gives 1.5.
    speedups.push_back(theirs.back() / ours.back());
  }
  libdeflate_free_compressor(c);
  state.counters["ours_ms"] = medianOf(ours);
  state.counters["libdeflate_ms"] = medianOf(theirs);
  state.counters["speedup"] = medianOf(speedups);
  state.counters["input"] = static_cast<double>(rows.bytes.size());
  state.counters["zlib_ours"] = static_cast<double>(ourSize);
  state.counters["zlib_ratio"] = static_cast<double>(ourSize) / static_cast<double>(theirSize);
  // The shared bytes pull this ratio towards 1: streams of 90 and 100 bytes with 100 bytes around
  // them give 190 / 200 = 0.95, where zlib_ratio gives 0.9.
  state.counters["png_ratio"] =
      static_cast<double>(ourSize + rows.pngOverhead) / static_cast<double>(theirSize + rows.pngOverhead);
}

struct Case {
  const char* name;
  // Called only when the benchmark runs, so listing and registering the cases builds no image.
  std::function<Rows()> make;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const barcode::Symbology& row : barcode::symbologies()) {
    // gen and name are captured by value because the closure runs long after this loop has ended.
    // The name is later read as a C string, so the table's names must be NUL-terminated.
    out.push_back(
        {row.name.data(), [gen = row.gen, name = row.name] { return fromGenerator(gen, typicalOptions(name)); }});
  }
  for (const char* name : {"code128", "code39", "ean13", "ean8"}) {
    const barcode::Symbology* row = barcode::findSymbology(name);
    out.push_back({name, [gen = row->gen, name] {
                     return fromGenerator(gen, typicalWith(name, [](barcode::GenerateOptions& o) { o.Label = true; }));
                   }});
  }
  out.push_back({"qr40_module20", [] {
                   barcode::GenerateOptions o;
                   o.Text = qrVersion40LText();
                   o.Module = 20;
                   o.Quiet = 4;
                   o.Level.qr = symbol::qr::Level::L;
                   return fromGenerator(barcode::GenerateQRPNG, o);
                 }});
  out.push_back({"qr40_4096", [] { return fromImage(image4096()); }});
  out.push_back({"datamatrix144_4096", [] {
                   barcode::GenerateOptions o;
                   o.Text = dataMatrix144Text();
                   o.Size = 4096;
                   return fromGenerator(barcode::GenerateDataMatrixPNG, o);
                 }});
  out.push_back({"aztec32_4096", [] {
                   barcode::GenerateOptions o;
                   o.Text = aztec32LayersText();
                   o.Size = 4096;
                   return fromGenerator(barcode::GenerateAztecPNG, o);
                 }});
  out.push_back({"code128_80_labelled_big", [] {
                   barcode::GenerateOptions o;
                   o.Text = code128Text80();
                   o.Module = 4;
                   o.Quiet = 10;
                   o.Height = 3800;
                   o.Label = true;
                   return fromGenerator(barcode::GenerateCode128PNG, o);
                 }});
  // A dense symbol at a small module: most rows are new rows of short runs.
  out.push_back({"qr_620_chars_module3", [] {
                   barcode::GenerateOptions o;
                   o.Text = std::string(600, 'x') + "0123456789abcdefghij";
                   o.Module = 3;
                   o.Quiet = 4;
                   return fromGenerator(barcode::GenerateQRPNG, o);
                 }});
  out.push_back({"random_1024", [] {
                   auto img = oracle::GrayImage::uninitialized(1024, 1024);
                   if (!img) return Rows{};
                   // The fixed seed gives the same pixels in every run, so sizes can be compared
                   // between builds.
                   std::mt19937 rng(7);
                   for (std::size_t i = 0; i < img->size(); ++i) img->data()[i] = static_cast<std::uint8_t>(rng());
                   return fromImage(*img);
                 }});
  return out;
}

// Labelled variants carry the suffix _label.
const bool kRegistered = [] {
  std::vector<std::string> seen;
  for (Case& c : cases()) {
    std::string name = std::string("BM_DeflateVsLibdeflate/") + c.name;
    // The labelled cases reuse names from the symbology table and come after it, so the second
    // code128 becomes BM_DeflateVsLibdeflate/code128_label. A third case of the same name would
    // collide with the second.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) name += "_label";
    seen.push_back(name);
    // The closure takes its own copy of make, since the vector that cases() returned is gone
    // before any benchmark runs.
    benchmark::RegisterBenchmark(name.c_str(), [make = c.make](benchmark::State& s) { runVersus(s, make); });
  }
  return true;
}();

}  // namespace
}  // namespace markforge::bench
