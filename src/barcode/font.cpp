/*
 * Turns UTF-8 text into glyph indices, then stamps those glyphs into a gray pixel buffer whose
 * background is already in place.
 */
#include "barcode/font.hpp"

#include <algorithm>

#include "text/utf8.hpp"

namespace markforge::barcode::font {

std::vector<std::uint8_t> layout(std::string_view text) {
  std::vector<std::uint8_t> glyphs;
  glyphs.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const markforge::text::Utf8Step step = markforge::text::nextUtf8(text.substr(i));
    glyphs.push_back(step.valid ? glyphIndex(step.codePoint) : kReplacement);
    i += step.length;
  }
  return glyphs;
}

void drawText(std::uint8_t* pixels, std::int64_t width, const std::vector<std::uint8_t>& glyphs) {
  for (std::size_t k = 0; k < glyphs.size(); ++k) {
    const std::int64_t left = static_cast<std::int64_t>(k) * kAdvance;
    // With a width of 10, the second glyph starts at 7 and keeps 3 columns; a third would start at
    // 14, leaving -4, so the loop ends there.
    const std::int64_t cols = std::min<std::int64_t>(width - left, kGlyphWidth);
    if (cols <= 0) break;
    const Glyph& g = kGlyphs[glyphs[k]];
    for (int y = 0; y < kCellHeight; ++y) {
      std::uint8_t* out = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + left;
      for (int x = 0; x < cols; ++x) {
        if (g.ink(x, y)) out[x] = 0;
      }
    }
  }
}

}  // namespace markforge::barcode::font
