/*
 * Decodes a grayscale image with zxing-cpp and cross-checks the content bytes against a second
 * decoder family where one is listed for the format. decodePng unpacks a PNG and hands its gray
 * pixels to decodeGray, which takes the families from familiesFor and runs the others through
 * decodeWith. Disagreements become non-fatal gtest failures, so the calling test goes on and also
 * sees ok as false.
 */
#include "support/decode.hpp"

#include <gtest/gtest.h>

#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>

#include "support/png_read.hpp"
#include "support/readers.hpp"

namespace markforge::testing {
namespace {

// PrintToString quotes the bytes and escapes unprintable ones, so binary content stays legible in
// a failure message.
std::string shown(const Decoded& d) {
  if (!d.ok) return "nothing";
  return ::testing::PrintToString(std::string(d.bytes.begin(), d.bytes.end()));
}

}  // namespace

Decoded readZXing(const std::uint8_t* pixels, int width, int height, ZXing::BarcodeFormat format,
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
  // A failed read leaves bytes empty, which decodeGray relies on when it compares two failed
  // reads.
  if (!d.ok) return d;
  d.text = r.text();
  d.bytes.assign(r.bytes().begin(), r.bytes().end());
  d.symbologyIdentifier = r.symbologyIdentifier();
  d.ecLevel = r.ecLevel();
  return d;
}

// zxing-cpp must stay first in each list: decodeGray reads with it directly and starts its loop at
// index 1.
std::vector<Family> familiesFor(ZXing::BarcodeFormat format) {
  if (format == ZXing::BarcodeFormat::DataMatrix) return {Family::ZXing, Family::Libdmtx};
  if (zbarReads(format)) return {Family::ZXing, Family::ZBar};
  return {Family::ZXing};
}

const char* familyName(Family family) {
  switch (family) {
    case Family::ZXing: return "zxing-cpp";
    case Family::ZBar: return "ZBar";
    case Family::Libdmtx: return "libdmtx";
  }
  return "?";
}

Decoded decodeWith(Family family, const std::uint8_t* pixels, int width, int height, ZXing::BarcodeFormat format,
                   const DecodeOptions& options) {
  switch (family) {
    case Family::ZXing: return readZXing(pixels, width, height, format, options);
    case Family::ZBar: return readZBar(pixels, width, height, format, options);
    case Family::Libdmtx:
      // Another format counts as a failed read here, because readLibdmtx takes no format and would
      // look for a Data Matrix regardless.
      if (format != ZXing::BarcodeFormat::DataMatrix) return {};
      return readLibdmtx(pixels, width, height);
  }
  return {};
}

Decoded decodeGray(const std::uint8_t* pixels, int width, int height, ZXing::BarcodeFormat format,
                   const DecodeOptions& options) {
  const std::vector<Family> families = familiesFor(format);
  Decoded first = readZXing(pixels, width, height, format, options);
  bool agree = true;
  for (std::size_t i = 1; i < families.size(); ++i) {
    const Decoded other = decodeWith(families[i], pixels, width, height, format, options);
    // With a reason given, the check is inverted: a successful read is the failure, even if its
    // bytes match those of zxing-cpp.
    if (options.secondFamilyCannotRead != nullptr) {
      if (other.ok) {
        ADD_FAILURE() << familyName(families[i]) << " read " << shown(other) << ", though it was said not to ("
                      << options.secondFamilyCannotRead << ")";
        agree = false;
      }
      continue;
    }
    // Two failed reads agree, both having ok false and no bytes, so an unreadable symbol is not
    // reported here; the caller learns of it from ok.
    if (other.ok != first.ok || other.bytes != first.bytes) {
      ADD_FAILURE() << "the decoder families disagree on a " << ZXing::ToString(format) << " symbol: zxing-cpp read "
                    << shown(first) << ", " << familyName(families[i]) << " read " << shown(other);
      agree = false;
    }
  }
  // Text, bytes and the other fields stay as zxing-cpp gave them even when ok is cleared by a
  // disagreement.
  first.ok = first.ok && agree;
  return first;
}

Decoded decodePng(const std::vector<std::uint8_t>& png, ZXing::BarcodeFormat format, const DecodeOptions& options) {
  const DecodedPng img = readPng(png);
  if (!img.ok) return {};
  return decodeGray(img.gray.data(), img.width, img.height, format, options);
}

}  // namespace markforge::testing
