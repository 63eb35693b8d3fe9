/*
 * Expands alternating run lengths into a single row sized by their sum.
 */
#include "symbol/symbol.hpp"

#include <numeric>

namespace markforge::symbol {

Symbol fromWidths(const std::vector<int>& widths, std::string content) {
  const int total = std::accumulate(widths.begin(), widths.end(), 0);
  Symbol s(total, 1);
  int x = 0;
  bool bar = true;
  for (int w : widths) {
    // Widths 2, 1, 3 give 110111; a zero width still flips the colour.
    for (int i = 0; i < w; ++i) s.modules[static_cast<std::size_t>(x++)] = bar ? 1 : 0;
    bar = !bar;
  }
  s.content = std::move(content);
  return s;
}

}  // namespace markforge::symbol
