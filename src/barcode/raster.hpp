// The raster pipeline: module grids to 8-bit gray images, the label line
// under linear codes, and the pixel limit.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "symbol/symbol.hpp"

namespace markforge::barcode {

struct GenerateOptions;  // barcode/generator.hpp

// The two rendering errors, single objects recognised by identity.
inline const Error ErrTooSmall{"size is too small for the encoded barcode"};
inline const Error ErrTooLarge{"image too large: reduce module, height or quiet, shorten text, or disable label"};

// Arguments the front ends never pass (a scale below 1, a negative margin or
// quiet zone, a negative image size, a symbol without modules): refused
// rather than guessed at.
inline const Error ErrInvalidRender{"invalid rendering arguments"};
// An image buffer could not be allocated (only an exact-size canvas or a
// caller's own huge image can get there; the pixel limit keeps the rest small).
inline const Error ErrNoMemory{"not enough memory for the image"};

// Largest image that module scaling or a label may produce: 4096 × 4096.
inline constexpr std::int64_t kPixelLimit = 16'777'216;

namespace detail {
// malloc for pixel and PNG buffers. Blocks of 4 MiB and more are aligned to
// 2 MiB and advised into transparent huge pages: first touch of a fresh
// 16 MiB buffer then takes a few large page faults instead of 4096 small
// ones, about a quarter of the time. Release with std::free; nullptr when
// out of memory.
std::uint8_t* allocateBuffer(std::size_t bytes);
}  // namespace detail

// 8-bit gray samples, rows top to bottom, row stride = width; 0 black,
// 255 white. Move-only: the pixels are allocated once and never copied by
// accident; clone() makes an explicit copy.
class GrayImage {
 public:
  GrayImage() = default;  // 0 × 0

  // Every sample 0.
  static Result<GrayImage> blank(std::int64_t width, std::int64_t height);
  // Every sample 255, written once (the buffer is not zeroed first).
  static Result<GrayImage> white(std::int64_t width, std::int64_t height);
  // Samples left unset: for a caller that writes every one of them itself.
  static Result<GrayImage> uninitialized(std::int64_t width, std::int64_t height);

  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  std::size_t size() const { return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_); }
  bool empty() const { return size() == 0; }

  std::uint8_t* data() { return pixels_.get(); }
  const std::uint8_t* data() const { return pixels_.get(); }
  std::uint8_t* row(std::int64_t y) { return pixels_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_); }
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
  enum class Fill { Zero, None };
  static Result<GrayImage> allocate(std::int64_t width, std::int64_t height, Fill fill);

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

// One pixel per module: 0 for dark, 255 for light. ErrInvalidRender for a
// symbol without modules or whose grid does not match its size.
Result<GrayImage> toGray(const symbol::Symbol& code);

// Draws all of src into rect r of dst by nearest neighbour: destination pixel
// (r.x + dx, r.y + dy) takes source pixel ((2dx+1)·sw div 2dw,
// (2dy+1)·sh div 2dh). Pixels outside dst are skipped; the mapping stays
// anchored at r's corner.
void scaleInto(GrayImage& dst, const Rect& r, const GrayImage& src);

// Sets every sample to 255.
void whiteFill(GrayImage& img);

// The margin in pixels for a quiet zone of `quiet` modules of `module` pixels:
// ErrTooLarge when the product leaves the signed 64-bit range,
// ErrInvalidRender when module < 1 or quiet < 0.
Result<std::int64_t> marginPixels(std::int64_t module, std::int64_t quiet);

// The symbol scaled by mx × my pixels per module inside a white margin of
// `margin` pixels on each side. ErrTooLarge beyond kPixelLimit pixels (tested
// before anything large is allocated, without overflow); ErrInvalidRender
// when mx < 1, my < 1 or margin < 0.
Result<GrayImage> blockImage(const symbol::Symbol& code, std::int64_t mx, std::int64_t my, std::int64_t margin);

// The PNG of a square symbol: with opt.Size ≤ 0 scaled by opt.Module with a
// quiet zone of opt.Quiet modules (through blockImage); with opt.Size > 0 on
// an exact Size × Size canvas at the largest whole module that fits the
// symbol and its quiet zone (ErrTooSmall when none does), centred, the odd
// pixel right and bottom, with no pixel limit.
Result<std::vector<std::uint8_t>> renderPNG(const symbol::Symbol& code, const GenerateOptions& opt);

// The bars with a line of text centred below them, each text pixel a
// scale × scale block, scale being the largest from max(module, 2) down to 2
// at which the text fits the bars' width, else 1 (the text is then cut at
// both edges). An empty text gives the bars back unchanged. ErrTooLarge when
// the labelled image would pass kPixelLimit.
Result<GrayImage> addLabel(GrayImage bars, std::string_view text, std::int64_t module);

}  // namespace markforge::barcode
