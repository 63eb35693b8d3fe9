// Test helper: the independent decoder oracle. Two decoder families read
// each symbol where both read its symbology: zxing-cpp everywhere, ZBar for
// QR Code and the linear symbologies, libdmtx for Data Matrix. They must
// agree: a symbol that one reads and another does not, or reads otherwise,
// is a test failure. PDF417 and Aztec have zxing-cpp alone (ZBar reads no
// PDF417); Standard 2 of 5, which none reads, is checked against its bar
// patterns by its own tests.
#pragma once

#include <ZXing/BarcodeFormat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace markforge::testing {

struct Decoded {
  bool ok = false;
  std::string text;                 // as zxing-cpp reports it (UTF-8)
  std::vector<std::uint8_t> bytes;  // the raw content bytes
  std::string symbologyIdentifier;  // e.g. "]C0" (zxing-cpp)
  std::string ecLevel;              // (zxing-cpp)
};

struct DecodeOptions {
  bool code39Extended = false;   // read Code 39 full-ASCII pairs
  bool codabarStartStop = true;  // report Codabar start/stop letters
  bool pure = false;             // the image holds exactly one clean symbol
  // Why the second family cannot read this very symbol, when it cannot (for
  // instance the 144 x 144 Data Matrix, which libdmtx does not read): then
  // zxing-cpp alone decides, and the second family must fail to read it, so
  // that the reason is checked and not merely claimed.
  const char* secondFamilyCannotRead = nullptr;
};

enum class Family { ZXing, ZBar, Libdmtx };

// The families that read `format`, zxing-cpp first.
std::vector<Family> familiesFor(ZXing::BarcodeFormat format);
const char* familyName(Family family);

// Every family that reads the symbology decodes the image; the result is
// zxing-cpp's, and `ok` only when every family read the same content bytes
// (each disagreement is also reported as a test failure).
Decoded decodeGray(const std::uint8_t* pixels, int width, int height, ZXing::BarcodeFormat format,
                   const DecodeOptions& options = {});
Decoded decodePng(const std::vector<std::uint8_t>& png, ZXing::BarcodeFormat format, const DecodeOptions& options = {});

// One family alone, for tests about what a family does or does not read.
Decoded decodeWith(Family family, const std::uint8_t* pixels, int width, int height, ZXing::BarcodeFormat format,
                   const DecodeOptions& options = {});

}  // namespace markforge::testing
