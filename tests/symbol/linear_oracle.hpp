// Shared helpers of the linear encoder tests: read a symbol back with the
// decoder oracles, and show its module row as text.
#pragma once

#include <ZXing/BarcodeFormat.h>
#include <gtest/gtest.h>

#include <string>

#include "result.hpp"

#include "support/decode.hpp"
#include "support/render.hpp"
#include "symbol/symbol.hpp"

namespace markforge::testing {

inline Decoded decodeLinear(const symbol::Symbol& s, ZXing::BarcodeFormat format, const DecodeOptions& options = {}) {
  const TestImage img = renderForTest(s, 3);
  return decodeGray(img.pixels.data(), img.width, img.height, format, options);
}

// One decoder family alone, where the families' conventions differ.
inline Decoded decodeLinearWith(Family family, const symbol::Symbol& s, ZXing::BarcodeFormat format) {
  const TestImage img = renderForTest(s, 3);
  return decodeWith(family, img.pixels.data(), img.width, img.height, format);
}

// The module row of a one-row symbol, '#' dark and '.' light.
inline std::string row(const symbol::Symbol& s) {
  std::string out;
  out.reserve(s.modules.size());
  for (auto m : s.modules) out += m != 0 ? '#' : '.';
  return out;
}

// A row written out from alternating bar/space widths, bar first.
inline std::string rowFromWidths(std::string_view widths) {
  std::string out;
  bool dark = true;
  for (char w : widths) {
    out.append(static_cast<std::size_t>(w - '0'), dark ? '#' : '.');
    dark = !dark;
  }
  return out;
}

// Success when `r` is an error with exactly `message`.
inline ::testing::AssertionResult failsWith(const Result<symbol::Symbol>& r, const std::string& message) {
  if (r.ok()) return ::testing::AssertionFailure() << "encoded, expected \"" << message << "\"";
  if (r.error().message() != message) {
    return ::testing::AssertionFailure() << "message \"" << r.error().message() << "\", expected \"" << message << "\"";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace markforge::testing
