// The raster pipeline: module grids to 8-bit gray images, the label line
// under linear codes, and the pixel limit.
#pragma once

#include "result.hpp"

namespace markforge::barcode {

// The two rendering errors, single objects recognised by identity.
inline const Error ErrTooSmall{"size is too small for the encoded barcode"};
inline const Error ErrTooLarge{"image too large: reduce module, height or quiet, shorten text, or disable label"};

}  // namespace markforge::barcode
