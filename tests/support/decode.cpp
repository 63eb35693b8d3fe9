#include "support/decode.hpp"

#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include "support/png_read.hpp"

namespace markforge::testing {

Decoded decodeGray(const std::uint8_t* pixels, int width, int height, ZXing::BarcodeFormat format,
                   const DecodeOptions& options) {
  ZXing::DecodeHints hints;
  hints.setFormats(format);
  hints.setTryHarder(true);
  hints.setTryRotate(false);
  hints.setIsPure(options.pure);
  hints.setTryCode39ExtendedMode(options.code39Extended);
  hints.setReturnCodabarStartEnd(options.codabarStartStop);
  const ZXing::ImageView view(pixels, width, height, ZXing::ImageFormat::Lum);
  const ZXing::Result r = ZXing::ReadBarcode(view, hints);
  Decoded d;
  d.ok = r.isValid();
  if (!d.ok) return d;
  d.text = r.text();
  d.bytes.assign(r.bytes().begin(), r.bytes().end());
  d.symbologyIdentifier = r.symbologyIdentifier();
  d.ecLevel = r.ecLevel();
  return d;
}

Decoded decodePng(const std::vector<std::uint8_t>& png, ZXing::BarcodeFormat format, const DecodeOptions& options) {
  const DecodedPng img = readPng(png);
  if (!img.ok) return {};
  return decodeGray(img.gray.data(), img.width, img.height, format, options);
}

}  // namespace markforge::testing
