#include "symbol/datamatrix/datamatrix.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/decode.hpp"
#include "support/picture.hpp"
#include "support/render.hpp"
#include "symbol/datamatrix/codewords.hpp"
#include "symbol/datamatrix/placement.hpp"
#include "symbol/datamatrix/tables.hpp"

namespace dm = markforge::symbol::datamatrix;
using markforge::symbol::Symbol;
using markforge::testing::decodeGray;
using markforge::testing::picture;
using markforge::testing::renderForTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kRotatedPlacement =
    "144 x 144 interleaves the error codewords of its blocks in the rotated order that zxing-cpp expects (blocks 8, 9, "
    "then 0 to 7), which libdmtx does not read";

markforge::testing::Decoded decode(const Symbol& s) {
  const auto img = renderForTest(s, 3, 4);
  markforge::testing::DecodeOptions options;
  if (s.width == 144) options.secondFamilyCannotRead = kRotatedPlacement;
  return decodeGray(img.pixels.data(), img.width, img.height, ZXing::BarcodeFormat::DataMatrix, options);
}

Bytes bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(DataMatrixEncode, EverySizeDecodesBackAtItsCapacity) {
  // Letters take one codeword each and digit pairs one codeword per two, so a
  // text of exactly the capacity selects the size, and one more letter the
  // next.
  for (std::size_t i = 0; i < dm::kSizes.size(); ++i) {
    const auto& size = dm::kSizes[i];
    std::string letters;
    for (int k = 0; k < size.data; ++k) letters += static_cast<char>('A' + k % 26);
    std::string digits;
    for (int k = 0; k < 2 * size.data; ++k) digits += static_cast<char>('0' + (k * 7) % 10);
    for (const std::string& text : {letters, digits}) {
      const auto sym = dm::encode(text);
      ASSERT_TRUE(sym.ok()) << text.size();
      EXPECT_EQ(sym->width, size.size) << text.size() << " characters";
      EXPECT_EQ(sym->height, size.size);
      EXPECT_EQ(sym->content, text);
      const auto d = decode(*sym);
      ASSERT_TRUE(d.ok) << size.size << "x" << size.size << ", " << text.size() << " characters";
      EXPECT_EQ(d.text, text);
    }
    if (i + 1 < dm::kSizes.size()) {
      const auto bigger = dm::encode(letters + "Z");
      ASSERT_TRUE(bigger.ok());
      EXPECT_EQ(bigger->width, dm::kSizes[i + 1].size);
    }
  }
}

TEST(DataMatrixEncode, LargestSizeReadByZXingButNotByLibdmtx) {
  // Both families read every smaller size (EverySizeDecodesBackAtItsCapacity);
  // the largest, 144 x 144, zxing-cpp alone. The codewords must differ from
  // block to block: a text of one repeated letter gives blocks that hide the
  // order.
  using markforge::testing::Family;
  std::string text;
  for (int k = 0; k < 1558; ++k) text += static_cast<char>('!' + k % 90);
  const auto sym = dm::encode(text);
  ASSERT_TRUE(sym.ok());
  ASSERT_EQ(sym->width, 144);
  const auto img = renderForTest(*sym, 3, 4);
  const auto format = ZXing::BarcodeFormat::DataMatrix;
  const auto zxing = markforge::testing::decodeWith(Family::ZXing, img.pixels.data(), img.width, img.height, format);
  ASSERT_TRUE(zxing.ok);
  EXPECT_EQ(zxing.text, text);
  EXPECT_FALSE(markforge::testing::decodeWith(Family::Libdmtx, img.pixels.data(), img.width, img.height, format).ok)
      << kRotatedPlacement;
  // Without the reason given, the two-family oracle refuses the symbol.
  EXPECT_NONFATAL_FAILURE(
      EXPECT_FALSE(markforge::testing::decodeGray(img.pixels.data(), img.width, img.height, format).ok),
      "libdmtx read nothing");
}

