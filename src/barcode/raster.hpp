// The raster pipeline: module grids to 8-bit gray PNG images, the label line
// under linear codes, and the pixel limit. Images are made row by row
// straight into the PNG encoder; none is held whole.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "symbol/symbol.hpp"

namespace markforge::barcode {

// The two rendering errors, single objects recognised by identity.
inline constexpr SentinelError ErrTooSmall{"size is too small for the encoded barcode"};
inline constexpr SentinelError ErrTooLarge{
    "image too large: reduce module, height or quiet, shorten text, or disable label"};

// Arguments the front ends never pass (a scale below 1, a negative margin or
// quiet zone, a symbol without modules): refused rather than guessed at.
inline constexpr SentinelError ErrInvalidRender{"invalid rendering arguments"};
// The rows of an image could not be allocated (only a huge exact-size canvas
// gets near that).
inline constexpr SentinelError ErrNoMemory{"not enough memory for the image"};

// Largest image that module scaling or a label may produce: 4096 × 4096.
inline constexpr std::int64_t kPixelLimit = 16'777'216;

// The margin in pixels for a quiet zone of `quiet` modules of `module` pixels:
// ErrTooLarge when the product leaves the signed 64-bit range,
// ErrInvalidRender when module < 1 or quiet < 0.
Result<std::int64_t> marginPixels(std::int64_t module, std::int64_t quiet);

// A line of text under the bars of a linear code; `module` (the narrow-bar
// width) starts the search for its scale.
struct LabelLine {
  std::string_view text;
  std::int64_t module = 0;
};

// The PNG of the symbol scaled by mx × my pixels per module inside a white
// margin of `margin` pixels on each side, with the label line under it when
// one is given. The line's text pixels are scale × scale blocks, scale being
// the largest from max(module, 2) down to 2 at which the text fits the
// image's width, else 1 (the text is then cut at both edges), centred
// (truncated toward zero, the odd pixel right), 13·scale rows of text and
// 2·scale white rows; an empty text adds nothing. ErrTooLarge when the image,
// or the labelled image, would pass kPixelLimit (tested before anything is
// drawn, without overflow); ErrInvalidRender when mx < 1, my < 1 or
// margin < 0.
Result<std::vector<std::uint8_t>> blockPNG(const symbol::Symbol& code, std::int64_t mx, std::int64_t my,
                                           std::int64_t margin, const LabelLine* label = nullptr);

// How a square symbol is to be rendered.
struct SquareRender {
  std::int64_t module = 0;  // pixels per module when size ≤ 0
  std::int64_t quiet = 0;   // quiet zone in modules on each side
  std::int64_t size = 0;    // > 0: the exact edge of the image in pixels
};

// The PNG of a square symbol: with size ≤ 0 scaled by `module` with a quiet
// zone of `quiet` modules (blockPNG); with size > 0 on an exact size × size
// canvas at the largest whole module that fits the symbol and its quiet
// zone (ErrTooSmall when none does), centred, the odd pixel right and
// bottom, with no pixel limit.
Result<std::vector<std::uint8_t>> renderPNG(const symbol::Symbol& code, const SquareRender& render);

}  // namespace markforge::barcode
