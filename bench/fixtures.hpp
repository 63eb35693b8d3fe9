// Inputs shared by the benchmarks: typical texts, the texts that fill each
// two-dimensional symbology's largest symbol, and images made from them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "barcode/generator.hpp"
#include "barcode/raster.hpp"
#include "support/oracle.hpp"
#include "symbol/symbol.hpp"

namespace markforge::bench {

// The median of per-iteration figures (0 for none), for benchmarks that time
// two things in one loop and report each, and their ratio, by its median.
inline double medianOf(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// A short URL, the usual payload of a QR Code on a poster or a parcel.
inline constexpr std::string_view kShortURL = "https://example.com/p/8f3a";

// The typical text and the request defaults of the HTTP service for each
// of the twelve generators (module 10 / quiet 4 for the square codes,
// module 3 / quiet 2 for PDF417, module 3 / quiet 10 / height 80 for the
// linear codes).
barcode::GenerateOptions typicalOptions(std::string_view generatorName);

// Texts that fill the largest symbol of each kind, found once by a search
// over a repeated pattern and checked against the symbol size they must
// give; the process aborts with a message when one does not.
const std::string& qrVersion40LText();   // 177 × 177, level L, byte mode (2953 bytes)
const std::string& dataMatrix144Text();  // 144 × 144
const std::string& aztec32LayersText();  // 151 × 151, 32 layers
const std::string& pdf41730x30Text();    // 30 data columns × 30 rows (579 × 60 modules)
const std::string& code128Text80();      // 80 characters

// The encoded symbols of those texts (made once).
const symbol::Symbol& qrVersion40L();
const symbol::Symbol& qrVersion2();  // 25 × 25: at module 10, quiet 4 a 330 × 330 image

// Whole images for the PNG encoder, every row given as a new one: the
// 330 × 330 rendering of qrVersion2(), and qrVersion40L() at module 22 in a
// margin of 101 pixels, which makes exactly 4096 × 4096 pixels, the pixel
// limit.
const oracle::GrayImage& image330();
const oracle::GrayImage& image4096();

}  // namespace markforge::bench