TEST(DataMatrixEncode, AsciiEncodation) {
  struct Case {
    std::string text;
    Bytes codewords;
  };
  const Case cases[] = {
      {"123456", {142, 164, 186}},
      {"1234567", {142, 164, 186, 56}},
      {"1a23", {50, 98, 153}},  // a digit pair must be two digits in a row
      {"A", {66}},
      {"\x7f", {128}},
      {"\xe9\xff\x80", {235, 106, 235, 128, 235, 1}},  // Upper Shift, then the byte - 127
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(dm::asciiCodewords(c.text), c.codewords) << c.text;
}

TEST(DataMatrixEncode, PaddingStartsWith129ThenRandomises) {
  // Worked by hand from the 253-state algorithm: position 3 gives
  // 129 + (149 * 3 mod 253) + 1 = 324, less 254 = 70.
  Bytes a = {66};
  dm::pad(a, 3);
  EXPECT_EQ(a, (Bytes{66, 129, 70}));
  EXPECT_EQ(dm::randomisedPad(5), 115);
  EXPECT_EQ(dm::randomisedPad(6), 11);
  // A full buffer gets no pad.
  Bytes full = {142, 164, 186};
  dm::pad(full, 3);
  EXPECT_EQ(full, (Bytes{142, 164, 186}));
  // Every randomised pad stays a valid codeword above the pad value.
  for (std::size_t p = 1; p <= 1558; ++p) {
    const int v = dm::randomisedPad(p);
    ASSERT_GE(v, 1);
    ASSERT_LE(v, 254);
  }
}

TEST(DataMatrixEncode, SmallestSizesForTheStandardExample) {
  // ISO/IEC 16022, Annex O: "123456" makes three codewords and fills 10 x 10
  // exactly. The first three codewords were placed here by hand: 142 at the
  // utah shape of (4, 0) wrapped to the right edge, 164 at (2, 2), 186 at
  // (0, 4) wrapped to the bottom.
  const auto sym = dm::encode("123456");
  ASSERT_TRUE(sym.ok());
  EXPECT_EQ(picture(*sym),
            "#.#.#.#.#.\n"
            "##..#.##.#\n"
            "##.....#..\n"
            "##...###.#\n"
            "##....#...\n"
            "#.....####\n"
            "###.##....\n"
            "####.##..#\n"
            "#..###.#..\n"
            "##########\n");
  const auto d = decode(*sym);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.text, "123456");

  const auto twelve = dm::encode("1234567");
  ASSERT_TRUE(twelve.ok());
  EXPECT_EQ(twelve->width, 12);
}

TEST(DataMatrixEncode, SizesWithSpareModulesCarryTheFixedCorner) {
  // 12, 16, 20 and 24 leave four modules of the mapping matrix unused; they
  // hold dark, light over light, dark just inside the bottom-right finder.
  for (int edge : {12, 16, 20, 24}) {
    std::string text;
    for (const auto& size : dm::kSizes) {
      if (size.size == edge) text.assign(size.data, 'x');
    }
    const auto sym = dm::encode(text);
    ASSERT_TRUE(sym.ok());
    ASSERT_EQ(sym->width, edge);
    const int c = edge - 3;  // top-left of the 2x2, inside the finder and timing border
    EXPECT_TRUE(sym->dark(c, c)) << edge;
    EXPECT_FALSE(sym->dark(c + 1, c)) << edge;
    EXPECT_FALSE(sym->dark(c, c + 1)) << edge;
    EXPECT_TRUE(sym->dark(c + 1, c + 1)) << edge;
  }
}

