// The raster pipeline on its own: the module grid drawn row by row into the
// PNG, by module, on an exact canvas, and with the label line.
#include <benchmark/benchmark.h>

#include "barcode/raster.hpp"
#include "fixtures.hpp"
#include "symbol/ean.hpp"

namespace markforge::bench {
namespace {

// QR version 2 at module 10, quiet 4: the 330 × 330 image of a short URL.
void BM_BlockPNG330(benchmark::State& state) {
  const symbol::Symbol& code = qrVersion2();
  for (auto _ : state) {
    auto png = barcode::blockPNG(code, 10, 10, 40);
    benchmark::DoNotOptimize(png->data());
  }
}
BENCHMARK(BM_BlockPNG330);

// renderPNG of the short URL's symbol: by module (330 × 330) and on an
// exact 512 × 512 canvas.
void BM_RenderPNG(benchmark::State& state) {
  const symbol::Symbol& code = qrVersion2();
  const barcode::SquareRender opt{10, 4, state.range(0)};
  for (auto _ : state) {
    auto png = barcode::renderPNG(code, opt);
    benchmark::DoNotOptimize(png->data());
  }
}
BENCHMARK(BM_RenderPNG)->ArgName("size")->Arg(0)->Arg(512);

// An EAN-13 at module 3, quiet 10, height 80 (345 × 140), without and with
// its label line (13 digits at scale 3: 345 × 185).
void BM_BlockPNGEAN13(benchmark::State& state) {
  auto code = symbol::ean::encode("400638133393");
  if (!code) {
    state.SkipWithError(std::string(code.error().message()).c_str());
    return;
  }
  const barcode::LabelLine line{code->content, 3};
  for (auto _ : state) {
    auto png = barcode::blockPNG(*code, 3, 80, 30, state.range(0) != 0 ? &line : nullptr);
    benchmark::DoNotOptimize(png->data());
  }
}
BENCHMARK(BM_BlockPNGEAN13)->ArgName("label")->Arg(0)->Arg(1);

}  // namespace
}  // namespace markforge::bench
