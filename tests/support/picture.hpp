// Test helper: a module grid as a small text picture, one line per row,
// '#' for dark and '.' for light, so grids compare readably.
#pragma once

#include <string>

#include "symbol/symbol.hpp"

namespace markforge::testing {

inline std::string picture(const symbol::Symbol& s) {
  std::string out;
  out.reserve(static_cast<std::size_t>(s.width + 1) * static_cast<std::size_t>(s.height));
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) out += s.dark(x, y) ? '#' : '.';
    out += '\n';
  }
  return out;
}

}  // namespace markforge::testing
