// Fuzz target: the row-by-row raster pipeline against the whole-image one
// (tests/support/oracle) on random module grids.
//
// Input: mode (0 bars, 1 bars with a label line, 2 an exact-size canvas),
// symbol width and height, mx, my, margin, size, quiet, label module, a
// repeat byte (module rows repeated, so that equal neighbouring rows are
// common), the label length and the label text, then the modules as bits
// (missing bits light). A few byte values pick huge scales and margins, so
// that the size checks see products past 64 bits.
// Properties:
//  - both paths fail alike (the same error object) or both succeed;
//  - on success the PNG's image data (each row's filter-type byte and
//    filtered samples, inflated) is byte for byte the oracle's.
#include <cstdint>
#include <limits>
#include <string>

#include "barcode/generator.hpp"
#include "barcode/raster.hpp"
#include "fuzz_support.hpp"
#include "support/oracle.hpp"
#include "symbol/symbol.hpp"

namespace {

using namespace markforge;
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// Mostly small; 255 and 254 pick values whose products leave 64 bits.
std::int64_t scaleFrom(std::uint8_t b, int small) {
  if (b == 255) return kMax64 / 3;
  if (b == 254) return std::int64_t{1} << 32;
  return 1 + b % small;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes in(data, size);
  const int mode = in.next() % 3;
  const int w = 1 + in.next() % 64;
  const int h = mode == 2 ? 1 + in.next() % 64 : (in.next() % 4 == 0 ? 1 + in.next() % 64 : 1);
  const std::int64_t mx = scaleFrom(in.next(), 12);
  const std::int64_t my = scaleFrom(in.next(), mode == 2 ? 12 : 120);
  const std::uint8_t marginByte = in.next();
  const std::int64_t margin = marginByte == 255 ? kMax64 / 2 : marginByte % 41;
  const std::int64_t canvas = (std::int64_t{in.next()} << 2 | in.next() % 4) % 700;
  const std::uint8_t quietByte = in.next();
  const std::int64_t quiet = quietByte == 255 ? kMax64 : quietByte % 17;
  const std::int64_t labelModule = static_cast<std::int64_t>(in.next() % 40) - 2;
  const int repeat = 1 + in.next() % 4;
  const std::size_t labelLen = in.next() % 40;
  std::string label;
  for (std::size_t i = 0; i < labelLen; ++i) label.push_back(static_cast<char>(in.next()));

  symbol::Symbol code(w, h);
  const std::string_view bits = in.rest();
  for (int y = 0; y < h; ++y) {
    const std::size_t bitRow = static_cast<std::size_t>(y / repeat);
    for (int x = 0; x < w; ++x) {
      const std::size_t bit = bitRow * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
      const bool dark = bit / 8 < bits.size() && (static_cast<unsigned char>(bits[bit / 8]) >> (bit % 8) & 1) != 0;
      code.set(x, y, dark);
    }
  }

  Result<std::vector<std::uint8_t>> png = barcode::ErrInvalidRender;
  Result<oracle::GrayImage> img = barcode::ErrInvalidRender;
  if (mode == 2) {
    barcode::GenerateOptions opt;
    opt.Module = mx;
    opt.Quiet = quiet;
    opt.Size = canvas;
    png = barcode::renderPNG(code, {mx, quiet, canvas});
    img = oracle::squareImage(code, opt);
  } else {
    const barcode::LabelLine line{label, labelModule};
    png = barcode::blockPNG(code, mx, my, margin, mode == 1 ? &line : nullptr);
    img = oracle::blockImage(code, mx, my, margin);
    if (img && mode == 1) img = oracle::addLabel(std::move(*img), label, labelModule);
  }

  if (!img) {
    FUZZ_CHECK_MSG(!png.ok(), "the whole-image path fails: " + std::string(img.error().message()));
    FUZZ_CHECK_MSG(png.error().is(img.error()),
                   std::string(png.error().message()) + " / " + std::string(img.error().message()));
    return 0;
  }
  FUZZ_CHECK_MSG(png.ok(), png.error().message());
  const oracle::ImageData got = oracle::imageData(*png);
  FUZZ_CHECK_MSG(got.ok, got.error);
  FUZZ_CHECK(got.width == img->width() && got.height == img->height());
  FUZZ_CHECK(got.rows == oracle::filteredRows(*img));
  return 0;
}
