#include "barcode/raster.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "barcode/font.hpp"
#include "barcode/generator.hpp"
#include "barcode/png.hpp"

namespace markforge::barcode {

namespace {

__extension__ typedef __int128 Wide;  // for products of two 64-bit values

// Checked signed 64-bit arithmetic: true when the result left the range.
bool mulOverflows(std::int64_t a, std::int64_t b, std::int64_t& out) { return __builtin_mul_overflow(a, b, &out); }
bool addOverflows(std::int64_t a, std::int64_t b, std::int64_t& out) { return __builtin_add_overflow(a, b, &out); }

// W · H within the pixel limit, the product formed without overflow.
bool withinPixelLimit(std::int64_t w, std::int64_t h) {
  std::int64_t pixels = 0;
  return !mulOverflows(w, h, pixels) && pixels <= kPixelLimit;
}

bool validSymbol(const symbol::Symbol& code) {
  return code.width >= 1 && code.height >= 1 &&
         code.modules.size() == static_cast<std::size_t>(code.width) * static_cast<std::size_t>(code.height);
}

// The part of [start, start + len) that lies inside [0, limit), as offsets
// from start: [lo, hi), empty when lo == hi.
struct Span {
  std::int64_t lo = 0;
  std::int64_t hi = 0;
};
Span visible(std::int64_t start, std::int64_t len, std::int64_t limit) {
  if (len <= 0 || start >= limit) return {};
  if (start < 0 && len + start <= 0) return {};  // ends before column 0
  const std::int64_t lo = start < 0 ? -start : 0;
  std::int64_t room = 0;  // limit − start, past the range only when start is far left
  const std::int64_t hi = __builtin_sub_overflow(limit, start, &room) ? len : std::min(len, room);
  return {lo, hi};
}

// Paints white every sample of rows firstRow.. of img outside `inner` (which
// the caller fills next), so that each sample is written once.
void whiteAround(GrayImage& img, std::int64_t firstRow, const Rect& inner) {
  const std::int64_t w = img.width();
  const std::int64_t h = img.height();
  const Span xs = visible(inner.x, inner.width, w);
  Span ys = visible(inner.y, inner.height, h);
  if (xs.lo == xs.hi) ys = {};
  // Rows of the inner rectangle as image rows; an empty one covers none.
  const std::int64_t top = ys.lo == ys.hi ? h : inner.y + ys.lo;
  const std::int64_t bottom = ys.lo == ys.hi ? h : inner.y + ys.hi;
  const auto fillRows = [&](std::int64_t from, std::int64_t to) {
    from = std::max(from, firstRow);
    if (from < to && w > 0) std::memset(img.row(from), 255, static_cast<std::size_t>(to - from) * static_cast<std::size_t>(w));
  };
  fillRows(0, top);
  const std::int64_t left = inner.x + xs.lo;
  const std::int64_t right = inner.x + xs.hi;
  for (std::int64_t y = std::max(top, firstRow); y < bottom; ++y) {
    std::uint8_t* row = img.row(y);
    std::memset(row, 255, static_cast<std::size_t>(left));
    std::memset(row + right, 255, static_cast<std::size_t>(w - right));
  }
  fillRows(bottom, h);
}

// Columns lo..hi of a source row scaled up by k, written to out[0 .. hi-lo):
// destination column x shows source column x div k. Runs of equal source
// samples (bars) become one memset.
void expandRow(std::uint8_t* out, const std::uint8_t* src, std::int64_t lo, std::int64_t hi, std::int64_t k) {
  if (k == 1) {
    std::memcpy(out, src + lo, static_cast<std::size_t>(hi - lo));
    return;
  }
  std::int64_t x = lo;
  std::int64_t sx = lo / k;
  while (x < hi) {
    const std::uint8_t v = src[sx];
    std::int64_t end = sx + 1;
    while (end * k < hi && src[end] == v) ++end;
    const std::int64_t xe = std::min(hi, end * k);
    std::memset(out + (x - lo), v, static_cast<std::size_t>(xe - x));
    x = xe;
    sx = end;
  }
}

}  // namespace

// ---- buffers ----

std::uint8_t* detail::allocateBuffer(std::size_t bytes) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
#ifdef MADV_HUGEPAGE
  if (bytes >= 2 * kHugePage && bytes <= std::numeric_limits<std::size_t>::max() - kHugePage) {
    const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* p = std::aligned_alloc(kHugePage, rounded);
    // Only advice: where the kernel has no huge pages the buffer works as usual.
    if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);
    return static_cast<std::uint8_t*>(p);
  }
