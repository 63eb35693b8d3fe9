// Test helper: the independent decoder oracle (zxing-cpp), fed with 8-bit
// gray pixels or with PNG bytes.
#pragma once

#include <ZXing/BarcodeFormat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace markforge::testing {

struct Decoded {
  bool ok = false;
  std::string text;                  // as the reader reports it (UTF-8)
  std::vector<std::uint8_t> bytes;   // the raw content bytes
  std::string symbologyIdentifier;   // e.g. "]C0"
  std::string ecLevel;
};

struct DecodeOptions {
  bool code39Extended = false;     // read Code 39 full-ASCII pairs
  bool codabarStartStop = true;    // report Codabar start/stop letters
  bool pure = false;               // the image holds exactly one clean symbol
};

Decoded decodeGray(const std::uint8_t* pixels, int width, int height, ZXing::BarcodeFormat format,
                   const DecodeOptions& options = {});
Decoded decodePng(const std::vector<std::uint8_t>& png, ZXing::BarcodeFormat format, const DecodeOptions& options = {});

}  // namespace markforge::testing
