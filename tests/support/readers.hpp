// Test helper: the decoder families behind support/decode.hpp, each alone.
// Each reader reports the symbol's content bytes exactly, or nothing.
#pragma once

#include <ZXing/BarcodeFormat.h>

#include <cstdint>

#include "support/decode.hpp"

namespace markforge::testing {

// zxing-cpp: every symbology the project makes except Standard 2 of 5.
Decoded readZXing(const std::uint8_t* pixels, int width, int height, ZXing::BarcodeFormat format,
                  const DecodeOptions& options);

// ZBar: QR Code and the linear symbologies but Standard 2 of 5.
bool zbarReads(ZXing::BarcodeFormat format);
Decoded readZBar(const std::uint8_t* pixels, int width, int height, ZXing::BarcodeFormat format,
                 const DecodeOptions& options);

// libdmtx: Data Matrix.
Decoded readLibdmtx(const std::uint8_t* pixels, int width, int height);

}  // namespace markforge::testing
