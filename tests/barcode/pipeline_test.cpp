// The product draws every image row by row straight into the PNG encoder;
// the whole-image pipeline in support/oracle draws the same images in full.
// For each case both must fail alike or give byte for byte the same PNG
// image data: each row's filter-type byte and filtered samples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "barcode/generator.hpp"
#include "barcode/png.hpp"
#include "barcode/raster.hpp"
#include "support/oracle.hpp"
#include "symbol/code128.hpp"

namespace markforge::barcode {
namespace {

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

struct Symbology {
  const char* name;
  Generator generate;
  const char* text;
  bool linear;
};

const Symbology kSymbologies[] = {
    {"qr", GenerateQRPNG, "https://example.com/p/8f3a", false},
    {"datamatrix", GenerateDataMatrixPNG, "SN 4711-0815", false},
    {"aztec", GenerateAztecPNG, "TKT 2024-06-01 FRA-MUC", false},
    {"pdf417", GeneratePDF417PNG, "Erika Mustermann, 51147 Koeln", false},
    {"code128", GenerateCode128PNG, "MF-2024-000123", true},
    {"code39", GenerateCode39PNG, "CODE39 TEST", true},
    {"code93", GenerateCode93PNG, "CODE93", true},
    {"codabar", GenerateCodabarPNG, "A40156B", true},
    {"itf", GenerateITFPNG, "12345678", true},
    {"code25", GenerateCode25PNG, "1234", true},
    {"ean13", GenerateEAN13PNG, "400638133393", true},
    {"ean8", GenerateEAN8PNG, "9638507", true},
};

Generator generatorOf(std::string_view name) {
  for (const auto& s : kSymbologies) {
    if (name == s.name) return s.generate;
  }
  return nullptr;
}

struct Case {
  std::string symbology;
  GenerateOptions opt;
};

std::string describe(const Case& c) {
  return c.symbology + " text=\"" + c.opt.Text + "\" module=" + std::to_string(c.opt.Module) +
         " quiet=" + std::to_string(c.opt.Quiet) + " size=" + std::to_string(c.opt.Size) +
         " height=" + std::to_string(c.opt.Height) + " level=" + "LMQH"[static_cast<int>(c.opt.Level.qr)] + "/" +
         std::to_string(c.opt.Level.pdf417) + (c.opt.Label ? " label" : "") + (c.opt.FullASCII ? " fullascii" : "");
}

Case make(std::string symbology, std::string text, std::int64_t module, std::int64_t quiet, std::int64_t height = 0,
          bool label = false, std::int64_t size = 0) {
  Case c{std::move(symbology), {}};
  c.opt.Text = std::move(text);
  c.opt.Module = module;
  c.opt.Quiet = quiet;
  c.opt.Height = height;
  c.opt.Label = label;
  c.opt.Size = size;
  return c;
}

// Both paths on one case: the same error, or the same image data.
void expectSameImage(const Case& c) {
  SCOPED_TRACE(describe(c));
  const auto png = generatorOf(c.symbology)(c.opt);
  const auto img = oracle::generateImage(c.symbology, c.opt);
  if (!img) {
    ASSERT_FALSE(png.ok()) << "the whole-image path fails: " << img.error().message();
    EXPECT_EQ(png.error().message(), img.error().message());
    EXPECT_EQ(png.error().is(ErrTooLarge), img.error().is(ErrTooLarge));
    EXPECT_EQ(png.error().is(ErrTooSmall), img.error().is(ErrTooSmall));
    return;
  }
  ASSERT_TRUE(png.ok()) << png.error().message();
  const auto data = oracle::imageData(*png);
  ASSERT_TRUE(data.ok) << data.error;
  ASSERT_EQ(data.width, img->width());
  ASSERT_EQ(data.height, img->height());
  const auto want = oracle::filteredRows(*img);
  ASSERT_EQ(data.rows.size(), want.size());
  if (data.rows != want) {
    const auto at = static_cast<std::size_t>(std::mismatch(data.rows.begin(), data.rows.end(), want.begin()).first -
                                             data.rows.begin());
    const std::size_t stride = static_cast<std::size_t>(data.width) + 1;
    FAIL() << "first difference in row " << at / stride << ", byte " << at % stride;
  }
}

TEST(PipelineTest, EverySymbologyByModuleQuietHeightAndLabel) {
  // Module and quiet pairs from 1 to 32 and 0 to 16.
  const std::pair<std::int64_t, std::int64_t> scales[] = {{1, 0}, {1, 16}, {2, 4},   {3, 1}, {5, 10},
                                                          {7, 0}, {13, 3}, {32, 16}, {32, 0}};
  std::vector<Case> cases;
  for (const auto& s : kSymbologies) {
    for (const auto& [module, quiet] : scales) {
      if (!s.linear) {
        cases.push_back(make(s.name, s.text, module, quiet));
        continue;
      }
      for (const std::int64_t height : {1, 10, 80}) {
        cases.push_back(make(s.name, s.text, module, quiet, height, false));
        cases.push_back(make(s.name, s.text, module, quiet, height, true));
      }
    }
  }
  // Levels and full-ASCII line texts.
  for (const symbol::qr::Level level : {symbol::qr::Level::L, symbol::qr::Level::Q, symbol::qr::Level::H}) {
    auto c = make("qr", "HELLO WORLD", 4, 4);
    c.opt.Level.qr = level;
    cases.push_back(c);
  }
  for (const int level : {0, 8}) {
    auto c = make("pdf417", "PDF417", 2, 2);
    c.opt.Level.pdf417 = level;
    cases.push_back(c);
  }
  for (const char* sym : {"code39", "code93"}) {
    auto c = make(sym, "abc+Z", 2, 10, 40, true);
    c.opt.FullASCII = true;
    cases.push_back(c);
  }
  for (const auto& c : cases) expectSameImage(c);
}

TEST(PipelineTest, ExactSizesFromTooSmallTo4096) {
  std::vector<Case> cases;
  for (const char* sym : {"qr", "datamatrix", "aztec"}) {
    const auto& s = *std::find_if(std::begin(kSymbologies), std::end(kSymbologies),
                                  [&](const Symbology& x) { return std::string_view(x.name) == sym; });
    for (const std::int64_t quiet : {0, 4, 16}) {
      for (const std::int64_t size : {1, 20, 29, 30, 57, 58, 100, 333, 1000}) {
        cases.push_back(make(sym, s.text, 3, quiet, 0, false, size));
      }
    }
  }
  // The largest canvases the service makes and more, odd and even leftovers.
  cases.push_back(make("qr", "HELLO", 1, 4, 0, false, 2048));
  cases.push_back(make("datamatrix", "SN 4711-0815", 1, 0, 0, false, 4095));
  cases.push_back(make("aztec", "TKT", 1, 16, 0, false, 4096));
  // Quiet zones too wide to count: too small, not a wrapped divisor.
  cases.push_back(make("qr", "HELLO", 1, kMax64 / 2 + 1, 0, false, 100));
  cases.push_back(make("qr", "HELLO", 1, kMax64, 0, false, 100));
  for (const auto& c : cases) expectSameImage(c);
}

TEST(PipelineTest, LabelClipAndScaleSearch) {
  const std::string digits30(30, '0');  // set C: 5.5 modules a digit, the line 7 pixels a digit
  const Case cases[] = {
      // The line wider than the bars at scale 1: cut at both edges.
      make("code128", digits30, 1, 0, 20, true),
      make("code128", digits30, 1, 1, 20, true),
      make("code128", digits30 + "00", 1, 0, 5, true),
      // Module 1 still starts the search at 2; wider modules start higher.
      make("code128", "AB", 1, 4, 30, true),
      make("ean13", "400638133393", 1, 0, 30, true),
      make("ean13", "400638133393", 5, 0, 30, true),
      make("ean13", "400638133393", 32, 16, 30, true),
      make("codabar", "A123456789012345678B", 5, 0, 10, true),
      // Characters outside ASCII and an invalid byte in the line.
      [] {
        auto c = make("code39", "a\xC3\xA9\t\xFFz", 2, 3, 20, true);
        c.opt.FullASCII = true;
        return c;
      }(),
      // An empty line adds nothing.
      [] {
        auto c = make("code39", "", 2, 3, 20, true);
        c.opt.FullASCII = true;
        return c;
      }(),
  };
  for (const auto& c : cases) expectSameImage(c);
}

TEST(PipelineTest, PixelLimitEdges) {
  std::vector<Case> cases;
  // Data Matrix 10 × 10 with quiet 3 at module 256: exactly 4096 × 4096;
  // module 257 passes the limit.
  cases.push_back(make("datamatrix", "1", 256, 3));
  cases.push_back(make("datamatrix", "1", 257, 3));
  // Bars exactly as high as the limit allows for their width, and one row
  // more; with the label band the fitting bars pass it.
  const auto code = symbol::code128::encode("AB").value();
  for (const std::int64_t module : {1, 3}) {
    const std::int64_t w = code.width * module + 2 * module;
    const std::int64_t height = kPixelLimit / w - 2 * module;
    cases.push_back(make("code128", "AB", module, 1, height));
    cases.push_back(make("code128", "AB", module, 1, height + 1));
    cases.push_back(make("code128", "AB", module, 1, height, true));
    cases.push_back(make("code128", "AB", module, 1, height - 15 * std::max<std::int64_t>(module, 2), true));
  }
  // Products past 64 bits.
  cases.push_back(make("qr", "HELLO", kMax64 / 2, 3));
  cases.push_back(make("qr", "HELLO", 1, kMax64));
  cases.push_back(make("code128", "AB", 1, 0, kMax64));
  cases.push_back(make("pdf417", "PDF", kMax64 / 3, 0));
  for (const auto& c : cases) expectSameImage(c);
}

}  // namespace
}  // namespace markforge::barcode
