// Pieces the linear encoders share: a one-row symbol built bar by bar, the
// Code 39 / Code 93 character set, and the full-ASCII table both use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "symbol/symbol.hpp"
#include "text/string_table.hpp"

namespace markforge::symbol::linear {

// Builds the single module row of a linear symbol. The encoders know their
// width in advance, so the row is allocated once, light, and the bars are
// written into it (a row that turns out wider grows).
class Row {
 public:
  explicit Row(std::size_t modules) {
    symbol_.height = 1;
    symbol_.modules.assign(modules, 0);
  }

  void run(int width, bool dark) {
    const auto n = static_cast<std::size_t>(width);
    if (at_ + n > symbol_.modules.size()) symbol_.modules.resize(at_ + n, 0);
    if (dark) std::memset(symbol_.modules.data() + at_, 1, n);
    at_ += n;
  }
  void bar(int width) { run(width, true); }
  void space(int width) { run(width, false); }

  // Element widths alternating bar, space, bar, ... starting with a bar.
  void elements(std::string_view widths) {
    bool dark = true;
    for (char w : widths) {
      run(w - '0', dark);
      dark = !dark;
    }
  }

  // Elements alternating bar, space, bar, ... starting with a bar, written as
  // N (narrow, one module) and W (wide, `wide` modules).
  void narrowWide(std::string_view pattern, int wide) {
    bool dark = true;
    for (char e : pattern) {
      run(e == 'W' ? wide : 1, dark);
      dark = !dark;
    }
  }

  // The low `count` bits of `pattern`, most significant first, 1 = dark.
  void bits(unsigned pattern, int count) {
    const auto n = static_cast<std::size_t>(count);
    if (at_ + n > symbol_.modules.size()) symbol_.modules.resize(at_ + n, 0);
    for (int i = count - 1; i >= 0; --i) symbol_.modules[at_++] = static_cast<std::uint8_t>((pattern >> i) & 1U);
  }

  Symbol finish(std::string content) && {
    symbol_.modules.resize(at_);
    symbol_.width = static_cast<int>(at_);
    symbol_.content = std::move(content);
    return std::move(symbol_);
  }

 private:
  Symbol symbol_;
  std::size_t at_ = 0;  // the modules written so far
};

// The 43 characters of Code 39 (ISO/IEC 16388, Table 1) in value order;
// Code 93 (ANSI/AIM BC5, Table 2) uses the same characters as values 0..42.
inline constexpr std::string_view kCode39Charset = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";

// Value of an ASCII byte in kCode39Charset, or -1.
inline constexpr std::array<std::int8_t, 128> kCode39Values = [] {
  std::array<std::int8_t, 128> t{};
  t.fill(-1);
  for (std::size_t i = 0; i < kCode39Charset.size(); ++i)
    t[static_cast<unsigned char>(kCode39Charset[i])] = static_cast<std::int8_t>(i);
  return t;
}();

inline int code39Value(unsigned char c) { return c < 128 ? kCode39Values[c] : -1; }

// Full-ASCII table, ISO/IEC 16388 Annex (Code 39 full ASCII) and ANSI/AIM
// BC5 (Code 93 full ASCII, the same pairs with the shift characters ($), (%),
// (/), (+) in place of '$', '%', '/', '+'). Index: ASCII code; entry: the
// character itself or a prefix and a capital letter.
inline constexpr text::StringTable<128, 2> kFullAscii = {
    "%U", "$A", "$B", "$C", "$D", "$E", "$F", "$G", "$H", "$I", "$J", "$K", "$L", "$M", "$N", "$O",  // 0..15
    "$P", "$Q", "$R", "$S", "$T", "$U", "$V", "$W", "$X", "$Y", "$Z", "%A", "%B", "%C", "%D", "%E",  // 16..31
    " ",  "/A", "/B", "/C", "/D", "/E", "/F", "/G", "/H", "/I", "/J", "/K", "/L", "-",  ".",  "/O",  // 32..47
    "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "/Z", "%F", "%G", "%H", "%I", "%J",  // 48..63
    "%V", "A",  "B",  "C",  "D",  "E",  "F",  "G",  "H",  "I",  "J",  "K",  "L",  "M",  "N",  "O",   // 64..79
    "P",  "Q",  "R",  "S",  "T",  "U",  "V",  "W",  "X",  "Y",  "Z",  "%K", "%L", "%M", "%N", "%O",  // 80..95
    "%W", "+A", "+B", "+C", "+D", "+E", "+F", "+G", "+H", "+I", "+J", "+K", "+L", "+M", "+N", "+O",  // 96..111
    "+P", "+Q", "+R", "+S", "+T", "+U", "+V", "+W", "+X", "+Y", "+Z", "%P", "%Q", "%R", "%S", "%T",  // 112..127
};

}  // namespace markforge::symbol::linear
