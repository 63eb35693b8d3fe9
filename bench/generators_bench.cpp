// The twelve generators on a typical text with the service's defaults, and
// the version-40 QR Code at module 20 whole and split into its two costs.
#include <benchmark/benchmark.h>

#include "barcode/generator.hpp"
#include "barcode/png.hpp"
#include "barcode/raster.hpp"
#include "barcode/symbology.hpp"
#include "fixtures.hpp"
#include "symbol/qr/qr.hpp"

namespace markforge::bench {
namespace {

void BM_Generate(benchmark::State& state, const barcode::Symbology& sym) {
  const barcode::GenerateOptions opt = typicalOptions(sym.name);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = sym.gen(opt);
    if (!png) {
      state.SkipWithError(std::string(png.error().message()).c_str());
      break;
    }
    bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

// One benchmark per row of the symbology table, BM_Generate/<name>.
const bool registered = [] {
  for (const barcode::Symbology& sym : barcode::symbologies()) {
    benchmark::RegisterBenchmark(("BM_Generate/" + std::string(sym.name)).c_str(), BM_Generate, sym);
  }
  return true;
}();

// ---- QR version 40-L at module 20, quiet 4: 3700 × 3700 pixels ----

barcode::GenerateOptions qr40Options() {
  barcode::GenerateOptions o;
  o.Text = qrVersion40LText();
  o.Module = 20;
  o.Quiet = 4;
  o.Level.qr = symbol::qr::Level::L;
  return o;
}

void BM_QR40Module20_Whole(benchmark::State& state) {
  const barcode::GenerateOptions opt = qr40Options();
  for (auto _ : state) {
    auto png = barcode::GenerateQRPNG(opt);
    if (!png) {
      state.SkipWithError(std::string(png.error().message()).c_str());
      break;
    }
    benchmark::DoNotOptimize(png->data());
  }
}
BENCHMARK(BM_QR40Module20_Whole)->Unit(benchmark::kMillisecond);

void BM_QR40Module20_Encode(benchmark::State& state) {
  const std::string& text = qrVersion40LText();
  for (auto _ : state) {
    auto s = symbol::qr::encode(text, symbol::qr::Level::L);
    benchmark::DoNotOptimize(s->modules.data());
  }
}
BENCHMARK(BM_QR40Module20_Encode)->Unit(benchmark::kMillisecond);

// The rows of the encoded symbol into the PNG: drawing, filtering and
// compressing, which go together row by row.
void BM_QR40Module20_RowsToPNG(benchmark::State& state) {
  const symbol::Symbol& code = qrVersion40L();
  for (auto _ : state) {
    auto png = barcode::blockPNG(code, 20, 20, 80);
    benchmark::DoNotOptimize(png->data());
  }
}
BENCHMARK(BM_QR40Module20_RowsToPNG)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace markforge::bench
