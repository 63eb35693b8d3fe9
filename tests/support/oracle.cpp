/*
 * Draws barcode symbols as whole gray images in memory and works out their PNG image data in plain
 * steps, as a reference to compare against. generateImage picks an encoder by name, and the symbol
 * then goes through toGray at one pixel per module and scaleInto onto a white canvas. The finished
 * image goes to filteredRows for the expected rows or to encodePNG for a file, and imageData
 * unpacks a file back into such rows. Drawing failures travel as Result errors, while ImageData
 * carries its own ok flag and reason.
 */
#include "support/oracle.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

#include "barcode/font.hpp"
#include "barcode/png.hpp"
#include "barcode/raster.hpp"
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

namespace markforge::oracle {

using barcode::ErrInvalidRender;
using barcode::ErrNoMemory;
using barcode::ErrTooLarge;
using barcode::ErrTooSmall;
using barcode::kPixelLimit;

namespace {

__extension__ typedef __int128 Wide;

// Sizes as 128-bit numbers: no product or sum of the 64-bit arguments here
// can leave that range once each factor is known to be within the limit.
bool withinPixelLimit(Wide w, Wide h) { return w <= kPixelLimit && h <= kPixelLimit && w * h <= kPixelLimit; }

// Both sides must be positive with exactly one module per cell, which the loops in toGray rely on.
// The product is taken in 64 bits so that large sides do not overflow an int.
bool invalidSymbol(const symbol::Symbol& s) {
  return s.width <= 0 || s.height <= 0 ||
         static_cast<std::int64_t>(s.modules.size()) != std::int64_t{s.width} * s.height;
}

}  // namespace

// ---- GrayImage ----

Result<GrayImage> GrayImage::allocate(std::int64_t width, std::int64_t height, bool zero) {
  if (width < 0 || height < 0) return ErrInvalidRender;
  std::size_t bytes = 0;
  // Both sides are non-negative here, so the casts keep their values. A product past size_t is
  // reported as no memory instead of wrapping to a small buffer.
  if (__builtin_mul_overflow(static_cast<std::size_t>(width), static_cast<std::size_t>(height), &bytes))
    return ErrNoMemory;
  GrayImage img;
  img.width_ = width;
  img.height_ = height;
  // An empty image keeps a null pixel pointer, which is why the other functions test size() before
  // memset, memcpy or memcmp.
  if (bytes > 0) {
    void* p = zero ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (p == nullptr) return ErrNoMemory;
    img.pixels_.reset(static_cast<std::uint8_t*>(p));
  }
  return img;
}

Result<GrayImage> GrayImage::blank(std::int64_t width, std::int64_t height) { return allocate(width, height, true); }
Result<GrayImage> GrayImage::uninitialized(std::int64_t width, std::int64_t height) {
  return allocate(width, height, false);
}
Result<GrayImage> GrayImage::white(std::int64_t width, std::int64_t height) {
  auto img = allocate(width, height, false);
  if (img) whiteFill(*img);
  return img;
}

Result<GrayImage> GrayImage::clone() const {
  auto copy = allocate(width_, height_, false);
  if (copy && size() > 0) std::memcpy(copy->data(), data(), size());
  return copy;
}

bool operator==(const GrayImage& a, const GrayImage& b) {
  return a.width_ == b.width_ && a.height_ == b.height_ &&
         (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// ---- the pipeline, one whole image after another ----

void whiteFill(GrayImage& img) {
  if (img.size() > 0) std::memset(img.data(), 255, img.size());
}

Result<GrayImage> toGray(const symbol::Symbol& code) {
  if (invalidSymbol(code)) return ErrInvalidRender;
  auto img = GrayImage::uninitialized(code.width, code.height);
  if (!img) return img;
  for (int y = 0; y < code.height; ++y) {
    for (int x = 0; x < code.width; ++x) img->set(x, y, code.dark(x, y) ? 0 : 255);
  }
  return img;
}

// Pixel by pixel, by the rule: the source pixel under each destination
// pixel's centre, for any factors.
void scaleInto(GrayImage& dst, const Rect& r, const GrayImage& src) {
  const std::int64_t sw = src.width();
  const std::int64_t sh = src.height();
  if (sw <= 0 || sh <= 0 || r.width <= 0 || r.height <= 0) return;
  // Integer form of floor((d + 0.5) · s / dsize). With s = 3 and dsize = 7, d = 0 gives 3 / 14 =
  // 0, d = 2 gives 15 / 14 = 1 and d = 6 gives 39 / 14 = 2. The result stays below s because 2d +
  // 1 is less than 2 · dsize.
  const auto source = [](std::int64_t d, std::int64_t s, std::int64_t dsize) {
    return static_cast<std::int64_t>((2 * static_cast<Wide>(d) + 1) * s / (2 * static_cast<Wide>(dsize)));
  };
  // Only the destination rows and columns inside dst, found without overflow.
  const auto range = [](std::int64_t start, std::int64_t len, std::int64_t limit, std::int64_t& lo, std::int64_t& hi) {
    // Finds the offsets within the rectangle whose pixels land inside dst. For start = -3, len =
    // 10 and limit = 5, l is 3 and h is 8, so offsets 3 to 7 fall on pixels 0 to 4. With no
    // overlap lo = hi = 0 and the loops do not run.
    const Wide s = start;
    const Wide l = std::max<Wide>(0, -s);
    const Wide h = std::min<Wide>(len, Wide{limit} - s);
    lo = hi = 0;
    if (l < h) {
      lo = static_cast<std::int64_t>(l);
      hi = static_cast<std::int64_t>(h);
    }
  };
  std::int64_t xlo = 0, xhi = 0, ylo = 0, yhi = 0;
  range(r.x, r.width, dst.width(), xlo, xhi);
  range(r.y, r.height, dst.height(), ylo, yhi);
  std::vector<std::int64_t> columns;
  for (std::int64_t dx = xlo; dx < xhi; ++dx) columns.push_back(source(dx, sw, r.width));
  for (std::int64_t dy = ylo; dy < yhi; ++dy) {
    const std::uint8_t* srow = src.row(source(dy, sh, r.height));
    for (std::int64_t dx = xlo; dx < xhi; ++dx)
      dst.set(r.x + dx, r.y + dy, srow[columns[static_cast<std::size_t>(dx - xlo)]]);
  }
}

Result<GrayImage> blockImage(const symbol::Symbol& code, std::int64_t mx, std::int64_t my, std::int64_t margin) {
  if (mx < 1 || my < 1 || margin < 0 || invalidSymbol(code)) return ErrInvalidRender;
  // The size is worked out in 128 bits and checked before anything is allocated or narrowed to 64
  // bits.
  const Wide sw = Wide{code.width} * mx, sh = Wide{code.height} * my;
  if (!withinPixelLimit(sw + 2 * Wide{margin}, sh + 2 * Wide{margin})) return ErrTooLarge;
  const auto w = static_cast<std::int64_t>(sw + 2 * Wide{margin}), h = static_cast<std::int64_t>(sh + 2 * Wide{margin});
  auto src = toGray(code);
  if (!src) return src.error();
  auto img = GrayImage::white(w, h);
  if (!img) return img;
  scaleInto(*img, Rect{margin, margin, static_cast<std::int64_t>(sw), static_cast<std::int64_t>(sh)}, *src);
  return img;
}

// The text scale is the largest that fits, capped by max(module, 2). For text 60 wide, bars 200
// wide and module 5, the start is min(5, 200 / 60 + 1) = 4; 240 does not fit, so 3 is used and the
// 180 pixels are centred at x = 10.
Result<GrayImage> addLabel(GrayImage bars, std::string_view text, std::int64_t module) {
  const std::vector<std::uint8_t> glyphs = barcode::font::layout(text);
  const std::int64_t textW = static_cast<std::int64_t>(glyphs.size()) * barcode::font::kAdvance;
  // Leaving here also keeps textW from being zero in the division below.
  if (textW == 0) return bars;
  const std::int64_t barsW = bars.width();
  const std::int64_t barsH = bars.height();
  // Step down from max(module, 2) while the text does not fit, to 1 at
  // least (starting no higher than one past the widest fit).
  std::int64_t scale = std::min(std::max<std::int64_t>(module, 2), barsW / textW + 1);
  while (scale > 1 && static_cast<Wide>(textW) * scale > barsW) --scale;
  if (!withinPixelLimit(barsW, Wide{barsH} + 15 * Wide{scale})) return ErrTooLarge;
  const std::int64_t outH = barsH + 15 * scale;

  auto textImg = GrayImage::white(textW, barcode::font::kCellHeight);
  if (!textImg) return textImg.error();
  for (std::size_t k = 0; k < glyphs.size(); ++k) {
    const auto& g = barcode::font::kGlyphs[glyphs[k]];
    for (int y = 0; y < barcode::font::kCellHeight; ++y) {
      for (int x = 0; x < barcode::font::kGlyphWidth; ++x) {
        if (g.ink(x, y)) textImg->set(static_cast<std::int64_t>(k) * barcode::font::kAdvance + x, y, 0);
      }
    }
  }
  auto out = GrayImage::white(barsW, outH);
  if (!out) return out.error();
  // Both images have the same width and so the same stride, which lets the bars go over as one
  // block.
  if (bars.size() > 0) std::memcpy(out->data(), bars.data(), bars.size());
  // At scale 1 the text may still be wider than the bars; x can then be negative, and scaleInto
  // drops whatever falls outside. The last 2 · scale rows below the text stay white.
  scaleInto(*out, Rect{(barsW - textW * scale) / 2, barsH, textW * scale, 13 * scale}, *textImg);
  return out;
}

Result<GrayImage> squareImage(const symbol::Symbol& code, const barcode::GenerateOptions& opt) {
  if (opt.Size <= 0) {
    auto margin = barcode::marginPixels(opt.Module, opt.Quiet);
    if (!margin) return margin.error();
    return blockImage(code, opt.Module, opt.Module, *margin);
  }
  if (opt.Quiet < 0 || invalidSymbol(code)) return ErrInvalidRender;
  const std::int64_t w = code.width;
  const std::int64_t h = code.height;
  // The largest whole module that leaves room for the quiet zone at both ends of the longer side.
  // Size 300, a 21 × 21 symbol and Quiet 4 give 300 / 29 = 10, so 210 pixels are drawn from (300 -
  // 210) / 2 = 45. The divisor is positive because the check above turned away a negative Quiet
  // and empty symbols.
  const auto module = static_cast<std::int64_t>(Wide{opt.Size} / (std::max(w, h) + 2 * Wide{opt.Quiet}));
  if (module < 1) return ErrTooSmall;
  if (opt.Size > barcode::kMaxPNGDimension) return barcode::ErrPNGSize;
  auto src = toGray(code);
  if (!src) return src.error();
  auto canvas = GrayImage::white(opt.Size, opt.Size);
  if (!canvas) return canvas.error();
  scaleInto(*canvas, Rect{(opt.Size - w * module) / 2, (opt.Size - h * module) / 2, w * module, h * module}, *src);
  return canvas;
}

namespace {

// Takes the encoder's Result unopened, so an encoding error is reported ahead of a margin error.
// Each row of the symbol is drawn opt.Height pixels tall.
Result<GrayImage> linearImage(const Result<symbol::Symbol>& code, const barcode::GenerateOptions& opt) {
  if (!code) return code.error();
  auto margin = barcode::marginPixels(opt.Module, opt.Quiet);
  if (!margin) return margin.error();
  auto bars = blockImage(*code, opt.Module, opt.Height, *margin);
  if (!bars || !opt.Label) return bars;
  return addLabel(std::move(*bars), opt.FullASCII ? std::string_view(opt.Text) : std::string_view(code->content),
                  opt.Module);
}

}  // namespace

Result<GrayImage> generateImage(std::string_view symbology, const barcode::GenerateOptions& opt) {
  const std::string_view text = opt.Text;
  if (symbology == "qr") {
    auto code = symbol::qr::encode(opt.Text, opt.Level.qr);
    if (!code) return code.error();
    return squareImage(*code, opt);
  }
  if (symbology == "datamatrix" || symbology == "aztec") {
    auto code = symbology == "aztec" ? symbol::aztec::encode(opt.Text, 33, 0) : symbol::datamatrix::encode(opt.Text);
    if (!code) return code.error();
    return squareImage(*code, opt);
  }
  if (symbology == "pdf417") {
    auto code = symbol::pdf417::encode(opt.Text, opt.Level.pdf417);
    if (!code) return code.error();
    auto margin = barcode::marginPixels(opt.Module, opt.Quiet);
    if (!margin) return margin.error();
    // opt.Size plays no part for this symbology; the scale comes from Module alone.
    return blockImage(*code, opt.Module, opt.Module, *margin);
  }
  if (symbology == "code128") return linearImage(symbol::code128::encode(text), opt);
  if (symbology == "code39") return linearImage(symbol::code39::encode(text, false, opt.FullASCII), opt);
  if (symbology == "code93") return linearImage(symbol::code93::encode(text, true, opt.FullASCII), opt);
  if (symbology == "codabar") return linearImage(symbol::codabar::encode(text), opt);
  if (symbology == "itf") return linearImage(symbol::twoofive::encode(text, true), opt);
  if (symbology == "code25") return linearImage(symbol::twoofive::encode(text, false), opt);
  if (symbology == "ean13") {
    // Both EAN names call the same encoder, which is not told which one is wanted, so the length
    // check is what ties the name to the symbol. The longer length includes the check digit.
    if (text.size() != 12 && text.size() != 13) return Error("ean13 needs 12 or 13 digits");
    return linearImage(symbol::ean::encode(text), opt);
  }
  if (symbology == "ean8") {
    if (text.size() != 7 && text.size() != 8) return Error("ean8 needs 7 or 8 digits");
    return linearImage(symbol::ean::encode(text), opt);
  }
  return Error("oracle: unknown symbology");
}

// ---- PNG image data ----

namespace {

// Picks the neighbour closest to a + b - c, with ties going to a, then b, as the PNG standard
// requires. For a = 50, b = 60 and c = 40 the estimate is 70, the distances are 20, 10 and 30, and
// b wins.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

std::vector<std::uint8_t> filteredRows(const GrayImage& img) {
  const std::size_t w = static_cast<std::size_t>(img.width());
  std::vector<std::uint8_t> out;
  out.reserve((w + 1) * static_cast<std::size_t>(img.height()));
  const std::vector<std::uint8_t> zeros(w, 0);
  std::vector<std::uint8_t> best(w), trial(w);
  for (std::int64_t y = 0; y < img.height(); ++y) {
    const std::uint8_t* cur = img.row(y);
    const std::uint8_t* up = y == 0 ? zeros.data() : img.row(y - 1);
    std::uint64_t bestCost = UINT64_MAX;
    int bestType = 0;
    // The order settles ties, since only a strictly lower cost replaces the best. A first row of
    // four samples of 255 costs 4 with Up, 1 with Paeth, 4 with None and 1 with Sub, so Paeth is
    // kept.
    for (const int type : {2, 4, 0, 1, 3}) {
      std::uint64_t cost = 0;
      for (std::size_t i = 0; i < w; ++i) {
        const int a = i > 0 ? cur[i - 1] : 0;
        const int b = up[i];
        const int c = i > 0 ? up[i - 1] : 0;
        const int predicted = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : paeth(a, b, c);
        // The cast wraps modulo 256, so 3 - 5 becomes 254, which the cost below counts as 2. The
        // neighbours come from the unfiltered rows, not from trial.
        const auto v = static_cast<std::uint8_t>(cur[i] - predicted);
        trial[i] = v;
        cost += v < 128 ? v : 256u - v;
      }
      if (cost < bestCost) {
        bestCost = cost;
        bestType = type;
        best.swap(trial);
      }
    }
    out.push_back(static_cast<std::uint8_t>(bestType));
    out.insert(out.end(), best.begin(), best.end());
  }
  return out;
}

Result<std::vector<std::uint8_t>> encodePNG(const GrayImage& img) {
  auto png = barcode::PngStream::start(img.width(), img.height());
  if (!png) return png.error();
  for (std::int64_t y = 0; y < img.height(); ++y) png->putRow(img.row(y));
  return png->finish();
}

ImageData imageData(const std::vector<std::uint8_t>& png) {
  ImageData d;
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           png[at + 3];
  };
  // 33 bytes are the 8-byte signature plus a whole IHDR chunk: 4 length, 4 type, 13 data and 4
  // CRC. That puts the type at 12, the width at 16 and the height at 20.
  if (png.size() < 33 || std::memcmp(png.data() + 12, "IHDR", 4) != 0) {
    d.error = "no IHDR";
    return d;
  }
  d.width = be32(16);
  d.height = be32(20);
  std::vector<std::uint8_t> stream;
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t len = be32(pos);
    if (pos + 12 + len > png.size()) {
      d.error = "chunk past the end";
      return d;
    }
    if (std::memcmp(png.data() + pos + 4, "IDAT", 4) == 0) {
      // One zlib stream may be split across IDAT chunks at any byte, so the pieces are joined
      // before inflating.
      stream.insert(stream.end(), png.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                    png.begin() + static_cast<std::ptrdiff_t>(pos + 8 + len));
    }
    pos += 12 + std::size_t{len};
  }
  d.rows.resize(static_cast<std::size_t>(d.height) * (static_cast<std::size_t>(d.width) + 1));
  libdeflate_decompressor* z = libdeflate_alloc_decompressor();
  // With a null pointer for the actual size, libdeflate reports success only if the output fills
  // the buffer exactly, so data that is too short fails as well as data that is too long.
  const auto r = libdeflate_zlib_decompress(z, stream.data(), stream.size(), d.rows.data(), d.rows.size(), nullptr);
  libdeflate_free_decompressor(z);
  if (r != LIBDEFLATE_SUCCESS) {
    d.error = "inflate failed or the data has the wrong length: " + std::to_string(static_cast<int>(r));
    return d;
  }
  d.ok = true;
  return d;
}

}  // namespace markforge::oracle
