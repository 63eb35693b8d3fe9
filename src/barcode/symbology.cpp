/*
 * Holds one constant table that ties each barcode name to its generator function, level rule,
 * numeric settings and error text, and answers questions against it. Callers can walk the whole
 * table or look up one entry by name; both give views into the same static storage, which is never
 * changed. The level rule stored in an entry is the kind of value parseLevel switches on, so the
 * same level text can be read differently from one symbology to another.
 */
#include "barcode/symbology.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace markforge::barcode {

namespace {

// The route's text limit cuts the work before any encoding starts: for the
// two-dimensional codes the most their largest symbol can hold, for the
// linear codes a length a scanner still reads in one sweep.
constexpr std::array kSymbologies = {
    Symbology{"datamatrix", Kind::square, GenerateDataMatrixPNG, 10, 4, 0, 3116,
              "text too long to encode as datamatrix", LevelRule::none, false},
    Symbology{"qr", Kind::square, GenerateQRPNG, 10, 4, 0, 7089,
              "text too long to encode as qr (try a lower error-correction level)", LevelRule::qrLetters, false},
    Symbology{"aztec", Kind::square, GenerateAztecPNG, 10, 4, 0, 3748, "text too long to encode as aztec",
              LevelRule::none, false},
    Symbology{"pdf417", Kind::pdf417, GeneratePDF417PNG, 3, 2, 0, 2610, "text is too long for pdf417",
              LevelRule::pdf417Digit, false},
    Symbology{"code128", Kind::linear, GenerateCode128PNG, 3, 10, 80, 80,
              "text contains characters not encodable as code128", LevelRule::none, false},
    Symbology{"code39", Kind::linear, GenerateCode39PNG, 3, 10, 80, 128,
              "text contains characters not encodable as code39 (try fullascii=1 for lowercase etc.)", LevelRule::none,
              true},
    Symbology{"code93", Kind::linear, GenerateCode93PNG, 3, 10, 80, 128,
              "text contains characters not encodable as code93 (try fullascii=1 for lowercase etc.)", LevelRule::none,
              true},
    Symbology{"codabar", Kind::linear, GenerateCodabarPNG, 3, 10, 80, 128,
              "text must be codabar format: start/stop A-D with digits or -$:/.+ between", LevelRule::none, false},
    Symbology{"itf", Kind::linear, GenerateITFPNG, 3, 10, 80, 128, "text must be an even number of digits",
              LevelRule::none, false},
    Symbology{"code25", Kind::linear, GenerateCode25PNG, 3, 10, 80, 128, "text must be digits", LevelRule::none, false},
    Symbology{"ean13", Kind::linear, GenerateEAN13PNG, 3, 10, 80, 13,
              "text must be a valid 12 or 13 digit EAN-13/JAN code", LevelRule::none, false},
    Symbology{"ean8", Kind::linear, GenerateEAN8PNG, 3, 10, 80, 8, "text must be a valid 7 or 8 digit EAN-8 code",
              LevelRule::none, false},
};

}  // namespace

std::span<const Symbology> symbologies() { return kSymbologies; }

// The match is exact and case-sensitive: "qr" finds its entry, "QR" gives null. The pointer refers
// into the static table, so it stays valid and must not be freed.
const Symbology* findSymbology(std::string_view name) {
  const auto it =
      std::find_if(kSymbologies.begin(), kSymbologies.end(), [&](const Symbology& s) { return s.name == name; });
  return it == kSymbologies.end() ? nullptr : &*it;
}

// Fills only the field that belongs to the rule and leaves the other at its default. Under the two
// rules with levels, even an empty text goes to the symbology's own parser, whose error is
// returned unchanged.
Result<Level> parseLevel(LevelRule rule, std::string_view text) {
  Level level;
  switch (rule) {
    case LevelRule::qrLetters: {
      const Result<symbol::qr::Level> qr = qrLevel(text);
      if (!qr) return qr.error();
      level.qr = *qr;
      return level;
    }
    case LevelRule::pdf417Digit: {
      const Result<int> security = pdf417Level(text);
      if (!security) return security.error();
      level.pdf417 = *security;
      return level;
    }
    case LevelRule::none: break;
  }
  // Reached only without a level rule: "" yields the default Level, while "H" fails with "invalid
  // level: H" instead of being ignored.
  if (!text.empty()) return Error("invalid level: " + std::string(text));
  return level;
}

}  // namespace markforge::barcode
