// Fuzz target: the generators of the symbology table with arbitrary text and
// bounded options.
//
// Input: generator, module, quiet, size, level, height and flag bytes, then
// the text. Module, quiet and height are mostly small; a few byte values
// pick huge ones so that the overflow-safe size arithmetic is exercised too
// (the exact-size canvas, which has no pixel limit, stays small).
// Properties:
//  - an error is the encoder's own error for that text (same words) or one
//    of the generator's documented messages, or ErrTooSmall / ErrTooLarge
//    exactly when the sizes call for them;
//  - a PNG decodes (libpng) as 8-bit gray, not interlaced, with the chunks
//    IHDR, IDAT..., IEND only, to the size the options imply, and its
//    pixels are the symbol's modules scaled into place on white (the label
//    band only black or white).
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "barcode/generator.hpp"
#include "barcode/raster.hpp"
#include "barcode/symbology.hpp"
#include "fuzz_support.hpp"
#include "support/encoder_oracle.hpp"
#include "support/png_read.hpp"

namespace {

using namespace markforge;
using barcode::GenerateOptions;
using symbol::Symbol;
using testing::documentedEncoderError;
using testing::encodeAs;

// Code points, each invalid byte counting as one.
std::int64_t codePoints(std::string_view s) {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += std::max<std::size_t>(1, fuzz::utf8Length(s, i));
  return n;
}

// a·b + c within 64 bits, or nothing.
std::optional<std::int64_t> mulAdd(std::int64_t a, std::int64_t b, std::int64_t c = 0) {
  std::int64_t p, s;
  if (__builtin_mul_overflow(a, b, &p) || __builtin_add_overflow(p, c, &s)) return std::nullopt;
  return s;
}

bool overLimit(std::optional<std::int64_t> w, std::optional<std::int64_t> h) {
  if (!w || !h) return true;
  const auto px = mulAdd(*w, *h);
  return !px || *px > barcode::kPixelLimit;
}

// Every pixel of rows [0, rows) is the symbol's module under it, with the
// symbol's top-left module at (ox, oy) and mx × my pixels per module, or
// white outside the symbol.
void checkPixels(const testing::DecodedPng& png, const Symbol& sym, std::int64_t mx, std::int64_t my, std::int64_t ox,
                 std::int64_t oy, std::int64_t rows) {
  for (std::int64_t y = 0; y < rows; ++y) {
    for (std::int64_t x = 0; x < png.width; ++x) {
      const std::int64_t sx = x - ox, sy = y - oy;
      bool dark = false;
      if (sx >= 0 && sy >= 0 && sx < sym.width * mx && sy < sym.height * my) {
        dark = sym.dark(static_cast<int>(sx / mx), static_cast<int>(sy / my));
      }
      const std::uint8_t v = png.at(static_cast<int>(x), static_cast<int>(y));
      FUZZ_CHECK_MSG(v == (dark ? 0 : 255), "pixel " + std::to_string(x) + "," + std::to_string(y));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes in(data, size);
  const auto table = barcode::symbologies();
  const barcode::Symbology& gen = table[in.next() % table.size()];
  GenerateOptions o;
  const std::uint8_t mb = in.next(), qb = in.next(), sb = in.next(), lb = in.next(), hb = in.next(), fb = in.next();
  o.Module = mb < 248 ? 1 + mb % 4 : std::int64_t{1} << (4 * (mb - 247));        // up to 2^32
  o.Quiet = qb < 248 ? qb % 17 : INT64_MAX >> (8 * (qb - 248));                  // up to INT64_MAX
  o.Size = sb < 128 ? 0 : (sb - 128) * 4;                                        // 0..508
  o.Height = hb < 248 ? 1 + hb % 64 : std::int64_t{1} << (12 + 4 * (hb - 248));  // 4096 up to 2^40
  o.FullASCII = (fb & 1) != 0;
  o.Label = (fb & 2) != 0;
  // Every QR level; the PDF417 levels and 9, which its encoder refuses.
  o.Level.qr = static_cast<symbol::qr::Level>(lb % 4);
  o.Level.pdf417 = (lb / 4) % 10;
  o.Text.assign(in.rest());

  const Result<barcode::PngBytes> png = gen.gen(o);

  // Checks the generator makes before encoding.
  if (const std::string refusal = testing::lengthRefusal(gen.name, o); !refusal.empty()) {
    FUZZ_CHECK(!png.ok() && png.error().message() == refusal);
    return 0;
  }

  const Result<Symbol> sym = encodeAs(gen.name, o);
  if (!sym.ok()) {
    FUZZ_CHECK(!png.ok());
    FUZZ_CHECK_MSG(png.error().message() == sym.error().message(), png.error().message());
    FUZZ_CHECK_MSG(documentedEncoderError(gen.name, o, std::string(png.error().message()), codePoints(o.Text)),
                   png.error().message());
    return 0;
  }
  const Symbol& s = *sym;
  FUZZ_CHECK(s.width >= 1 && s.height >= 1);

  // The image the options imply: its size, where the symbol sits and at what
  // scale, and whether a limit refuses it.
  std::int64_t mx = o.Module, my = o.Module, ox = 0, oy = 0;
  std::optional<std::int64_t> width, height, barsHeight;
  bool tooSmall = false, tooLarge = false;
  const auto margin = mulAdd(o.Module, o.Quiet);
  if (gen.kind == barcode::Kind::square && o.Size > 0) {
    const auto side = mulAdd(2, o.Quiet, std::max(s.width, s.height));
    const std::int64_t module = side ? o.Size / *side : 0;
    tooSmall = module < 1;
    mx = my = module;
    width = height = barsHeight = o.Size;
    ox = (o.Size - s.width * module) / 2;
    oy = (o.Size - s.height * module) / 2;
  } else {
    if (gen.kind == barcode::Kind::linear) my = o.Height;
    if (margin) {
      const auto sw = mulAdd(s.width, mx), sh = mulAdd(s.height, my);
      if (sw && sh) {
        width = mulAdd(2, *margin, *sw);
        height = barsHeight = mulAdd(2, *margin, *sh);
      }
    }
    ox = oy = margin.value_or(0);
    tooLarge = overLimit(width, height);
    if (!tooLarge && gen.kind == barcode::Kind::linear && o.Label) {
      const std::int64_t textW = 7 * codePoints(o.FullASCII ? std::string_view(o.Text) : std::string_view(s.content));
      if (textW > 0) {
        std::int64_t scale = std::max<std::int64_t>(o.Module, 2);
        while (scale > 1 && textW * scale > *width) --scale;
        height = *height + 15 * scale;
        tooLarge = overLimit(width, height);
      }
    }
  }

  if (tooSmall || tooLarge) {
    FUZZ_CHECK(!png.ok());
    FUZZ_CHECK_MSG(png.error().is(tooSmall ? barcode::ErrTooSmall : barcode::ErrTooLarge), png.error().message());
    return 0;
  }
  FUZZ_CHECK_MSG(png.ok(), png.error().message());

  // libpng refuses to read an image over a million pixels wide or high (its
  // default user limit), which the pixel limit still allows for a one-pixel
  // high linear code at a huge module: for those only the header is read.
  if (*width > 1'000'000 || *height > 1'000'000) {
    const auto be32 = [&](std::size_t at) {
      std::int64_t v = 0;
      for (std::size_t i = 0; i < 4; ++i) v = v * 256 + (*png)[at + i];
      return v;
    };
    FUZZ_CHECK(png->size() > 33 && be32(16) == *width && be32(20) == *height);
    FUZZ_CHECK((*png)[24] == 8 && (*png)[25] == 0 && (*png)[28] == 0);
    return 0;
  }
  const testing::DecodedPng img = testing::readPng(*png);
  FUZZ_CHECK_MSG(img.ok, img.error);
  FUZZ_CHECK(img.bitDepth == 8 && img.colorType == 0 && img.interlace == 0);
  FUZZ_CHECK(img.width == *width && img.height == *height);
  FUZZ_CHECK(img.chunkTypes.size() >= 3 && img.chunkTypes.front() == "IHDR" && img.chunkTypes.back() == "IEND");
  for (std::size_t i = 1; i + 1 < img.chunkTypes.size(); ++i) FUZZ_CHECK(img.chunkTypes[i] == "IDAT");
  checkPixels(img, s, mx, my, ox, oy, *barsHeight);
  for (std::int64_t y = *barsHeight; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x)
      FUZZ_CHECK(img.at(x, static_cast<int>(y)) == 0 || img.at(x, static_cast<int>(y)) == 255);
  }
  return 0;
}
