#include "symbol/codabar.hpp"

#include <array>
#include <string>

#include "symbol/linear_common.hpp"
#include "symbol/linear_patterns.hpp"

namespace markforge::symbol::codabar {
namespace {

constexpr std::size_t kFirstStartStop = 16;
constexpr int kWide = 2;

std::size_t indexOf(char c) { return kCharacters.find(c); }

bool isStartStop(char c) { return c >= 'A' && c <= 'D'; }

int modules(std::size_t index) {
  int n = 0;
  for (char e : kPatterns[index]) n += e == 'W' ? kWide : 1;
  return n;
}

}  // namespace

Result<Symbol> encode(std::string_view text) {
  bool valid = text.size() >= 2 && isStartStop(text.front()) && isStartStop(text.back());
  for (std::size_t i = 1; valid && i + 1 < text.size(); ++i) {
    const std::size_t index = indexOf(text[i]);
    valid = index != std::string_view::npos && index < kFirstStartStop;
  }
  if (!valid) return Error("can not encode \"" + std::string(text) + "\"");

  std::size_t width = text.size() - 1;  // the narrow spaces between characters
  for (char c : text) width += static_cast<std::size_t>(modules(indexOf(c)));
  linear::Row row(width);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) row.space(1);
    row.narrowWide(kPatterns[indexOf(text[i])], kWide);
  }
  return std::move(row).finish(std::string(text));
}

}  // namespace markforge::symbol::codabar
