// Which encoder, with which settings, each symbology's generator must use,
// and the messages each encoder may fail with: the test side's own
// knowledge, kept apart from the symbology table it checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "barcode/generator.hpp"
#include "symbol/aztec/aztec.hpp"
#include "symbol/codabar.hpp"
#include "symbol/code128.hpp"
#include "symbol/code39.hpp"
#include "symbol/code93.hpp"
#include "symbol/datamatrix/datamatrix.hpp"
#include "symbol/ean.hpp"
#include "symbol/pdf417/pdf417.hpp"
#include "symbol/qr/qr.hpp"
#include "symbol/two_of_five.hpp"

namespace markforge::testing {

inline std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The refusal the generator of `name` makes before encoding, or an empty text.
inline std::string lengthRefusal(std::string_view name, const barcode::GenerateOptions& o) {
  const std::size_t n = o.Text.size();
  if (name == "ean13" && n != 12 && n != 13) return "ean13 needs 12 or 13 digits";
  if (name == "ean8" && n != 7 && n != 8) return "ean8 needs 7 or 8 digits";
  return {};
}

// The symbol the generator of `name` must have drawn, or the encoder's error.
inline Result<symbol::Symbol> encodeAs(std::string_view name, const barcode::GenerateOptions& o) {
  if (name == "qr") return symbol::qr::encode(o.Text, o.Level.qr);
  if (name == "datamatrix") return symbol::datamatrix::encode(o.Text);
  if (name == "aztec") return symbol::aztec::encode(o.Text, 33, 0);
  if (name == "pdf417") return symbol::pdf417::encode(o.Text, o.Level.pdf417);
  if (name == "code128") return symbol::code128::encode(o.Text);
  if (name == "code39") return symbol::code39::encode(o.Text, false, o.FullASCII);
  if (name == "code93") return symbol::code93::encode(o.Text, true, o.FullASCII);
  if (name == "codabar") return symbol::codabar::encode(o.Text);
  if (name == "itf") return symbol::twoofive::encode(o.Text, true);
  if (name == "code25") return symbol::twoofive::encode(o.Text, false);
  return symbol::ean::encode(o.Text);
}

// The messages an encoder may fail with, per symbology; `codePoints` counts
// the text's characters, each byte outside UTF-8 as one.
inline bool documentedEncoderError(std::string_view name, const barcode::GenerateOptions& o, const std::string& m,
                                   std::int64_t codePoints) {
  if (name == "qr") return m == "No encoding found to encode " + quoted(o.Text);
  if (name == "datamatrix") return m == "to much data to encode";
  if (name == "aztec") return m == "Data too large for an aztec code";
  if (name == "pdf417") return m == "Unable to fit data in barcode" || m == "Invalid security level 9";
  if (name == "code128") {
    return m == quoted(o.Text) + " could not be encoded" ||
           m == "content length should be between 1 and 80 runes but got " + std::to_string(codePoints);
  }
  if (name == "code39")
    return m == (o.FullASCII ? "Only ASCII strings can be encoded" : "invalid data! try full ascii mode");
  if (name == "code93") {
    return o.FullASCII ? m == "Only ASCII strings can be encoded"
                       : m == "invalid data! content may not contain '*'" || m == "invalid data!";
  }
  if (name == "codabar") return m == "can not encode " + quoted(o.Text);
  if (name == "itf") {
    return m == "content is empty" || m == "can only encode even number of digits in interleaved mode" ||
           m == "can not encode " + quoted(o.Text);
  }
  if (name == "code25") return m == "content is empty" || m == "can not encode " + quoted(o.Text);
  return m == "checksum missmatch" || m == "invalid ean code data";
}

}  // namespace markforge::testing
