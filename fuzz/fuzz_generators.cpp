// Fuzz target: the twelve generators with arbitrary text and bounded options.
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
#include "fuzz_support.hpp"
#include "support/png_read.hpp"
#include "symbol/aztec/aztec.hpp"
#include "symbol/codabar.hpp"
#include "symbol/code128.hpp"
#include "symbol/code39.hpp"
#include "symbol/code93.hpp"
#include "symbol/datamatrix/datamatrix.hpp"
#include "symbol/ean.hpp"
#include "symbol/pdf417/pdf417.hpp"
#include "symbol/qr/qr.hpp"
#include "symbol/two_of_five.hpp"

namespace {

using namespace markforge;
using barcode::GenerateOptions;
using symbol::Symbol;

enum class Path { Square, PDF417, Linear };

struct Gen {
  const char* name;
  barcode::Generator fn;
  Path path;
};

constexpr std::array<Gen, 12> kGens{{
    {"qr", barcode::GenerateQRPNG, Path::Square},
    {"datamatrix", barcode::GenerateDataMatrixPNG, Path::Square},
    {"aztec", barcode::GenerateAztecPNG, Path::Square},
    {"pdf417", barcode::GeneratePDF417PNG, Path::PDF417},
    {"code128", barcode::GenerateCode128PNG, Path::Linear},
    {"code39", barcode::GenerateCode39PNG, Path::Linear},
    {"code93", barcode::GenerateCode93PNG, Path::Linear},
    {"codabar", barcode::GenerateCodabarPNG, Path::Linear},
    {"itf", barcode::GenerateITFPNG, Path::Linear},
    {"code25", barcode::GenerateCode25PNG, Path::Linear},
    {"ean13", barcode::GenerateEAN13PNG, Path::Linear},
    {"ean8", barcode::GenerateEAN8PNG, Path::Linear},
}};

// Code points, each invalid byte counting as one.
std::int64_t codePoints(std::string_view s) {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += std::max<std::size_t>(1, fuzz::utf8Length(s, i));
  return n;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The symbol the generator must have drawn, or the encoder's error.
Result<Symbol> encodeAs(std::size_t gen, const GenerateOptions& o, std::optional<symbol::qr::Level> qrLevel) {
  switch (gen) {
    case 0: return symbol::qr::encode(o.Text, *qrLevel);
    case 1: return symbol::datamatrix::encode(o.Text);
    case 2: return symbol::aztec::encode(o.Text, 33, 0);
    case 3: {
      int level = 2;
      if (!o.Level.empty()) level = o.Level[0] >= '0' && o.Level[0] <= '9' ? std::stoi(o.Level) : 0;
      return symbol::pdf417::encode(o.Text, level);
    }
    case 4: return symbol::code128::encode(o.Text);
    case 5: return symbol::code39::encode(o.Text, false, o.FullASCII);
    case 6: return symbol::code93::encode(o.Text, true, o.FullASCII);
    case 7: return symbol::codabar::encode(o.Text);
    case 8: return symbol::twoofive::encode(o.Text, true);
    case 9: return symbol::twoofive::encode(o.Text, false);
    default: return symbol::ean::encode(o.Text);
  }
}

// The messages an encoder may fail with, per generator.
bool documentedEncoderError(std::size_t gen, const GenerateOptions& o, const std::string& m) {
  switch (gen) {
    case 0: return m == "No encoding found to encode " + quoted(o.Text);
    case 1: return m == "to much data to encode";
    case 2: return m == "Data too large for an aztec code";
    case 3: return m == "Unable to fit data in barcode" || m == "Invalid security level 9";
    case 4:
      return m == quoted(o.Text) + " could not be encoded" ||
             m == "content length should be between 1 and 80 runes but got " + std::to_string(codePoints(o.Text));
    case 5: return m == (o.FullASCII ? "Only ASCII strings can be encoded" : "invalid data! try full ascii mode");
    case 6:
      return o.FullASCII ? m == "Only ASCII strings can be encoded"
                         : m == "invalid data! content may not contain '*'" || m == "invalid data!";
    case 7: return m == "can not encode " + quoted(o.Text);
    case 8:
      return m == "content is empty" || m == "can only encode even number of digits in interleaved mode" ||
             m == "can not encode " + quoted(o.Text);
    case 9: return m == "content is empty" || m == "can not encode " + quoted(o.Text);
    default: return m == "checksum missmatch" || m == "invalid ean code data";
  }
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
void checkPixels(const testing::DecodedPng& png, const Symbol& sym, std::int64_t mx, std::int64_t my,
                 std::int64_t ox, std::int64_t oy, std::int64_t rows) {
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
  const std::size_t gi = in.next() % kGens.size();
  const Gen& gen = kGens[gi];
  GenerateOptions o;
  const std::uint8_t mb = in.next(), qb = in.next(), sb = in.next(), lb = in.next(), hb = in.next(), fb = in.next();
  o.Module = mb < 248 ? 1 + mb % 4 : std::int64_t{1} << (4 * (mb - 247));          // up to 2^32
  o.Quiet = qb < 248 ? qb % 17 : INT64_MAX >> (8 * (qb - 248));                     // up to INT64_MAX
  o.Size = sb < 128 ? 0 : (sb - 128) * 4;                                           // 0..508
  o.Height = hb < 248 ? 1 + hb % 64 : std::int64_t{1} << (12 + 4 * (hb - 248));   // 4096 up to 2^40
  o.FullASCII = (fb & 1) != 0;
  o.Label = (fb & 2) != 0;
  static constexpr std::array<const char*, 16> kLevels = {"", "L", "M", "Q", "H", "m", "X", "LM",
                                                          "0", "1", "2", "3", "5", "8", "9", "x"};
  o.Level = kLevels[lb % kLevels.size()];
  o.Text.assign(in.rest());

  const Result<barcode::PngBytes> png = gen.fn(o);

  // Checks the generator makes before encoding.
  std::optional<symbol::qr::Level> qrLevel;
  if (gi == 0) {
    static constexpr std::pair<const char*, symbol::qr::Level> kQR[] = {
        {"", symbol::qr::Level::M}, {"L", symbol::qr::Level::L}, {"M", symbol::qr::Level::M},
        {"Q", symbol::qr::Level::Q}, {"H", symbol::qr::Level::H}};
    for (const auto& [text, level] : kQR) {
      if (o.Level == text) qrLevel = level;
    }
    if (!qrLevel) {
      FUZZ_CHECK(!png.ok() && png.error().message() == "invalid level: " + o.Level);
      return 0;
    }
  }
  if (gi == 10 && o.Text.size() != 12 && o.Text.size() != 13) {
    FUZZ_CHECK(!png.ok() && png.error().message() == "ean13 needs 12 or 13 digits");
    return 0;
  }
  if (gi == 11 && o.Text.size() != 7 && o.Text.size() != 8) {
    FUZZ_CHECK(!png.ok() && png.error().message() == "ean8 needs 7 or 8 digits");
    return 0;
  }

  const Result<Symbol> sym = encodeAs(gi, o, qrLevel);
  if (!sym.ok()) {
    FUZZ_CHECK(!png.ok());
    FUZZ_CHECK_MSG(png.error().message() == sym.error().message(), png.error().message());
    FUZZ_CHECK_MSG(documentedEncoderError(gi, o, png.error().message()), png.error().message());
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
  if (gen.path == Path::Square && o.Size > 0) {
    const auto side = mulAdd(2, o.Quiet, std::max(s.width, s.height));
    const std::int64_t module = side ? o.Size / *side : 0;
    tooSmall = module < 1;
    mx = my = module;
    width = height = barsHeight = o.Size;
    ox = (o.Size - s.width * module) / 2;
    oy = (o.Size - s.height * module) / 2;
  } else {
    if (gen.path == Path::Linear) my = o.Height;
    if (margin) {
      const auto sw = mulAdd(s.width, mx), sh = mulAdd(s.height, my);
      if (sw && sh) {
        width = mulAdd(2, *margin, *sw);
        height = barsHeight = mulAdd(2, *margin, *sh);
      }
    }
    ox = oy = margin.value_or(0);
    tooLarge = overLimit(width, height);
    if (!tooLarge && gen.path == Path::Linear && o.Label) {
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
    for (int x = 0; x < img.width; ++x) FUZZ_CHECK(img.at(x, static_cast<int>(y)) == 0 || img.at(x, static_cast<int>(y)) == 255);
  }
  return 0;
}
