/*
 * Builds the benchmarks' inputs on first use and keeps them in function-local statics, so later
 * calls cost only a reference. The largest-symbol texts come from a binary search with the real
 * encoder over prefixes of one repeated pattern, and the symbol's dimensions are then checked.
 * Symbols are encoded from those texts, and images are drawn from the symbols, so asking for an
 * image can set off the whole chain. A failure at any step aborts the process, so no benchmark
 * measures a wrong input.
 */
#include "fixtures.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "barcode/symbology.hpp"
#include "symbol/aztec/aztec.hpp"
#include "symbol/datamatrix/datamatrix.hpp"
#include "symbol/pdf417/pdf417.hpp"
#include "symbol/qr/qr.hpp"

namespace markforge::bench {

namespace {

// Being noreturn, it also lets typicalOptions end without a return value.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench fixture: %s\n", what.c_str());
  std::abort();
}

// Takes the result by value so that its content can be moved out to the caller; what names the
// input in the message.
template <typename T>
T orDie(Result<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + std::string(r.error().message()));
  return std::move(r).value();
}

// A mixed text of letters, digits, punctuation and lower case, so that no
// symbology can pack it into its densest mode.
std::string pattern(std::size_t n) {
  // The last copy is cut to length, so the text has exactly n characters and a shorter pattern is
  // always a prefix of a longer one.
  static constexpr std::string_view kPiece = "Order 4711/B: ship 12 units to Kaiserstr. 7, Zimmer 3b; ref=QX-93. ";
  std::string s;
  s.reserve(n);
  while (s.size() < n) s.append(kPiece.substr(0, std::min(kPiece.size(), n - s.size())));
  return s;
}

// The longest prefix length of pattern() in [1, hi] that `fits`.
std::string longestFitting(std::size_t hi, const std::function<bool(const std::string&)>& fits) {
  // Binary search in which pattern(lo) always fits. It relies on fits being monotone: once a
  // length fails, the longer ones must fail too.
  std::size_t lo = 1;
  if (!fits(pattern(lo))) die("not even one character fits");
  while (lo < hi) {
    // Rounds up so that lo = mid makes progress: with lo = 4 and hi = 5 it tries 5, where rounding
    // down would try 4 forever.
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    if (fits(pattern(mid))) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return pattern(lo);
}

// Fitting alone does not prove that the largest symbol was reached, for instance when the search
// bound was too low; the dimensions do.
void expectSize(const symbol::Symbol& s, int w, int h, const char* what) {
  if (s.width != w || s.height != h) {
    die(std::string(what) + ": got " + std::to_string(s.width) + "x" + std::to_string(s.height) + ", want " +
        std::to_string(w) + "x" + std::to_string(h));
  }
}

}  // namespace

namespace {

struct Typical {
  std::string_view name;
  std::string_view text;
};

// The same texts as bench/compare-generate's; sizes are the table's defaults.
constexpr Typical kTypical[] = {
    {"qr", kShortURL},
    {"datamatrix", "SN 4711-0815-2024"},
    {"aztec", "TKT 2024-06-01 FRA-MUC 14A ADULT"},
    {"pdf417", "Erika Mustermann, Heidestr. 17, 51147 Koeln, DE 1964-08-12"},
    {"code128", "MF-2024-000123"},
    {"code39", "CODE39 TEST"},
    {"code93", "CODE93 TEST"},
    {"codabar", "A40156B"},
    {"itf", "12345678"},
    {"code25", "1234567"},
    {"ean13", "400638133393"},
    {"ean8", "9638507"},
};

}  // namespace

barcode::GenerateOptions typicalOptions(std::string_view name) {
  const barcode::Symbology* row = barcode::findSymbology(name);
  for (const Typical& t : kTypical) {
    // An unknown symbology matches no row and so ends in die() below. Fields not set here, such as
    // Label and Level, keep the defaults of GenerateOptions.
    if (t.name != name || row == nullptr) continue;
    barcode::GenerateOptions o;
    o.Text = t.text;
    o.Module = row->module;
    o.Quiet = row->quiet;
    o.Height = row->height;
    return o;
  }
  die("no typical options for " + std::string(name));
}

const std::string& qrVersion40LText() {
  static const std::string text = [] {
    // The bound of 8000 only has to lie above the capacity of 2953 bytes; the search narrows it
    // down.
    std::string t =
        longestFitting(8000, [](const std::string& s) { return symbol::qr::encode(s, symbol::qr::Level::L).ok(); });
    // A QR Code has 17 + 4 * version modules a side, so version 40 gives 177.
    expectSize(orDie(symbol::qr::encode(t, symbol::qr::Level::L), "qr 40-L"), 177, 177, "qr 40-L");
    return t;
  }();
  return text;
}

const std::string& dataMatrix144Text() {
  static const std::string text = [] {
    std::string t = longestFitting(4000, [](const std::string& s) { return symbol::datamatrix::encode(s).ok(); });
    expectSize(orDie(symbol::datamatrix::encode(t), "datamatrix 144"), 144, 144, "datamatrix 144");
    return t;
  }();
  return text;
}

const std::string& aztec32LayersText() {
  static const std::string text = [] {
    std::string t = longestFitting(5000, [](const std::string& s) { return symbol::aztec::encode(s, 33, 0).ok(); });
    expectSize(orDie(symbol::aztec::encode(t, 33, 0), "aztec 32"), 151, 151, "aztec 32 layers");
    return t;
  }();
  return text;
}

const std::string& pdf41730x30Text() {
  static const std::string text = [] {
    std::string t = longestFitting(4000, [](const std::string& s) { return symbol::pdf417::encode(s, 2).ok(); });
    // Each of the 30 data columns is 17 modules wide; the start and stop patterns and the two row
    // indicators add 17 + 18 + 2 * 17 = 69, which makes 579.
    expectSize(orDie(symbol::pdf417::encode(t, 2), "pdf417 30x30"), 17 * 30 + 69, 60, "pdf417 30x30");
    return t;
  }();
  return text;
}

const std::string& code128Text80() {
  static const std::string text = pattern(80);
  return text;
}

const symbol::Symbol& qrVersion40L() {
  static const symbol::Symbol s = orDie(symbol::qr::encode(qrVersion40LText(), symbol::qr::Level::L), "qr 40-L");
  return s;
}

const symbol::Symbol& qrVersion2() {
  static const symbol::Symbol s = [] {
    symbol::Symbol q = orDie(symbol::qr::encode(kShortURL, symbol::qr::Level::M), "qr short url");
    expectSize(q, 25, 25, "qr short url");
    return q;
  }();
  return s;
}

const oracle::GrayImage& image330() {
  static const oracle::GrayImage img = [] {
    // 25 modules of 10 pixels and a margin of 40 on both sides: 250 + 80 = 330.
    oracle::GrayImage i = orDie(oracle::blockImage(qrVersion2(), 10, 10, 40), "image 330");
    if (i.width() != 330 || i.height() != 330) die("image 330 has the wrong size");
    return i;
  }();
  return img;
}

const oracle::GrayImage& image4096() {
  static const oracle::GrayImage img = [] {
    // 177 modules of 22 pixels and a margin of 101 on both sides: 3894 + 202 = 4096.
    oracle::GrayImage i = orDie(oracle::blockImage(qrVersion40L(), 22, 22, 101), "image 4096");
    if (i.width() != 4096 || i.height() != 4096) die("image 4096 has the wrong size");
    return i;
  }();
  return img;
}

}  // namespace markforge::bench
