/*
 * Checks the PNG generators from outside: options go in, and the returned file is read back as
 * gray samples or run through a barcode reader. Small helpers build the options, and many tests
 * are tables of a generator, its options and the expected text, size or error, walked by one loop.
 * Where the reader does not fit or exact pixels matter, the expected image is a hand-drawn pattern
 * or comes from the oracle's separate drawing path. Errors are compared by identity through is(),
 * by exact message, or both. The tests share no state, so they can run in any order.
 */
#include "barcode/generator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "barcode/png.hpp"
#include "barcode/raster.hpp"
#include "support/decode.hpp"
#include "support/oracle.hpp"
#include "support/png_read.hpp"
#include "symbol/codabar.hpp"
#include "symbol/code39.hpp"
#include "symbol/code93.hpp"
#include "symbol/ean.hpp"
#include "symbol/pdf417/pdf417.hpp"

namespace markforge::barcode {
namespace {

using markforge::testing::DecodeOptions;
using markforge::testing::decodePng;
using markforge::testing::readPng;
using ZXing::BarcodeFormat;

// Quiet counts modules, not pixels: the defaults give a margin of 2 × 10 = 20 pixels on each side.
// Height is in pixels and covers the bars only. The PDF417 cases use this helper too, though their
// output does not depend on Height.
GenerateOptions linear(std::string text, std::int64_t module = 2, std::int64_t quiet = 10, std::int64_t height = 60) {
  GenerateOptions o;
  o.Text = std::move(text);
  o.Module = module;
  o.Quiet = quiet;
  o.Height = height;
  return o;
}

// Leaves Size unset, so the image is drawn by module: a symbol of n modules comes out (n + 8) × 4
// pixels wide, the 8 being two quiet zones of 4.
GenerateOptions square(std::string text) {
  GenerateOptions o;
  o.Text = std::move(text);
  o.Module = 4;
  o.Quiet = 4;
  return o;
}

// Takes the options by value, like the with... helpers below, so calls can be nested and the
// caller's copy stays as it was. A positive size fixes the edge in pixels; 0 falls back to drawing
// by module.
GenerateOptions sized(GenerateOptions o, std::int64_t size) {
  o.Size = size;
  return o;
}

GenerateOptions withFullASCII(GenerateOptions o) {
  o.FullASCII = true;
  return o;
}

// Sets only the QR half of Level; the PDF417 half keeps its default, and withSecurity does the
// reverse.
GenerateOptions withLevel(GenerateOptions o, symbol::qr::Level level) {
  o.Level.qr = level;
  return o;
}

// Does no range check on purpose of the tests below, which pass 9, -1 and the largest int through
// it to reach the encoder's own check.
GenerateOptions withSecurity(GenerateOptions o, int level) {
  o.Level.pdf417 = level;
  return o;
}

// The text line adds rows below the bars' height: 45 of them for an EAN-13 at module 3, as the
// size test counts.
GenerateOptions withLabel(GenerateOptions o) {
  o.Label = true;
  return o;
}

// The PNG's gray samples, or a failure that names the error.
std::vector<std::uint8_t> pixelsOf(const Result<PngBytes>& png) {
  if (!png) {
    // A failed result is recorded here and then becomes an empty vector, so a comparison of two
    // failed images may hold but the test still fails.
    ADD_FAILURE() << png.error().message();
    return {};
  }
  return readPng(*png).gray;
}

// One row of the round-trip table. The expected text is kept apart from opt.Text because an
// encoder may add to it: 9638507 reads back as 96385074, with its check digit.
struct RoundTrip {
  const char* what;
  Generator gen;
  GenerateOptions opt;
  BarcodeFormat format;
  std::string expected;
  DecodeOptions decode = {};
};

TEST(GeneratorTest, OutputDecodesToTheText) {
  // Only the Code 39 full-ASCII row needs a reader option: its letters are written as pairs of
  // ordinary Code 39 characters, which a plain reader would return as they stand. The PDF417 rows
  // take levels 0 and 8, both ends of the accepted range, next to the default.
  const RoundTrip cases[] = {
      {"code128", GenerateCode128PNG, linear("Hello, 128!"), BarcodeFormat::Code128, "Hello, 128!"},
      {"code128 digits", GenerateCode128PNG, linear("0123456789"), BarcodeFormat::Code128, "0123456789"},
      {"code39", GenerateCode39PNG, linear("CODE 39-$/+%."), BarcodeFormat::Code39, "CODE 39-$/+%."},
      {"code39 full ascii",
       GenerateCode39PNG,
       withFullASCII(linear("abc!")),
       BarcodeFormat::Code39,
       "abc!",
       {.code39Extended = true}},
      {"code93", GenerateCode93PNG, linear("CODE 93"), BarcodeFormat::Code93, "CODE 93"},
      {"code93 full ascii", GenerateCode93PNG, withFullASCII(linear("a*b")), BarcodeFormat::Code93, "a*b"},
      {"codabar", GenerateCodabarPNG, linear("A123-$:/.+B"), BarcodeFormat::Codabar, "A123-$:/.+B"},
      {"itf", GenerateITFPNG, linear("12345678"), BarcodeFormat::ITF, "12345678"},
      {"ean13", GenerateEAN13PNG, linear("400638133393"), BarcodeFormat::EAN13, "4006381333931"},
      {"ean13 with check digit", GenerateEAN13PNG, linear("4006381333931"), BarcodeFormat::EAN13, "4006381333931"},
      {"ean8", GenerateEAN8PNG, linear("9638507"), BarcodeFormat::EAN8, "96385074"},
      {"pdf417", GeneratePDF417PNG, linear("PDF417: mixed text 1234567890123 and bytes \x01\x02", 2, 2),
       BarcodeFormat::PDF417, "PDF417: mixed text 1234567890123 and bytes \x01\x02"},
      {"pdf417 level 0", GeneratePDF417PNG, withSecurity(linear("level zero", 2, 2), 0), BarcodeFormat::PDF417,
       "level zero"},
      {"qr", GenerateQRPNG, square("QR text, byte mode: \xc3\xa9"), BarcodeFormat::QRCode,
       "QR text, byte mode: \xc3\xa9"},
      {"qr level H", GenerateQRPNG, withLevel(square("HELLO 123"), symbol::qr::Level::H), BarcodeFormat::QRCode,
       "HELLO 123"},
      {"qr exact size", GenerateQRPNG, sized(square("0123456789"), 200), BarcodeFormat::QRCode, "0123456789"},
      {"datamatrix", GenerateDataMatrixPNG, square("Data Matrix 123456"), BarcodeFormat::DataMatrix,
       "Data Matrix 123456"},
      {"datamatrix exact size", GenerateDataMatrixPNG, sized(square("dm"), 150), BarcodeFormat::DataMatrix, "dm"},
      {"aztec", GenerateAztecPNG, square("Aztec Code, lower and UPPER 42"), BarcodeFormat::Aztec,
       "Aztec Code, lower and UPPER 42"},
      {"aztec exact size", GenerateAztecPNG, sized(square("A"), 99), BarcodeFormat::Aztec, "A"},
      {"pdf417 level 8", GeneratePDF417PNG, withSecurity(linear("level eight", 2, 2), 8), BarcodeFormat::PDF417,
       "level eight"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<PngBytes> png = c.gen(c.opt);
    // Must be fatal, since the next line dereferences the result. The decode checks after it are
    // not, so one unreadable symbol does not hide the remaining rows.
    ASSERT_TRUE(png.ok()) << png.error().message();
    const auto decoded = decodePng(*png, c.format, c.decode);
    EXPECT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.text, c.expected);
  }
}

// The oracle has no Standard 2 of 5 reader: compare the middle pixel row
// with the symbology's bar pattern for one digit.
TEST(GeneratorTest, Code25RendersTheBarPattern) {
  // Module 1, no margin and height 1 make one pixel per module in a single row, so the image can
  // be compared directly with the pattern of 8 + 14 + 7 = 29 modules.
  const Result<PngBytes> png = GenerateCode25PNG(linear("1", 1, 0, 1));
  ASSERT_TRUE(png.ok()) << png.error().message();
  const auto img = readPng(*png);
  // Start 2-2-1 bars, digit 1 as wide-narrow-narrow-narrow-wide bars, stop.
  const std::string expected =
      "##.##.#."
      "###.#.#.#.###."
      "##.#.##";
  std::string row;
  // Row 0 is the only row. Any sample other than pure black counts as white here.
  for (int x = 0; x < img.width; ++x) row += img.at(x, 0) == 0 ? '#' : '.';
  EXPECT_EQ(row, expected);
}

TEST(GeneratorTest, LinearImageSizeFollowsModuleQuietHeightAndLabel) {
  struct Case {
    GenerateOptions opt;
    int width, height;
  };
  // An EAN-13 symbol is 95 modules wide. At module 3 and quiet 10 the margin is 30 pixels, so the
  // width is 95 × 3 + 60 = 345 and the height 80 + 60 = 140; the label adds 45 rows and no width.
  // The last row gives 95 × 2 + 20 = 210 by 7 + 20 = 27.
  const Case cases[] = {
      {linear("400638133393", 3, 10, 80), 345, 140},
      {withLabel(linear("400638133393", 3, 10, 80)), 345, 185},  // 13 digits at scale 3: 39 + 6 rows
      {linear("400638133393", 1, 0, 1), 95, 1},
      {linear("400638133393", 2, 5, 7), 210, 27},
  };
  for (const auto& c : cases) {
    const Result<PngBytes> png = GenerateEAN13PNG(c.opt);
    ASSERT_TRUE(png.ok()) << png.error().message();
    const auto img = readPng(*png);
    EXPECT_EQ(img.width, c.width);
    EXPECT_EQ(img.height, c.height);
  }
}

// generate1D on a hand-made symbol: each module Module pixels wide and
// Height pixels high, inside a white margin of Module × Quiet on all sides.
TEST(GeneratorTest, Generate1DScalesTheBarsInsideTheMargin) {
  // Ignores its input, so the picture depends on the options alone. The widths alternate between
  // bar and space, starting with a bar: 1, 1, 2 stands for the modules #.## in the picture below.
  const LinearEncoder encode = [](std::string_view) {
    return Result<symbol::Symbol>(symbol::fromWidths({1, 1, 2}, "x"));
  };
  GenerateOptions opt = linear("ignored", 2, 1, 3);
  const auto px = pixelsOf(generate1D(encode, opt));
  // 4 modules × 2 px + 2 × 2 px margin = 12 wide; 3 + 2 × 2 = 7 high.
  std::string picture;
  // The samples are joined without line breaks, so the expected literal is one string of 12 × 7 =
  // 84 characters, split by row only for reading.
  for (std::size_t i = 0; i < px.size(); ++i) picture += px[i] == 0 ? '#' : '.';
  EXPECT_EQ(picture,
            "............"
            "............"
            "..##..####.."
            "..##..####.."
            "..##..####.."
            "............"
            "............");
}

TEST(GeneratorTest, ErrorsPassThroughAsTheSameObject) {
  const Error own("from the encoder");
  // Stands in for an encoder that refuses its input. generate1D has to hand this error on as it
  // is: is(own) checks that it was not replaced, and the message check that no text was put around
  // it.
  const LinearEncoder failing = [&](std::string_view) { return Result<symbol::Symbol>(own); };
  const Result<PngBytes> r = generate1D(failing, linear("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(own));
  EXPECT_EQ(r.error().message(), "from the encoder");

  // 2^62 times a quiet zone of 4 is 2^64, which wraps to 0 in 64 bits. An unchecked product would
  // therefore look like no margin at all instead of a huge one.
  const std::int64_t huge = std::int64_t{1} << 62;
  struct Case {
    const char* what;
    Generator gen;
    GenerateOptions opt;
  };
  // The limit is 4096 × 4096 = 16,777,216 pixels. At module 1000 each module takes a million
  // pixels, so 17 modules already pass it. The label row sits just under: 95 × 176602 = 16,777,190
  // leaves 26 pixels, less than one more row of 95, so the case fails only if the label's rows are
  // counted.
  const Case tooLarge[] = {
      {"margin product past 64 bits", GenerateCode128PNG, linear("x", huge, 4, 1)},
      {"margin product past 64 bits, pdf417", GeneratePDF417PNG, linear("x", huge, 4, 1)},
      {"module too large, pdf417", GeneratePDF417PNG, linear("x", 1000, 0, 1)},
      {"bars too high", GenerateEAN8PNG, linear("9638507", 1, 0, 1 << 20)},
      // 95 × 176602 pixels fit the limit; the label's 15 rows do not.
      {"label band", GenerateEAN13PNG, withLabel(linear("400638133393", 1, 0, 176602))},
  };
  for (const auto& c : tooLarge) {
    SCOPED_TRACE(c.what);
    const Result<PngBytes> big = c.gen(c.opt);
    ASSERT_FALSE(big.ok());
    EXPECT_TRUE(big.error().is(ErrTooLarge)) << big.error().message();
  }
}

TEST(GeneratorTest, EncoderMessagesReachTheCallerUnchanged) {
  struct Case {
    Generator gen;
    GenerateOptions opt;
    std::string message;
  };
  // Messages are compared character by character, so the spelling and case here must match the
  // encoders'. Several rows are near misses of accepted input: a*b passes in full-ASCII Code 93
  // but A*B fails in plain mode, Codabar needs upper-case start and stop letters, and interleaved
  // 2 of 5 takes digits in pairs, so three are refused.
  const Case cases[] = {
      {GenerateCode128PNG, linear(std::string(81, 'a')), "content length should be between 1 and 80 runes but got 81"},
      {GenerateCode128PNG, linear(""), "content length should be between 1 and 80 runes but got 0"},
      {GenerateCode128PNG, linear("caf\xc3\xa9"), "\"caf\xc3\xa9\" could not be encoded"},
      {GenerateCode39PNG, linear("abc"), "invalid data! try full ascii mode"},
      {GenerateCode39PNG, withFullASCII(linear("\xc3\xa9")), "Only ASCII strings can be encoded"},
      {GenerateCode93PNG, linear("A*B"), "invalid data! content may not contain '*'"},
      {GenerateCode93PNG, linear("abc"), "invalid data!"},
      {GenerateCode93PNG, withFullASCII(linear("\xc3\xa9")), "Only ASCII strings can be encoded"},
      {GenerateCodabarPNG, linear("123"), "can not encode \"123\""},
      {GenerateCodabarPNG, linear("a123b"), "can not encode \"a123b\""},
      {GenerateITFPNG, linear(""), "content is empty"},
      {GenerateITFPNG, linear("123"), "can only encode even number of digits in interleaved mode"},
      {GenerateITFPNG, linear("12a4"), "can not encode \"12a4\""},
      {GenerateCode25PNG, linear(""), "content is empty"},
      {GenerateCode25PNG, linear("12a"), "can not encode \"12a\""},
      {GenerateEAN13PNG, linear("4006381333932"), "checksum missmatch"},
      {GenerateEAN13PNG, linear("40063813339a"), "invalid ean code data"},
      {GenerateEAN8PNG, linear("96385075"), "checksum missmatch"},
      {GeneratePDF417PNG, withSecurity(linear("x"), 9), "Invalid security level 9"},
      {GeneratePDF417PNG, linear(std::string(3000, 'x')), "Unable to fit data in barcode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Result<PngBytes> r = c.gen(c.opt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(GeneratorTest, EanLengthIsCheckedInBytesBeforeEncoding) {
  struct Case {
    Generator gen;
    std::string text;
    std::string message;
  };
  // The eleven letters fail on length and not on content, which shows that the length is checked
  // first. In the last row five digits and one two-byte character make seven bytes, so it passes
  // the EAN-8 length check and is refused by the encoder.
  const Case cases[] = {
      {GenerateEAN13PNG, "40063813339", "ean13 needs 12 or 13 digits"},
      {GenerateEAN13PNG, "40063813339310", "ean13 needs 12 or 13 digits"},
      {GenerateEAN13PNG, "", "ean13 needs 12 or 13 digits"},
      {GenerateEAN13PNG, "9638507", "ean13 needs 12 or 13 digits"},  // valid EAN-8 data
      {GenerateEAN13PNG, "abcdefghijk", "ean13 needs 12 or 13 digits"},
      {GenerateEAN8PNG, "963850", "ean8 needs 7 or 8 digits"},
      {GenerateEAN8PNG, "400638133393", "ean8 needs 7 or 8 digits"},  // valid EAN-13 data
      // Twelve bytes, eleven characters: the length passes, the encoder refuses.
      {GenerateEAN13PNG, "4006381333\xc3\xa9", "invalid ean code data"},
      {GenerateEAN8PNG, "96385\xc3\xa9", "invalid ean code data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<PngBytes> r = c.gen(linear(c.text));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
  }
}

// The line shows the symbol's content (EAN check digit added, Codabar start
// and stop letters), or Text in full-ASCII mode where the content holds the
// expanded pairs. The expected image is built from the encoder's symbol.
TEST(GeneratorTest, LabelShowsContentOrTextInFullASCIIMode) {
  // The code field is the encoder's own result, made while the table is built, so it must be
  // checked before use. The wrong text is what a label would show if it took the other source,
  // Text instead of content or the reverse, or lost the Codabar letters.
  struct Case {
    Generator gen;
    GenerateOptions opt;
    Result<symbol::Symbol> code;
    std::string right, wrong;
  };
  // In the Code 93 row the literal is cut after each \xb4 because A and B are hex digits: written
  // together, the escape would take them in and change the string.
  const Case cases[] = {
      {GenerateEAN13PNG, withLabel(linear("400638133393", 3, 10, 40)), symbol::ean::encode("400638133393"),
       "4006381333931", "400638133393"},
      {GenerateCodabarPNG, withLabel(linear("A123B", 3, 10, 40)), symbol::codabar::encode("A123B"), "A123B", "123"},
      {GenerateCode39PNG, withLabel(withFullASCII(linear("abc", 3, 10, 40))),
       symbol::code39::encode("abc", false, true), "abc", "+A+B+C"},
      {GenerateCode93PNG, withLabel(withFullASCII(linear("ab", 3, 10, 40))), symbol::code93::encode("ab", true, true),
       "ab",
       "\xc3\xb4"
       "A"
       "\xc3\xb4"
       "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.right);
    ASSERT_TRUE(c.code.ok());
    // Builds the expected image without calling the generator under test: the oracle draws the
    // bars, then adds the line. blockImage takes its margin in pixels, hence Module × Quiet, 3 ×
    // 10 = 30 here.
    const auto expectedWith = [&](std::string_view line) {
      auto bars = oracle::blockImage(*c.code, c.opt.Module, c.opt.Height, c.opt.Module * c.opt.Quiet);
      EXPECT_TRUE(bars.ok());
      auto labelled = oracle::addLabel(std::move(*bars), line, c.opt.Module);
      EXPECT_TRUE(labelled.ok());
      return pixelsOf(oracle::encodePNG(*labelled));
    };
    const auto got = pixelsOf(c.gen(c.opt));
    EXPECT_EQ(got, expectedWith(c.right));
    // Guards the check above: if the text had no effect on the image, both comparisons would see
    // equal pixels and this one would fail.
    EXPECT_NE(got, expectedWith(c.wrong));
  }
}

TEST(GeneratorTest, QrLevelTakesUpperCaseLettersOnly) {
  using symbol::qr::Level;
  // The empty string is accepted and means M, the same level that unset options give in
  // QrUsesTheLevel.
  const std::pair<const char*, Level> good[] = {
      {"", Level::M}, {"L", Level::L}, {"M", Level::M}, {"Q", Level::Q}, {"H", Level::H}};
  for (const auto& [text, level] : good) {
    SCOPED_TRACE(text);
    const auto r = qrLevel(text);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, level);
  }
  // Input is neither trimmed nor folded to upper case, and the message repeats it as given, spaces
  // included.
  for (const char* text : {"m", "l", "X", "LL", "M ", " M", "0", "1"}) {
    SCOPED_TRACE(text);
    const auto r = qrLevel(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), std::string("invalid level: ") + text);
  }
}

// The level reaches the encoder: each gives its own symbol, and the default
// level is M.
TEST(GeneratorTest, QrUsesTheLevel) {
  using symbol::qr::Level;
  const auto png = [](const GenerateOptions& opt) {
    const Result<PngBytes> r = GenerateQRPNG(opt);
    EXPECT_TRUE(r.ok());
    // Returns empty bytes after a recorded failure, so the comparisons below can go on without
    // dereferencing an error.
    return r.ok() ? *r : PngBytes{};
  };
  EXPECT_EQ(png(square("level test")), png(withLevel(square("level test"), Level::M)));
  EXPECT_NE(png(withLevel(square("level test"), Level::L)), png(withLevel(square("level test"), Level::M)));
  EXPECT_NE(png(withLevel(square("level test"), Level::Q)), png(withLevel(square("level test"), Level::H)));
  // Reads the level back from the symbol itself. The inequalities above would still hold if two
  // levels were swapped on the way to the encoder; this would not.
  const auto decoded = decodePng(png(withLevel(square("level test"), Level::H)), BarcodeFormat::QRCode);
  EXPECT_EQ(decoded.ecLevel, "H");
}

TEST(GeneratorTest, SquarePathRendersByModuleOrExactSize) {
  struct Case {
    const char* what;
    Generator gen;
    GenerateOptions opt;
    int edge;
  };
  // Each edge is (modules + 2 × 4 quiet) × 4. Six digits pack into three codewords, which fill a
  // 10 × 10 Data Matrix; a seventh needs a fourth codeword and the 12 × 12 size. The exact sizes
  // 100 and 61 are not multiples of 29 and 23 modules, so the leftover pixels must still be part
  // of the image.
  const Case cases[] = {
      {"qr version 1 by module", GenerateQRPNG, square("0123"), (21 + 8) * 4},
      {"qr exact size", GenerateQRPNG, sized(square("0123"), 100), 100},
      {"qr size 0 renders by module", GenerateQRPNG, sized(square("0123"), 0), (21 + 8) * 4},
      {"datamatrix 10x10", GenerateDataMatrixPNG, square("123456"), (10 + 8) * 4},
      {"datamatrix 12x12", GenerateDataMatrixPNG, square("1234567"), (12 + 8) * 4},
      {"aztec compact 15x15", GenerateAztecPNG, square("A"), (15 + 8) * 4},
      {"aztec exact size", GenerateAztecPNG, sized(square("A"), 61), 61},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<PngBytes> png = c.gen(c.opt);
    ASSERT_TRUE(png.ok()) << png.error().message();
    const auto img = readPng(*png);
    EXPECT_EQ(img.width, c.edge);
    EXPECT_EQ(img.height, c.edge);
  }
}

TEST(GeneratorTest, SquarePathErrorsPassThrough) {
  const std::int64_t huge = std::int64_t{1} << 62;
  GenerateOptions tooSmall = sized(square("0123"), 28);  // 21 modules + 2 × 4 quiet need 29 px
  GenerateOptions overflow = square("0123");
  overflow.Module = huge;
  // Holds a reference to the shared error object, which is() then compares with the returned one.
  struct Case {
    const char* what;
    Generator gen;
    GenerateOptions opt;
    const Error& error;
  };
  // The small sizes are each one pixel short of one pixel per module: a 10-module Data Matrix with
  // its quiet zones needs 18, a 15-module Aztec 23. The overflow row multiplies 2^62 by the quiet
  // zone of 4, which passes 64 bits.
  const Case cases[] = {
      {"qr too small", GenerateQRPNG, tooSmall, ErrTooSmall},
      {"datamatrix too small", GenerateDataMatrixPNG, sized(square("1"), 17), ErrTooSmall},
      {"aztec too small", GenerateAztecPNG, sized(square("A"), 22), ErrTooSmall},
      {"qr module overflow", GenerateQRPNG, overflow, ErrTooLarge},
      {"datamatrix too large", GenerateDataMatrixPNG,
       [] {
         GenerateOptions o = square("1");
         // 18 modules with the quiet zones make an edge of 18,000 pixels, no overflow but 324
         // million pixels, far past the limit.
         o.Module = 1000;
         return o;
       }(),
       ErrTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<PngBytes> r = c.gen(c.opt);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(c.error)) << r.error().message();
  }

  // Too much data for the largest symbols: QR holds at most 7089 digits at level L, so 7090 is one
  // too many, and the largest Data Matrix has 1558 codewords against 1559 letters at one codeword
  // each. The Aztec text is well past its capacity.
  const std::pair<Result<PngBytes>, std::string> messages[] = {
      {GenerateQRPNG(withLevel(square(std::string(7090, '1')), symbol::qr::Level::L)),
       "No encoding found to encode \"" + std::string(7090, '1') + "\""},
      {GenerateDataMatrixPNG(square(std::string(1559, 'a'))), "to much data to encode"},
      {GenerateAztecPNG(square(std::string(4000, 'a'))), "Data too large for an aztec code"},
  };
  for (const auto& [r, message] : messages) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), message);
  }
}

TEST(GeneratorTest, PDF417ScalesByModuleAndIgnoresSizeAndHeight) {
  GenerateOptions opt = linear("PDF417 shape", 3, 2, 0);
  const Result<PngBytes> png = GeneratePDF417PNG(opt);
  ASSERT_TRUE(png.ok()) << png.error().message();
  // Level 2 has to match the generator's default, because opt leaves the level unset; another
  // level could change the symbol's shape and so the sizes expected below.
  const auto code = symbol::pdf417::encode(opt.Text, 2);
  ASSERT_TRUE(code.ok());
  const auto img = readPng(*png);
  // The margin is 3 × 2 = 6 pixels a side, 12 in each direction. Both dimensions scale by Module
  // alone, so the zero Height in opt does not make the image empty.
  EXPECT_EQ(img.width, code->width * 3 + 2 * 3 * 2);
  EXPECT_EQ(img.height, code->height * 3 + 2 * 3 * 2);

  // Changes every field that PDF417 should ignore at once, Label included, and then compares whole
  // files, not just dimensions.
  GenerateOptions other = opt;
  other.Size = 500;
  other.Height = 999;
  other.Label = true;
  const Result<PngBytes> same = GeneratePDF417PNG(other);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, *png);
}

TEST(GeneratorTest, PDF417LevelDefaultsToTwo) {
  const auto bytes = [](const GenerateOptions& opt) {
    const Result<PngBytes> r = GeneratePDF417PNG(opt);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : PngBytes{};
  };
  const GenerateOptions base = linear("security level", 2, 2);
  EXPECT_EQ(bytes(base), bytes(withSecurity(base, 2)));
  // Shows that the level does reach the encoder; without this, the equality above would also hold
  // if the option were dropped.
  EXPECT_NE(bytes(withSecurity(base, 2)), bytes(withSecurity(base, 3)));

  // The encoder refuses what no front end passes.
  const std::pair<int, const char*> refused[] = {
      {9, "Invalid security level 9"},
      {-1, "Invalid security level -1"},
      {2147483647, "Invalid security level 2147483647"},
  };
  // The number in the message must be the one passed in, so the level may not be clamped, narrowed
  // or turned unsigned before the encoder sees it.
  for (const auto& [level, message] : refused) {
    const Result<PngBytes> r = GeneratePDF417PNG(withSecurity(linear("x", 2, 2), level));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), message);
  }
}

}  // namespace
}  // namespace markforge::barcode
