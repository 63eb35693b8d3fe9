// Test helpers: gray images and module grids as small text pictures, one
// line per row: '#' for 0 (black), '.' for 255 (white), '?' for anything else.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/oracle.hpp"
#include "symbol/symbol.hpp"

namespace markforge::testing {

inline std::string pictureOf(const oracle::GrayImage& img) {
  std::string out;
  for (std::int64_t y = 0; y < img.height(); ++y) {
    for (std::int64_t x = 0; x < img.width(); ++x) {
      const std::uint8_t v = img.at(x, y);
      out += v == 0 ? '#' : v == 255 ? '.' : '?';
    }
    out += '\n';
  }
  return out;
}

// Lines of equal length; leading blank lines and indentation are not allowed.
inline std::vector<std::string_view> pictureLines(std::string_view picture) {
  std::vector<std::string_view> lines;
  while (!picture.empty()) {
    const std::size_t end = picture.find('\n');
    lines.push_back(picture.substr(0, end));
    if (end == std::string_view::npos) break;
    picture.remove_prefix(end + 1);
  }
  return lines;
}

inline oracle::GrayImage imageFrom(std::string_view picture) {
  const auto lines = pictureLines(picture);
  const auto w = static_cast<std::int64_t>(lines.empty() ? 0 : lines[0].size());
  auto img = oracle::GrayImage::blank(w, static_cast<std::int64_t>(lines.size())).value();
  for (std::size_t y = 0; y < lines.size(); ++y) {
    for (std::size_t x = 0; x < lines[y].size(); ++x) {
      img.set(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y), lines[y][x] == '#' ? 0 : 255);
    }
  }
  return img;
}

inline symbol::Symbol symbolFrom(std::string_view picture) {
  const auto lines = pictureLines(picture);
  symbol::Symbol s(static_cast<int>(lines[0].size()), static_cast<int>(lines.size()));
  for (std::size_t y = 0; y < lines.size(); ++y) {
    for (std::size_t x = 0; x < lines[y].size(); ++x)
      s.set(static_cast<int>(x), static_cast<int>(y), lines[y][x] == '#');
  }
  return s;
}

}  // namespace markforge::testing
