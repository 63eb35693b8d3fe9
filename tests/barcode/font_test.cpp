/*
 * Checks the bitmap font at three levels: the glyph table itself, the pixels drawn from it, and
 * the conversion of UTF-8 text into glyph indices. The table checks reduce a glyph to its first
 * and last inked rows, so they pin vertical placement but not shape. The drawing check feeds the
 * result of layout() to drawText() and compares the whole picture, while the decoding cases
 * compare layout() output alone.
 */
#include "barcode/font.hpp"

#include <gtest/gtest.h>

#include <string>

#include "barcode/gray_picture.hpp"

namespace markforge::barcode::font {
namespace {

const Glyph& glyph(char32_t cp) { return kGlyphs[glyphIndex(cp)]; }

// First and last row with ink, or {-1, -1} for an empty glyph.
std::pair<int, int> inkRows(const Glyph& g) {
  int first = -1, last = -1;
  for (int y = 0; y < kCellHeight; ++y) {
    // Blank rows are skipped rather than ending the scan, so a gap inside a glyph, as under the
    // dot of j, does not cut the range short.
    if (g.rows[static_cast<std::size_t>(y)] == 0) continue;
    if (first < 0) first = y;
    last = y;
  }
  return {first, last};
}

TEST(FontTest, GlyphTableFollowsTheFontMetrics) {
  // Capitals and digits stand on the baseline (row 11 is the first below it)
  // with cap height 9: rows 2..10; the tail of Q reaches row 11.
  for (char32_t c = U'0'; c <= U'9'; ++c) EXPECT_EQ(inkRows(glyph(c)), std::make_pair(2, 10)) << char(c);
  for (char32_t c = U'A'; c <= U'Z'; ++c) {
    if (c != U'Q') {
      EXPECT_EQ(inkRows(glyph(c)), std::make_pair(2, 10)) << char(c);
    }
  }
  EXPECT_EQ(inkRows(glyph(U'Q')), std::make_pair(2, 11));
  // Row 12 is the last of the 13 cell rows, so these descenders use the full depth of the cell.
  for (char32_t c : {U'g', U'j', U'p', U'q', U'y'}) EXPECT_EQ(inkRows(glyph(c)).second, 12) << char(c);
  EXPECT_EQ(inkRows(glyph(U' ')).first, -1);
  EXPECT_GE(inkRows(kGlyphs[kReplacement]).first, 0) << "U+FFFD needs a visible glyph";
  for (const Glyph& g : kGlyphs) {
    // Each row is one byte with the ink in its upper six bits; the low two must stay clear.
    for (std::uint8_t row : g.rows) EXPECT_EQ(row & 0x03, 0) << "ink beyond the six glyph columns";
  }
  // The table order: U+0020..U+007E, then U+FFFD.
  EXPECT_EQ(glyphIndex(U'~'), 94);
  // These two code points lie just outside either end of the printable range.
  EXPECT_EQ(glyphIndex(U'\x1F'), kReplacement);
  EXPECT_EQ(glyphIndex(U'\x7F'), kReplacement);
}

TEST(FontTest, DrawsTheGlyphBitmapsCellByCell) {
  // Two cells of 7 pixels give width 14. H inks columns 0 to 5; the hyphen's cell starts at column
  // 7 but its ink at 8.
  auto img = oracle::GrayImage::white(14, kCellHeight).value();
  drawText(img.data(), img.width(), layout("H-"));
  EXPECT_EQ(testing::pictureOf(img),
            "..............\n"
            "..............\n"
            "#....#........\n"
            "#....#........\n"
            "#....#........\n"
            "#....#........\n"
            "######..#####.\n"
            "#....#........\n"
            "#....#........\n"
            "#....#........\n"
            "#....#........\n"
            "..............\n"
            "..............\n");
}

struct LayoutCase {
  const char* name;
  std::string text;
  std::vector<std::uint8_t> glyphs;
};

TEST(FontTest, LayoutDecodesUtf8OneCellPerCodePoint) {
  constexpr std::uint8_t R = kReplacement;
  // An index is the code point minus 0x20, so 'A' (0x41) gives 33. A malformed sequence yields one
  // replacement per byte, not one per sequence: E2 82 followed by 'A' gives R, R, 33. Literals are
  // split before 'A' because a hex escape would otherwise absorb it as another digit.
  const LayoutCase cases[] = {
      {"empty", "", {}},
      {"ASCII", "A z~", {33, 0, 90, 94}},
      {"controls and DEL", "\t\n\x7F", {R, R, R}},
      {"two-byte e acute", "\xC3\xA9", {R}},
      {"three-byte euro sign", "1\xE2\x82\xAC", {17, R}},
      {"four-byte emoji", "\xF0\x9F\x98\x80!", {R, 1}},
      {"U+FFFD itself", "\xEF\xBF\xBD", {R}},
      {"stray continuation byte",
       "\x80"
       "A",
       {R, 33}},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", {R, R, R, R}},
      {"sequence cut short by ASCII",
       "\xE2\x82"
       "A",
       {R, R, 33}},
      {"sequence cut short by the end", "A\xF0\x9F\x98", {33, R, R, R}},
      {"overlong slash", "\xC0\xAF", {R, R}},
      {"overlong three-byte", "\xE0\x80\xAF", {R, R, R}},
      {"surrogate", "\xED\xA0\x80", {R, R, R}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"largest code point", "\xF4\x8F\xBF\xBF", {R}},
  };
  for (const auto& c : cases) EXPECT_EQ(layout(c.text), c.glyphs) << c.name;
}

}  // namespace
}  // namespace markforge::barcode::font
