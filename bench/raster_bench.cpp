// The raster pipeline on its own: module grid to gray image, the square
// path with its PNG, and the label line.
#include <benchmark/benchmark.h>

#include "barcode/raster.hpp"
#include "fixtures.hpp"
#include "symbol/ean.hpp"

namespace markforge::bench {
namespace {

// QR version 2 at module 10, quiet 4: the 330 × 330 image of a short URL.
void BM_BlockImage330(benchmark::State& state) {
  const symbol::Symbol& code = qrVersion2();
  for (auto _ : state) {
    auto img = barcode::blockImage(code, 10, 10, 40);
    benchmark::DoNotOptimize(img->data());
  }
}
BENCHMARK(BM_BlockImage330);

// renderPNG of the short URL's symbol: by module (blockImage and encodePNG,
// 330 × 330) and on an exact 512 × 512 canvas.
void BM_RenderPNG(benchmark::State& state) {
  const symbol::Symbol& code = qrVersion2();
  barcode::GenerateOptions opt;
  opt.Module = 10;
  opt.Quiet = 4;
  opt.Size = state.range(0);
  for (auto _ : state) {
    auto png = barcode::renderPNG(code, opt);
    benchmark::DoNotOptimize(png->data());
  }
}
BENCHMARK(BM_RenderPNG)->ArgName("size")->Arg(0)->Arg(512);

// The label under an EAN-13: bars 345 × 140, 13 digits at scale 3.
void BM_AddLabelEAN13(benchmark::State& state) {
  auto code = symbol::ean::encode("400638133393");
  if (!code) {
    state.SkipWithError(code.error().message().c_str());
    return;
  }
  const barcode::GrayImage bars = std::move(barcode::blockImage(*code, 3, 80, 30)).value();
  for (auto _ : state) {
    state.PauseTiming();
    barcode::GrayImage copy = std::move(bars.clone()).value();
    state.ResumeTiming();
    auto out = barcode::addLabel(std::move(copy), code->content, 3);
    benchmark::DoNotOptimize(out->data());
  }
}
BENCHMARK(BM_AddLabelEAN13);

}  // namespace
}  // namespace markforge::bench
