// The whole-image raster pipeline the product used before it drew images row
// by row: every image made in full (the one-pixel-per-module image, the
// scaled image, the labelled copy), then every row filtered by the PNG rule.
// Tests and the fuzz target compare the product's PNG image data against it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "barcode/generator.hpp"
#include "result.hpp"
#include "symbol/symbol.hpp"

namespace markforge::oracle {

// 8-bit gray samples, rows top to bottom, row stride = width; 0 black,
// 255 white. Move-only; clone() makes an explicit copy.
class GrayImage {
 public:
  GrayImage() = default;  // 0 × 0

  // Every sample 0.
  static Result<GrayImage> blank(std::int64_t width, std::int64_t height);
  // Every sample 255.
  static Result<GrayImage> white(std::int64_t width, std::int64_t height);
  // Samples left unset.
  static Result<GrayImage> uninitialized(std::int64_t width, std::int64_t height);

  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  std::size_t size() const { return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_); }

  std::uint8_t* data() { return pixels_.get(); }
  const std::uint8_t* data() const { return pixels_.get(); }
  std::uint8_t* row(std::int64_t y) {
    return pixels_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
  }
  const std::uint8_t* row(std::int64_t y) const {
    return pixels_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
  }
  std::uint8_t at(std::int64_t x, std::int64_t y) const { return row(y)[x]; }
  void set(std::int64_t x, std::int64_t y, std::uint8_t v) { row(y)[x] = v; }

  Result<GrayImage> clone() const;
  friend bool operator==(const GrayImage& a, const GrayImage& b);

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  static Result<GrayImage> allocate(std::int64_t width, std::int64_t height, bool zero);

  std::int64_t width_ = 0;
  std::int64_t height_ = 0;
  std::unique_ptr<std::uint8_t[], Free> pixels_;
};

// A rectangle of pixels by its top-left corner and its size; the corner may
// lie outside the image it refers to.
struct Rect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// One pixel per module: 0 for dark, 255 for light.
Result<GrayImage> toGray(const symbol::Symbol& code);
// Draws all of src into rect r of dst by nearest neighbour: destination pixel
// (r.x + dx, r.y + dy) takes source pixel ((2dx+1)·sw div 2dw,
// (2dy+1)·sh div 2dh). Pixels outside dst are skipped.
void scaleInto(GrayImage& dst, const Rect& r, const GrayImage& src);
void whiteFill(GrayImage& img);
// The symbol scaled by mx × my inside a white margin; ErrTooLarge past the
// pixel limit, ErrInvalidRender for arguments out of range.
Result<GrayImage> blockImage(const symbol::Symbol& code, std::int64_t mx, std::int64_t my, std::int64_t margin);
// The bars with the text line under them (or unchanged for an empty text).
Result<GrayImage> addLabel(GrayImage bars, std::string_view text, std::int64_t module);
// The square path: blockImage by Module, or the exact Size canvas.
Result<GrayImage> squareImage(const symbol::Symbol& code, const barcode::GenerateOptions& opt);

// The image a generator of the product draws for these options, made the
// whole-image way: `symbology` is the command line's name ("qr", "code128",
// ...). The generators' own errors and the encoders' errors come back too.
Result<GrayImage> generateImage(std::string_view symbology, const barcode::GenerateOptions& opt);

// The PNG image data for img: per row the filter-type byte and the filtered
// samples, each row filtered by the cheapest of the five types (costs as
// sums of signed distances from zero, ties to Up, Paeth, None, Sub,
// Average), the row above the first taken as zeros. Plain scalar code.
std::vector<std::uint8_t> filteredRows(const GrayImage& img);

// The PNG file the product's encoder writes for img given row by row, every
// row as a new one.
Result<std::vector<std::uint8_t>> encodePNG(const GrayImage& img);

// A PNG file's image data: width and height from IHDR, the IDAT chunks
// joined and inflated (the filtered rows). ok is false, with the reason,
// when the file or the stream is broken or the data has the wrong length.
struct ImageData {
  bool ok = false;
  std::string error;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::vector<std::uint8_t> rows;
};
ImageData imageData(const std::vector<std::uint8_t>& png);

}  // namespace markforge::oracle
