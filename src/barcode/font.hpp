// The label font: a 7×13 fixed-width bitmap face (misc-fixed, public domain)
// covering U+0020..U+007E and the replacement glyph U+FFFD, and the text
// drawer that lays a label out in it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace markforge::barcode {

namespace font {

inline constexpr int kAdvance = 7;      // pixels per character cell
inline constexpr int kGlyphWidth = 6;   // the seventh column stays white
inline constexpr int kCellHeight = 13;  // rows 0..12
inline constexpr int kAscent = 11;      // rows above the baseline
inline constexpr int kDescent = 2;

inline constexpr int kGlyphCount = 96;            // U+0020..U+007E, then U+FFFD
inline constexpr std::uint8_t kReplacement = 95;  // index of U+FFFD

// One glyph: a bit mask per row of the cell, bit 7 the leftmost column.
struct Glyph {
  std::array<std::uint8_t, kCellHeight> rows;
  bool ink(int x, int y) const { return (rows[static_cast<std::size_t>(y)] & (0x80u >> x)) != 0; }
};

// Generated from misc-fixed-7x13.bdf (font_data.cpp).
extern const std::array<Glyph, kGlyphCount> kGlyphs;

// The glyph index for a code point: its own for U+0020..U+007E, the
// replacement glyph for every other.
constexpr std::uint8_t glyphIndex(char32_t cp) {
  return cp >= 0x20 && cp <= 0x7E ? static_cast<std::uint8_t>(cp - 0x20) : kReplacement;
}

// The glyph indices of a UTF-8 text, one per code point; each byte that does
// not start a valid sequence counts as one code point of its own and is
// drawn as U+FFFD.
std::vector<std::uint8_t> layout(std::string_view text);

// Draws the glyphs in black into the kCellHeight rows of `width` samples at
// `pixels` from column 0, one cell of kAdvance columns each, the cell's top
// row at row 0; unlit samples are left alone. Glyphs past the width are cut.
void drawText(std::uint8_t* pixels, std::int64_t width, const std::vector<std::uint8_t>& glyphs);

}  // namespace font
}  // namespace markforge::barcode
