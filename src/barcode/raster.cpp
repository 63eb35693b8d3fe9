#include "barcode/raster.hpp"

#include <algorithm>
#include <cstring>

#include "barcode/font.hpp"
#include "barcode/png.hpp"

namespace markforge::barcode {

namespace {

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
  return {lo, std::min(len, limit - start)};
}

// A symbol scaled by kx × ky at (left, top) of a white width × height image;
// the symbol lies wholly inside it.
struct Placement {
  const symbol::Symbol* code = nullptr;
  std::int64_t kx = 1, ky = 1;
  std::int64_t left = 0, top = 0;
  std::int64_t width = 0, height = 0;
};

// The label band under an image: the text drawn one pixel per font pixel
// (textW × 13, white and black), each pixel a scale × scale block from
// column `left` (negative when the text is cut), then 2·scale white rows.
struct TextBand {
  std::vector<std::uint8_t> pixels;
  std::int64_t textW = 0;
  std::int64_t scale = 1;
  std::int64_t left = 0;
  std::int64_t rows() const { return (font::kCellHeight + 2) * scale; }
};

// Writes the image into the PNG row by row, each row as its runs of equal
// pixels. Each band of equal rows (a margin, a module row `ky` pixels high,
// a text row `scale` high, equal neighbouring module or text rows) is drawn
// once and repeated; neighbours are compared as module or font rows, never
// as pixels.
class RowWriter {
 public:
  RowWriter(PngStream& png, std::int64_t width) : png_(png), width_(static_cast<std::uint64_t>(width)) {}

  void white(std::int64_t count) {
    if (count <= 0) return;
    if (!lastWhite_) {
      const ByteRun row{width_, 255};
      png_.putRuns({&row, 1});
      --count;
      lastWhite_ = true;
    }
    png_.repeatRow(count);
  }
  // A row of modules (dark when non-zero), each k pixels wide, from column
  // `at` on, white around them, `count` times.
  void modules(const std::uint8_t* m, std::size_t n, std::int64_t k, std::int64_t at, std::int64_t count) {
    samples_.resize(n);
    for (std::size_t x = 0; x < n; ++x) samples_[x] = m[x] != 0 ? 0 : 255;
    png_.putModules(samples_.data(), n, static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(at));
    png_.repeatRow(count - 1);
    lastWhite_ = false;
  }
  // A row white but for the samples src[lo / k, hi / k) scaled by k, the
  // scaled columns [lo, hi) from column `at + lo` on, `count` times: column
  // x of them shows src[x div k].
  void scaled(const std::uint8_t* src, std::int64_t lo, std::int64_t hi, std::int64_t k, std::int64_t at,
              std::int64_t count) {
    runs_.clear();
    add(static_cast<std::uint64_t>(at + lo), 255);
    for (std::int64_t x = lo; x < hi;) {
      const std::int64_t sx = x / k;
      std::int64_t end = sx + 1;
      while (end * k < hi && src[end] == src[sx]) ++end;
      const std::int64_t xe = std::min(hi, end * k);
      add(static_cast<std::uint64_t>(xe - x), src[sx]);
      x = xe;
    }
    add(width_ - static_cast<std::uint64_t>(at + hi), 255);
    put(count);
  }
  void repeat(std::int64_t count) { png_.repeatRow(count); }

 private:
  void add(std::uint64_t length, std::uint8_t value) { appendRun(runs_, length, value); }
  void put(std::int64_t count) {
    png_.putRuns(runs_);
    png_.repeatRow(count - 1);
    lastWhite_ = false;
  }

  PngStream& png_;
  std::uint64_t width_;
  std::vector<ByteRun> runs_;
  std::vector<std::uint8_t> samples_;
  bool lastWhite_ = false;
};

Result<std::vector<std::uint8_t>> writePNG(const Placement& pl, const TextBand* band) {
  const std::int64_t height = pl.height + (band != nullptr ? band->rows() : 0);
  auto png = PngStream::start(pl.width, height);
  if (!png) return png.error();
  RowWriter rows(*png, pl.width);

  const symbol::Symbol& code = *pl.code;
  const std::size_t w = static_cast<std::size_t>(code.width);
  rows.white(pl.top);
  for (std::size_t sy = 0; sy < static_cast<std::size_t>(code.height); ++sy) {
    const std::uint8_t* modules = code.modules.data() + sy * w;
    if (sy > 0 && std::memcmp(modules, modules - w, w) == 0) {
      rows.repeat(pl.ky);
      continue;
    }
    rows.modules(modules, w, pl.kx, pl.left, pl.ky);
  }
  rows.white(pl.height - pl.top - code.height * pl.ky);

  if (band != nullptr) {
    const std::int64_t textW = band->textW;
    const Span xs = visible(band->left, textW * band->scale, pl.width);
    const std::size_t n = static_cast<std::size_t>(textW);
    for (std::size_t ty = 0; ty < static_cast<std::size_t>(font::kCellHeight); ++ty) {
      const std::uint8_t* src = band->pixels.data() + ty * n;
      if (ty > 0 && std::memcmp(src, src - n, n) == 0) {
        rows.repeat(band->scale);
      } else if (xs.lo == xs.hi || std::all_of(src, src + n, [](std::uint8_t v) { return v == 255; })) {
        rows.white(band->scale);
      } else {
        rows.scaled(src, xs.lo, xs.hi, band->scale, band->left, band->scale);
      }
    }
    rows.white(2 * band->scale);
  }
  return png->finish();
}

}  // namespace

