// Generation options and the twelve generators: each turns one options record
// into the bytes of a PNG file, or an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "result.hpp"

namespace markforge::barcode {

struct GenerateOptions {
  std::string Text;         // the data to encode, as bytes
  std::int64_t Module = 0;  // pixels per module (narrowest bar for linear codes)
  std::int64_t Quiet = 0;   // quiet zone in modules on each side
  std::string Level;        // QR: "L", "M", "Q", "H" ("" = "M"); PDF417: "0".."8" ("" = "2")
  std::int64_t Size = 0;    // > 0: exact square edge in pixels (QR, Data Matrix, Aztec)
  std::int64_t Height = 0;  // bar height in pixels (linear codes)
  bool FullASCII = false;   // full-ASCII mode of Code 39 and Code 93; label shows Text
  bool Label = false;       // draw the human-readable line under linear codes
};

using PngBytes = std::vector<std::uint8_t>;
using Generator = Result<PngBytes> (*)(const GenerateOptions&);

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

}  // namespace markforge::barcode
