// A constant table of short strings stored inline: the characters sit in the
// table itself instead of behind pointers, so a position-independent
// executable needs no relocation for it and the table stays in read-only
// data instead of a page the loader must write at every start.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace markforge::text {

// N strings of at most Width characters each.
template <std::size_t N, std::size_t Width>
class StringTable {
 public:
  // From exactly N string literals (checked while compiling).
  template <typename... Texts>
  requires(sizeof...(Texts) ==
           N) consteval StringTable(const Texts&... texts) {  // NOLINT: implicit, initialised like an array
    std::size_t i = 0;
    (put(i++, std::string_view(texts)), ...);
  }

  constexpr std::string_view operator[](std::size_t i) const { return {chars_[i].data(), lengths_[i]}; }
  static constexpr std::size_t size() { return N; }

 private:
  consteval void put(std::size_t i, std::string_view s) {
    if (s.size() > Width) throw "string longer than the table's width";  // not a constant: fails to compile
    for (std::size_t k = 0; k < s.size(); ++k) chars_[i][k] = s[k];
    lengths_[i] = static_cast<unsigned char>(s.size());
  }

  std::array<std::array<char, Width>, N> chars_{};
  std::array<unsigned char, N> lengths_{};
};

}  // namespace markforge::text
