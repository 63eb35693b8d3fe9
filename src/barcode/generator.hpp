// Generation options and the twelve generators: each turns one options record
// into the bytes of a PNG file, or an error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "symbol/qr/qr.hpp"
#include "symbol/symbol.hpp"

namespace markforge::barcode {

// The error-correction level, parsed where it arrives (flag or query
// parameter, parseLevel in symbology.hpp). QR Code reads `qr`, PDF417
// `pdf417`; the defaults are what an absent level means.
struct Level {
  symbol::qr::Level qr = symbol::qr::Level::M;
  int pdf417 = 2;  // security level 0 to 8
  bool operator==(const Level&) const = default;
};

struct GenerateOptions {
  std::string Text;         // the data to encode, as bytes
  std::int64_t Module = 0;  // pixels per module (narrowest bar for linear codes)
  std::int64_t Quiet = 0;   // quiet zone in modules on each side
  barcode::Level Level;     // QR Code and PDF417 only
  std::int64_t Size = 0;    // > 0: exact square edge in pixels (QR, Data Matrix, Aztec)
  std::int64_t Height = 0;  // bar height in pixels (linear codes)
  bool FullASCII = false;   // full-ASCII mode of Code 39 and Code 93; label shows Text
  bool Label = false;       // draw the human-readable line under linear codes
};

using PngBytes = std::vector<std::uint8_t>;
// A generator: one of the twelve below.
using Generator = Result<PngBytes> (*)(const GenerateOptions&);
// A generator or a stand-in for one (the service's tests bind closures).
using AnyGenerator = std::function<Result<PngBytes>(const GenerateOptions&)>;

Result<PngBytes> GenerateQRPNG(const GenerateOptions& opt);
Result<PngBytes> GenerateDataMatrixPNG(const GenerateOptions& opt);
Result<PngBytes> GenerateAztecPNG(const GenerateOptions& opt);
Result<PngBytes> GeneratePDF417PNG(const GenerateOptions& opt);
Result<PngBytes> GenerateCode128PNG(const GenerateOptions& opt);
Result<PngBytes> GenerateCode39PNG(const GenerateOptions& opt);
Result<PngBytes> GenerateCode93PNG(const GenerateOptions& opt);
Result<PngBytes> GenerateCodabarPNG(const GenerateOptions& opt);
Result<PngBytes> GenerateITFPNG(const GenerateOptions& opt);
Result<PngBytes> GenerateCode25PNG(const GenerateOptions& opt);
Result<PngBytes> GenerateEAN13PNG(const GenerateOptions& opt);
Result<PngBytes> GenerateEAN8PNG(const GenerateOptions& opt);

// The QR error-correction level for a Level text: "" and "M" are M, "L",
// "Q", "H" their levels (upper case only); anything else fails with
// "invalid level: <text>".
Result<symbol::qr::Level> qrLevel(std::string_view level);

// The PDF417 security level for a level text: "" is 2, one digit "0" to
// "8" its value; anything else (a sign, a second digit, 9) fails with
// "invalid level: <text>".
Result<int> pdf417Level(std::string_view level);

// A linear encoder with its settings bound: the text to its one-row symbol.
using LinearEncoder = std::function<Result<symbol::Symbol>(std::string_view text)>;

// The linear path shared by the eight linear generators: bars of Module
// pixels per module and Height pixels high inside a white margin of
// Module × Quiet pixels, the text line under them when Label is set (Text in
// full-ASCII mode, else the symbol's content), then the PNG. Errors of the
// encoder and of the raster pipeline come back unchanged.
Result<PngBytes> generate1D(const LinearEncoder& encode, const GenerateOptions& opt);

}  // namespace markforge::barcode
