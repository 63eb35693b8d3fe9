/*
 * Turns text into data codewords in steps that build on each other: the bytes are encoded, the
 * resulting count selects a size, and the vector is then filled up to that size's capacity.
 */
#include "symbol/datamatrix/codewords.hpp"

#include "symbol/datamatrix/tables.hpp"

namespace markforge::symbol::datamatrix {

namespace {

constexpr std::uint8_t kDigitPairBase = 130;
constexpr std::uint8_t kUpperShift = 235;
constexpr std::uint8_t kPad = 129;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<std::uint8_t> asciiCodewords(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (i + 1 < text.size() && isDigit(text[i]) && isDigit(text[i + 1])) {
      // The pair uses up both characters, hence the extra step of i; "42" gives 130 + 42 = 172.
      out.push_back(static_cast<std::uint8_t>(kDigitPairBase + (byte - '0') * 10 + (text[i + 1] - '0')));
      ++i;
    } else if (byte >= 128) {
      out.push_back(kUpperShift);
      out.push_back(static_cast<std::uint8_t>(byte - 127));
    } else {
      out.push_back(static_cast<std::uint8_t>(byte + 1));
    }
  }
  return out;
}

int chooseSize(std::size_t count) {
  for (std::size_t i = 0; i < kSizes.size(); ++i) {
    if (count <= kSizes[i].data) return static_cast<int>(i);
  }
  return -1;
}

std::uint8_t randomisedPad(std::size_t position) {
  const unsigned pseudoRandom = static_cast<unsigned>((149 * position) % 253) + 1;
  const unsigned value = kPad + pseudoRandom;
  // Wraps into 1..254: position 2 gives 129 + 46 = 175, position 3 gives 129 + 195 = 324, stored
  // as 70.
  return static_cast<std::uint8_t>(value <= 254 ? value : value - 254);
}

// Each pad's position is the current size plus one, so it depends on the codewords already
// present.
void pad(std::vector<std::uint8_t>& codewords, std::size_t capacity) {
  if (codewords.size() >= capacity) return;
  codewords.reserve(capacity);
  codewords.push_back(kPad);
  while (codewords.size() < capacity) codewords.push_back(randomisedPad(codewords.size() + 1));
}

}  // namespace markforge::symbol::datamatrix