#endif
  return static_cast<std::uint8_t*>(std::malloc(bytes));
}

// ---- GrayImage ----

Result<GrayImage> GrayImage::allocate(std::int64_t width, std::int64_t height, Fill fill) {
  if (width < 0 || height < 0) return ErrInvalidRender;
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(width), static_cast<std::size_t>(height), &bytes)) return ErrNoMemory;
  GrayImage img;
  img.width_ = width;
  img.height_ = height;
  if (bytes > 0) {
    // calloc hands out fresh zero pages for large blocks without touching them.
    void* p = fill == Fill::Zero ? std::calloc(bytes, 1) : detail::allocateBuffer(bytes);
    if (p == nullptr) return ErrNoMemory;
    img.pixels_.reset(static_cast<std::uint8_t*>(p));
  }
  return img;
}

Result<GrayImage> GrayImage::blank(std::int64_t width, std::int64_t height) { return allocate(width, height, Fill::Zero); }

Result<GrayImage> GrayImage::uninitialized(std::int64_t width, std::int64_t height) {
  return allocate(width, height, Fill::None);
}

Result<GrayImage> GrayImage::white(std::int64_t width, std::int64_t height) {
  auto img = allocate(width, height, Fill::None);
  if (img) whiteFill(*img);
  return img;
}

Result<GrayImage> GrayImage::clone() const {
  auto copy = allocate(width_, height_, Fill::None);
  if (copy && size() > 0) std::memcpy(copy->data(), data(), size());
  return copy;
}