TEST(DataMatrixPlacement, EveryModuleHoldsExactlyOneCodewordBit) {
  // A misplaced codeword could still decode through error correction, so
  // check the placement itself: lighting one codeword at a time must light
  // eight modules, and over all codewords every module once.
  for (const auto& size : dm::kSizes) {
    if (size.mappingSize > 64) continue;  // the larger sizes repeat these corner cases
    const int n = size.mappingSize;
    const std::size_t total = static_cast<std::size_t>(n) * static_cast<std::size_t>(n) / 8;
    ASSERT_EQ(total, static_cast<std::size_t>(size.data + size.ec));
    std::vector<int> hits(static_cast<std::size_t>(n * n), 0);
    const Bytes none(total, 0);
    const Bytes corner = dm::placeModules(none, n);  // only the fixed pattern, if any
    Bytes one(total, 0);
    for (std::size_t k = 0; k < total; ++k) {
      one[k] = 0xFF;
      const Bytes placed = dm::placeModules(one, n);
      one[k] = 0;
      int lit = 0;
      for (std::size_t i = 0; i < placed.size(); ++i) {
        if (placed[i] && !corner[i]) {
          ++hits[i];
          ++lit;
        }
      }
      ASSERT_EQ(lit, 8) << n << "x" << n << " codeword " << k;
    }
    int unused = 0;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      ASSERT_LE(hits[i], 1) << n << "x" << n << " module " << i;
      unused += hits[i] == 0 ? 1 : 0;
    }
    EXPECT_EQ(unused, n * n - static_cast<int>(8 * total)) << n;
  }
}

TEST(DataMatrixPlacement, SymbolsSurviveAsManyDamagedCodewordsAsTheCodeCorrects) {
  // The reader corrects up to half the error codewords of each block. With
  // that many codewords inverted (first the leading ones, then the trailing
  // ones) any further misplaced codeword, such as a wrong corner shape,
  // makes the symbol unreadable.
  for (const auto& size : dm::kSizes) {
    const int n = size.mappingSize;
    const int region = size.regionSize;
    const std::size_t total = static_cast<std::size_t>(size.data + size.ec);
    const std::size_t damaged = static_cast<std::size_t>(size.blocks) * (size.ecPerBlock / 2);
    std::string text;
    for (int k = 0; k < size.data; ++k) text += static_cast<char>('a' + k % 26);
    const auto sym = dm::encode(text);
    ASSERT_TRUE(sym.ok());
    const Bytes corner = dm::placeModules(Bytes(total, 0), n);  // the fixed pattern, if any
    for (bool leading : {true, false}) {
      Symbol broken = *sym;
      Bytes one(total, 0);
      for (std::size_t i = 0; i < damaged; ++i) {
        const std::size_t k = leading ? i : total - 1 - i;
        one[k] = 0xFF;
        const Bytes lit = dm::placeModules(one, n);
        one[k] = 0;
        for (int row = 0; row < n; ++row) {
          for (int col = 0; col < n; ++col) {
            const auto m = static_cast<std::size_t>(row * n + col);
            if (!lit[m] || corner[m]) continue;
            const int x = col / region * (region + 2) + col % region + 1;
            const int y = row / region * (region + 2) + row % region + 1;
            broken.set(x, y, !broken.dark(x, y));
          }
        }
      }
      const auto d = decode(broken);
      ASSERT_TRUE(d.ok) << size.size << "x" << size.size << ", " << damaged << (leading ? " leading" : " trailing")
                        << " codewords inverted";
      EXPECT_EQ(d.text, text);
    }
  }
}

TEST(DataMatrixEncode, BytesFromTheUpperHalfRoundTrip) {
  std::string text;
  for (int b = 0; b < 256; ++b) text += static_cast<char>(b);
  const auto sym = dm::encode(text);
  ASSERT_TRUE(sym.ok());
  const auto d = decode(*sym);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.bytes, bytesOf(text));
}

TEST(DataMatrixEncode, LimitOf1558Codewords) {
  struct Case {
    std::string fits;
    std::string extra;
  };
  const Case cases[] = {
      {std::string(1558, 'A'), "A"},
      {std::string(3116, '9'), "9"},    // digit pairs: one more digit is one more codeword
      {std::string(779, '\xc4'), "A"},  // Upper Shift takes two codewords per byte
  };
  for (const auto& c : cases) {
    const auto sym = dm::encode(c.fits);
    ASSERT_TRUE(sym.ok()) << c.fits.size();
    EXPECT_EQ(sym->width, 144);
    const auto over = dm::encode(c.fits + c.extra);
    ASSERT_FALSE(over.ok()) << c.fits.size() + 1;
    EXPECT_EQ(over.error().message(), "to much data to encode");
  }
  const auto huge = dm::encode(std::string(1 << 20, 'A'));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "to much data to encode");
}
