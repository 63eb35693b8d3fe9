// PNG output: a gray image as an 8-bit grayscale PNG file (IHDR, IDAT…, IEND).
#pragma once

#include <cstdint>
#include <vector>

#include "result.hpp"

namespace markforge::barcode {

class GrayImage;

// Largest width or height a PNG header can state.
inline constexpr std::int64_t kMaxPNGDimension = 2'147'483'647;

// An image with no pixels, or wider or higher than kMaxPNGDimension.
inline const Error ErrPNGSize{"image width and height must be between 1 and 2147483647 for png"};
// The compressor could not be set up or did not finish.
inline const Error ErrPNGCompress{"png compression failed"};

// The PNG file for img: rows filtered one by one (the cheapest of the five
// filter types by the sum of the filtered bytes read as signed distances from
// zero, ties to the earlier of Up, Paeth, None, Sub, Average), one zlib stream
// (header 78 9C, by zlibCompressRows) split into IDAT chunks of 32768 bytes
// and a shorter last one.
Result<std::vector<std::uint8_t>> encodePNG(const GrayImage& img);

}  // namespace markforge::barcode