Result<std::int64_t> marginPixels(std::int64_t module, std::int64_t quiet) {
  if (module < 1 || quiet < 0) return ErrInvalidRender;
  std::int64_t margin = 0;
  if (mulOverflows(module, quiet, margin)) return ErrTooLarge;
  return margin;
}

Result<std::vector<std::uint8_t>> blockPNG(const symbol::Symbol& code, std::int64_t mx, std::int64_t my,
                                           std::int64_t margin, const LabelLine* label) {
  if (mx < 1 || my < 1 || margin < 0 || !validSymbol(code)) return ErrInvalidRender;
  std::int64_t sw = 0, sh = 0, twoMargin = 0, w = 0, h = 0;
  if (mulOverflows(code.width, mx, sw) || mulOverflows(code.height, my, sh) || mulOverflows(2, margin, twoMargin) ||
      addOverflows(sw, twoMargin, w) || addOverflows(sh, twoMargin, h) || !withinPixelLimit(w, h)) {
    return ErrTooLarge;
  }
  const Placement pl{&code, mx, my, margin, margin, w, h};
  if (label == nullptr) return writePNG(pl, nullptr);

  const std::vector<std::uint8_t> glyphs = font::layout(label->text);
  if (glyphs.empty()) return writePNG(pl, nullptr);
  TextBand band;
  band.textW = static_cast<std::int64_t>(glyphs.size()) * font::kAdvance;
  // The largest scale from max(module, 2) down to 2 whose text width fits
  // the bars, else 1: closed form of stepping down one at a time.
  band.scale = std::max<std::int64_t>(1, std::min(std::max<std::int64_t>(label->module, 2), w / band.textW));
  // Bars, then 13 text rows and 2 white rows, each `scale` pixels high.
  std::int64_t rows = 0, outH = 0;
  if (mulOverflows(band.scale, font::kCellHeight + 2, rows) || addOverflows(h, rows, outH) ||
      !withinPixelLimit(w, outH)) {
    return ErrTooLarge;
  }
  // Truncated toward zero: negative when the text is wider than the bars,
  // which cuts it at both edges.
  band.left = (w - band.textW * band.scale) / 2;
  band.pixels.assign(static_cast<std::size_t>(band.textW) * font::kCellHeight, 255);
  font::drawText(band.pixels.data(), band.textW, glyphs);
  return writePNG(pl, &band);
}

Result<std::vector<std::uint8_t>> renderPNG(const symbol::Symbol& code, const SquareRender& render) {
  if (render.size <= 0) {
    auto margin = marginPixels(render.module, render.quiet);
    if (!margin) return margin.error();
    return blockPNG(code, render.module, render.module, *margin);
  }

  if (render.quiet < 0 || !validSymbol(code)) return ErrInvalidRender;
  const std::int64_t w = code.width;
  const std::int64_t h = code.height;
  // A quiet zone too wide to even count leaves no room: module 0.
  std::int64_t twoQuiet = 0, divisor = 0, module = 0;
  if (!mulOverflows(2, render.quiet, twoQuiet) && !addOverflows(std::max(w, h), twoQuiet, divisor))
    module = render.size / divisor;
  if (module < 1) return ErrTooSmall;
  // No pixel limit here, but a canvas PNG cannot hold is refused first.
  if (render.size > kMaxPNGDimension) return ErrPNGSize;
  const Placement pl{&code,       module,     module, (render.size - w * module) / 2, (render.size - h * module) / 2,
                     render.size, render.size};
  return writePNG(pl, nullptr);
}

}  // namespace markforge::barcode
