#include "barcode/font.hpp"

#include <algorithm>


namespace markforge::barcode::font {

namespace {

// Length of the well-formed UTF-8 sequence at s[i..], or 0 when the byte
// there does not start one (a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF, or a sequence cut short).
std::size_t sequenceLength(std::string_view s, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  char32_t v = b0 & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b & 0x3F);
  }
  cp = v;
  return n;
}

}  // namespace

std::vector<std::uint8_t> layout(std::string_view text) {
  std::vector<std::uint8_t> glyphs;
  glyphs.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = sequenceLength(text, i, cp);
    if (n == 0) {
      glyphs.push_back(kReplacement);
      ++i;
    } else {
      glyphs.push_back(glyphIndex(cp));
      i += n;
    }
  }
  return glyphs;
}

void drawText(std::uint8_t* pixels, std::int64_t width, const std::vector<std::uint8_t>& glyphs) {
  for (std::size_t k = 0; k < glyphs.size(); ++k) {
    const std::int64_t left = static_cast<std::int64_t>(k) * kAdvance;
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
