// The encoded symbol every encoder returns: a module grid without quiet zone,
// its minimum corner at (0, 0), and the content text the symbol stands for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace markforge::symbol {

struct Symbol {
  int width = 0;   // modules across
  int height = 0;  // modules down; 1 for a linear symbol
  // Row-major, width * height entries: 1 = dark, 0 = light.
  std::vector<std::uint8_t> modules;
  std::string content;

  Symbol() = default;
  Symbol(int w, int h) : width(w), height(h), modules(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0) {}

  bool dark(int x, int y) const {
    return modules[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] != 0;
  }
  void set(int x, int y, bool isDark) {
    modules[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
        isDark ? 1 : 0;
  }
};

// A linear symbol built from alternating bar/space widths (bar first), one
// module row high.
Symbol fromWidths(const std::vector<int>& widths, std::string content);

}  // namespace markforge::symbol
