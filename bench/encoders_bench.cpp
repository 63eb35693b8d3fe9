// Each encoder alone (no raster, no PNG) on its largest symbol and on its
// typical text, and the stages of the two heaviest ones.
#include <benchmark/benchmark.h>

#include "fixtures.hpp"
#include "support/encoder_oracle.hpp"
#include "symbol/aztec/aztec.hpp"
#include "symbol/aztec/error_correction.hpp"
#include "symbol/aztec/high_level.hpp"
#include "symbol/aztec/matrix.hpp"
#include "symbol/aztec/symbol_choice.hpp"
#include "symbol/code128.hpp"
#include "symbol/datamatrix/datamatrix.hpp"
#include "symbol/pdf417/pdf417.hpp"
#include "symbol/qr/qr.hpp"

namespace markforge::bench {
namespace {

// Times encode(text) until the library has enough iterations. encode must return a result that
// tests false on error and otherwise has modules; the first error ends the loop and marks the
// benchmark as skipped.
template <typename Encode>
void runEncoder(benchmark::State& state, const std::string& text, Encode encode) {
  for (auto _ : state) {
    auto symbol = encode(text);
    if (!symbol) {
      state.SkipWithError(std::string(symbol.error().message()).c_str());
      break;
    }
    benchmark::DoNotOptimize(symbol->modules.data());
  }
  // Counts bytes of input text, not modules, so the rate tells how fast text is consumed.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_EncodeQR40L(benchmark::State& state) {
  // The text was searched for at level L and fills the symbol there, so a level with more error
  // correction would have no room for it.
  runEncoder(state, qrVersion40LText(),
             [](const std::string& t) { return symbol::qr::encode(t, symbol::qr::Level::L); });
}
BENCHMARK(BM_EncodeQR40L);

void BM_EncodeDataMatrix144(benchmark::State& state) {
  runEncoder(state, dataMatrix144Text(), [](const std::string& t) { return symbol::datamatrix::encode(t); });
}
BENCHMARK(BM_EncodeDataMatrix144);

void BM_EncodeAztec32Layers(benchmark::State& state) {
  // The arguments 33 and 0 must stay those that aztec32LayersText() searched with, or the text may
  // no longer give the 151 x 151 symbol. The same holds for aztec32Words() below.
  runEncoder(state, aztec32LayersText(), [](const std::string& t) { return symbol::aztec::encode(t, 33, 0); });
}
BENCHMARK(BM_EncodeAztec32Layers);

void BM_EncodePDF417_30x30(benchmark::State& state) {
  runEncoder(state, pdf41730x30Text(), [](const std::string& t) { return symbol::pdf417::encode(t, 2); });
}
BENCHMARK(BM_EncodePDF417_30x30);

void BM_EncodeCode128_80(benchmark::State& state) {
  runEncoder(state, code128Text80(), [](const std::string& t) { return symbol::code128::encode(t); });
}
BENCHMARK(BM_EncodeCode128_80);

// The short URL at the default level: the QR work of a typical request.
void BM_EncodeQRShortURL(benchmark::State& state) {
  // runEncoder wants a std::string; the copy is made once, outside the timed loop.
  const std::string text(kShortURL);
  runEncoder(state, text, [](const std::string& t) { return symbol::qr::encode(t, symbol::qr::Level::M); });
}
BENCHMARK(BM_EncodeQRShortURL);

// Each generator's encoder on its typical text with the service's defaults
// (the level included), as the generator calls it.
void BM_EncodeTypical(benchmark::State& state, std::string_view name) {
  const barcode::GenerateOptions options = typicalOptions(name);
  // The lambda ignores its argument because encodeAs works from the options; options.Text is
  // passed only so that runEncoder can count its bytes.
  runEncoder(state, options.Text, [&](const std::string&) { return testing::encodeAs(name, options); });
}
BENCHMARK_CAPTURE(BM_EncodeTypical, qr, "qr");
BENCHMARK_CAPTURE(BM_EncodeTypical, datamatrix, "datamatrix");
BENCHMARK_CAPTURE(BM_EncodeTypical, aztec, "aztec");
BENCHMARK_CAPTURE(BM_EncodeTypical, pdf417, "pdf417");
BENCHMARK_CAPTURE(BM_EncodeTypical, code128, "code128");

// ---- Aztec at 32 layers, stage by stage ----

void BM_Aztec32_HighLevel(benchmark::State& state) {
  // The first call searches for the text, so it is fetched before the loop starts.
  const std::string& text = aztec32LayersText();
  for (auto _ : state) {
    auto enc = symbol::aztec::encodeHighLevel(text);
    benchmark::DoNotOptimize(enc);
  }
}
BENCHMARK(BM_Aztec32_HighLevel);

// The data codewords and symbol choice of the 32-layer text.
struct Aztec32Words {
  // Holds the error when no symbol could be chosen, so callers test it before using the words.
  Result<symbol::aztec::SymbolSpec> spec;
  std::vector<std::uint16_t> words;
};
Aztec32Words aztec32Words() {
  std::vector<std::uint16_t> words;
  // chooseSymbol returns the symbol and delivers the codewords through its last argument, so words
  // may be moved from only after this call.
  auto spec = symbol::aztec::chooseSymbol(symbol::aztec::encodeHighLevel(aztec32LayersText()), 33, 0, words);
  return {std::move(spec), std::move(words)};
}

void BM_Aztec32_ErrorCorrection(benchmark::State& state) {
  const Aztec32Words data = aztec32Words();
  if (!data.spec) {
    state.SkipWithError(std::string(data.spec.error().message()).c_str());
    return;
  }
  std::vector<std::uint16_t> words;
  for (auto _ : state) {
    // addErrorCorrection changes the words in place, so every iteration has to start again from
    // the plain data words. The copy is part of the measured time, though the vector can reuse its
    // storage after the first round.
    words = data.words;
    symbol::aztec::addErrorCorrection(*data.spec, words);
    benchmark::DoNotOptimize(words.data());
  }
}
BENCHMARK(BM_Aztec32_ErrorCorrection);

void BM_Aztec32_Draw(benchmark::State& state) {
  Aztec32Words data = aztec32Words();
  if (!data.spec) {
    state.SkipWithError(std::string(data.spec.error().message()).c_str());
    return;
  }
  // Drawing needs the words with their error correction. Both this and the mode message are
  // prepared once, so the loop times drawSymbol alone.
  symbol::aztec::addErrorCorrection(*data.spec, data.words);
  const std::uint64_t mode = symbol::aztec::modeMessage(*data.spec);
  for (auto _ : state) {
    auto s = symbol::aztec::drawSymbol(*data.spec, data.words, mode);
    benchmark::DoNotOptimize(s.modules.data());
  }
}
BENCHMARK(BM_Aztec32_Draw);

}  // namespace
}  // namespace markforge::bench