bool operator==(const GrayImage& a, const GrayImage& b) {
  return a.width_ == b.width_ && a.height_ == b.height_ && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// ---- the pipeline ----

void whiteFill(GrayImage& img) {
  if (img.size() > 0) std::memset(img.data(), 255, img.size());
}

Result<GrayImage> toGray(const symbol::Symbol& code) {
  if (!validSymbol(code)) return ErrInvalidRender;
  auto img = GrayImage::uninitialized(code.width, code.height);
  if (!img) return img;
  std::uint8_t* out = img->data();
  const std::uint8_t* modules = code.modules.data();
  for (std::size_t i = 0, n = code.modules.size(); i < n; ++i) out[i] = modules[i] != 0 ? 0 : 255;
  return img;
}

void scaleInto(GrayImage& dst, const Rect& r, const GrayImage& src) {
  const std::int64_t sw = src.width();
  const std::int64_t sh = src.height();
  const std::int64_t dw = r.width;
  const std::int64_t dh = r.height;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  const Span xs = visible(r.x, dw, dst.width());
  const Span ys = visible(r.y, dh, dst.height());
  if (xs.lo == xs.hi || ys.lo == ys.hi) return;
  const std::size_t left = static_cast<std::size_t>(r.x + xs.lo);  // first destination column drawn

  if (dw % sw == 0 && dh % sh == 0) {
    // Whole-number factors: source pixel (dx div k, dy div l), each a k × l
    // block. Expand one destination row per source row, copy it to the
    // others of its block.
    const std::int64_t k = dw / sw;
    const std::int64_t l = dh / sh;
    const std::size_t n = static_cast<std::size_t>(xs.hi - xs.lo);
    for (std::int64_t sy = ys.lo / l; sy * l < ys.hi; ++sy) {
      const std::int64_t ya = std::max(ys.lo, sy * l);
      const std::int64_t yb = std::min(ys.hi, sy * l + l);
      std::uint8_t* first = dst.row(r.y + ya) + left;
      expandRow(first, src.row(sy), xs.lo, xs.hi, k);
      for (std::int64_t y = ya + 1; y < yb; ++y) std::memcpy(dst.row(r.y + y) + left, first, n);
    }
    return;
  }

  // General factors: the source pixel under each destination pixel's centre.
  const auto source = [](std::int64_t d, std::int64_t s, std::int64_t dsize) {
    return static_cast<std::int64_t>((2 * static_cast<Wide>(d) + 1) * s / (2 * static_cast<Wide>(dsize)));
  };
  for (std::int64_t dy = ys.lo; dy < ys.hi; ++dy) {
    const std::uint8_t* srow = src.row(source(dy, sh, dh));
    std::uint8_t* out = dst.row(r.y + dy) + left;
    for (std::int64_t dx = xs.lo; dx < xs.hi; ++dx) *out++ = srow[source(dx, sw, dw)];
  }
}

Result<std::int64_t> marginPixels(std::int64_t module, std::int64_t quiet) {
  if (module < 1 || quiet < 0) return ErrInvalidRender;
  std::int64_t margin = 0;
  if (mulOverflows(module, quiet, margin)) return ErrTooLarge;
  return margin;
}

Result<GrayImage> blockImage(const symbol::Symbol& code, std::int64_t mx, std::int64_t my, std::int64_t margin) {
  if (mx < 1 || my < 1 || margin < 0 || !validSymbol(code)) return ErrInvalidRender;
  std::int64_t sw = 0, sh = 0, twoMargin = 0, w = 0, h = 0;
  if (mulOverflows(code.width, mx, sw) || mulOverflows(code.height, my, sh) || mulOverflows(2, margin, twoMargin) ||
      addOverflows(sw, twoMargin, w) || addOverflows(sh, twoMargin, h) || !withinPixelLimit(w, h)) {
    return ErrTooLarge;
  }
  auto src = toGray(code);
  if (!src) return src.error();
  auto img = GrayImage::uninitialized(w, h);
  if (!img) return img;
  const Rect symbolRect{margin, margin, sw, sh};
  whiteAround(*img, 0, symbolRect);
  scaleInto(*img, symbolRect, *src);
  return img;
}

Result<std::vector<std::uint8_t>> renderPNG(const symbol::Symbol& code, const GenerateOptions& opt) {
  if (opt.Size <= 0) {
    auto margin = marginPixels(opt.Module, opt.Quiet);
    if (!margin) return margin.error();
    auto img = blockImage(code, opt.Module, opt.Module, *margin);
    if (!img) return img.error();
    return encodePNG(*img);
  }

  if (opt.Quiet < 0 || !validSymbol(code)) return ErrInvalidRender;
  const std::int64_t w = code.width;
  const std::int64_t h = code.height;
  // A quiet zone too wide to even count leaves no room: module 0.
  std::int64_t twoQuiet = 0, divisor = 0, module = 0;
  if (!mulOverflows(2, opt.Quiet, twoQuiet) && !addOverflows(std::max(w, h), twoQuiet, divisor)) module = opt.Size / divisor;
  if (module < 1) return ErrTooSmall;
  // No pixel limit here, but a canvas PNG cannot hold is refused before it
  // is allocated.
  if (opt.Size > kMaxPNGDimension) return ErrPNGSize;

  auto src = toGray(code);
  if (!src) return src.error();
  auto canvas = GrayImage::uninitialized(opt.Size, opt.Size);
  if (!canvas) return canvas.error();
  const Rect symbolRect{(opt.Size - w * module) / 2, (opt.Size - h * module) / 2, w * module, h * module};
  whiteAround(*canvas, 0, symbolRect);
  scaleInto(*canvas, symbolRect, *src);
  return encodePNG(*canvas);
}

Result<GrayImage> addLabel(GrayImage bars, std::string_view text, std::int64_t module) {
  const std::vector<std::uint8_t> glyphs = font::layout(text);
  if (glyphs.empty()) return bars;
  const std::int64_t textW = static_cast<std::int64_t>(glyphs.size()) * font::kAdvance;
  const std::int64_t barsW = bars.width();
  const std::int64_t barsH = bars.height();

  // The largest scale from max(module, 2) down to 2 whose text width fits
  // the bars, else 1: closed form of stepping down one at a time.
  const std::int64_t scale = std::max<std::int64_t>(1, std::min(std::max<std::int64_t>(module, 2), barsW / textW));

  // Bars, then 13 text rows and 2 white rows, each `scale` pixels high.
  std::int64_t band = 0, outH = 0;
  if (mulOverflows(scale, font::kCellHeight + 2, band) || addOverflows(barsH, band, outH) ||
      !withinPixelLimit(barsW, outH)) {
    return ErrTooLarge;
  }

  auto textImg = GrayImage::white(textW, font::kCellHeight);
  if (!textImg) return textImg.error();
  font::drawText(*textImg, glyphs);

  auto out = GrayImage::uninitialized(barsW, outH);
  if (!out) return out.error();
  if (bars.size() > 0) std::memcpy(out->data(), bars.data(), bars.size());
  // Truncated toward zero: negative when the text is wider than the bars,
  // which cuts it at both edges.
  const Rect textRect{(barsW - textW * scale) / 2, barsH, textW * scale, font::kCellHeight * scale};
  whiteAround(*out, barsH, textRect);
  scaleInto(*out, textRect, *textImg);
  return out;
}

}  // namespace markforge::barcode
