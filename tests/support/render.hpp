// Test helper: a plain renderer for encoder tests, independent of the
// product's raster code: each module becomes scale x scale pixels (or
// scale x height for a one-row symbol), inside a white quiet zone.
#pragma once

#include <cstdint>
#include <vector>

#include "symbol/symbol.hpp"

namespace markforge::testing {

struct TestImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

inline TestImage renderForTest(const symbol::Symbol& s, int scale = 4, int quietModules = 10, int linearHeight = 60) {
  const int rowPx = s.height == 1 ? linearHeight : scale;
  TestImage img;
  img.width = (s.width + 2 * quietModules) * scale;
  img.height = s.height * rowPx + 2 * quietModules * scale;
  img.pixels.assign(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height), 255);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      if (!s.dark(x, y)) continue;
      for (int py = 0; py < rowPx; ++py) {
        for (int px = 0; px < scale; ++px) {
          const int ix = (quietModules + x) * scale + px;
          const int iy = quietModules * scale + y * rowPx + py;
          img.pixels[static_cast<std::size_t>(iy) * static_cast<std::size_t>(img.width) +
                     static_cast<std::size_t>(ix)] = 0;
        }
      }
    }
  }
  return img;
}

}  // namespace markforge::testing
