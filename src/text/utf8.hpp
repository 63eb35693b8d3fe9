// Stepping through UTF-8 text one code point at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace markforge::text {

// One step: the code point at the front of a text and the bytes it takes.
// When the first byte does not begin a well-formed sequence (a stray
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF, a
// byte that never occurs, or a sequence cut short), the step is that one
// byte alone, not valid; each caller decides what such a byte becomes.
struct Utf8Step {
  char32_t codePoint;  // 0 when not valid
  std::size_t length;  // 1 to 4; 1 when not valid
  bool valid;
};

// Well-formed sequences as Unicode, Table 3-7 lists them (RFC 3629, 4).
// `s` must not be empty.
Utf8Step nextUtf8(std::string_view s);

}  // namespace markforge::text
