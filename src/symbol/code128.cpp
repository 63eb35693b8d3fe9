#include "symbol/code128.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "symbol/linear_common.hpp"
#include "symbol/linear_patterns.hpp"
#include "text/utf8.hpp"

namespace markforge::symbol::code128 {
namespace {

constexpr int kStartA = 103, kStartB = 104, kStartC = 105, kStopValue = 106;
constexpr int kCodeA = 101, kCodeB = 100, kCodeC = 99;
constexpr int kFnc1Value = 102, kFnc2Value = 97, kFnc3Value = 96;
constexpr int kFnc4InA = 101, kFnc4InB = 100;

// Input characters are kept as their code points: ASCII, or the FNC code points.
constexpr std::uint8_t kFnc1 = 0xF1, kFnc2 = 0xF2, kFnc3 = 0xF3, kFnc4 = 0xF4;
constexpr std::size_t kMaxChars = 80;
// Start, at most a set change and a value per character, check, stop.
constexpr std::size_t kMaxValues = 2 * kMaxChars + 3;

enum class Set { None, A, B, C };

bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool inSetA(std::uint8_t c) { return c < 96 || c >= kFnc1; }
bool inSetB(std::uint8_t c) { return (c >= 32 && c < 128) || c >= kFnc1; }

struct Input {
  std::array<std::uint8_t, kMaxChars> chars{};
  std::size_t size = 0;
};

struct Values {
  std::array<std::uint8_t, kMaxValues> v{};
  std::size_t size = 0;
  void push(int value) { v[size++] = static_cast<std::uint8_t>(value); }
};

Result<Input> readInput(std::string_view text) {
  std::size_t count = 0;
  bool encodable = true;
  Input in;
  for (std::string_view rest = text; !rest.empty();) {
    const text::Utf8Step cp = text::nextUtf8(rest);
    rest.remove_prefix(cp.length);
    const bool fnc = cp.codePoint >= kFnc1 && cp.codePoint <= kFnc4;
    if (!cp.valid || (cp.codePoint >= 128 && !fnc)) encodable = false;
    if (count < kMaxChars) in.chars[count] = static_cast<std::uint8_t>(cp.valid ? cp.codePoint : 0xFF);
    ++count;
  }
  if (count < 1 || count > kMaxChars) {
    return Error("content length should be between 1 and 80 runes but got " + std::to_string(count));
  }
  if (!encodable) return Error("\"" + std::string(text) + "\" could not be encoded");
  in.size = count;
  return in;
}

// Whether the digit set serves the characters from `i`: four digits ahead,
// or two when the digit set is already in force. An FNC1 at an even offset
// sits between digit pairs, so it does not break the run but lengthens it.
bool digitRunAhead(const Input& in, std::size_t i, Set current) {
  std::size_t required = current == Set::C ? 2 : 4;
  for (std::size_t j = 0; j < required; ++j) {
    if (i + j >= in.size) return false;
    const std::uint8_t c = in.chars[i + j];
    if (j % 2 == 0 && c == kFnc1) {
      ++required;
      continue;
    }
    if (!isDigit(c)) return false;
  }
  return true;
}

// At the start, set A pays off when the first character outside the range
// A and B share (32..95) is a control character.
Set firstSetAhead(const Input& in, std::size_t i) {
  for (; i < in.size; ++i) {
    const std::uint8_t c = in.chars[i];
    if (c >= kFnc1 || (c >= 32 && c < 96)) continue;
    return c < 32 ? Set::A : Set::B;
  }
  return Set::B;
}

Set chooseSet(const Input& in, std::size_t i, Set current) {
  const std::uint8_t c = in.chars[i];
  if (digitRunAhead(in, i, current)) return Set::C;
  if ((current == Set::A && inSetA(c)) || !inSetB(c)) return Set::A;
  if (current == Set::None) return firstSetAhead(in, i);
  return Set::B;
}

int valueIn(Set set, std::uint8_t c) {
  switch (c) {
    case kFnc1: return kFnc1Value;
    case kFnc2: return kFnc2Value;
    case kFnc3: return kFnc3Value;
    case kFnc4: return set == Set::A ? kFnc4InA : kFnc4InB;
    default: break;
  }
  if (set == Set::A && c < 32) return c + 64;
  return c - 32;
}

Result<Values> computeValues(std::string_view text) {
  auto input = readInput(text);
  if (!input) return input.error();
  const Input& in = *input;

  Values out;
  Set current = Set::None;
  for (std::size_t i = 0; i < in.size;) {
    const Set next = chooseSet(in, i, current);
    if (next != current) {
      if (current == Set::None) {
        out.push(next == Set::A ? kStartA : next == Set::B ? kStartB : kStartC);
      } else {
        out.push(next == Set::A ? kCodeA : next == Set::B ? kCodeB : kCodeC);
      }
      current = next;
    }
    if (current == Set::C) {
      if (in.chars[i] == kFnc1) {
        out.push(kFnc1Value);
        ++i;
      } else {
        out.push((in.chars[i] - '0') * 10 + (in.chars[i + 1] - '0'));
        i += 2;
      }
    } else {
      out.push(valueIn(current, in.chars[i]));
      ++i;
    }
  }

  unsigned sum = out.v[0];
  for (std::size_t k = 1; k < out.size; ++k) sum += static_cast<unsigned>(k) * out.v[k];
  out.push(static_cast<int>(sum % 103));
  out.push(kStopValue);
  return out;
}

}  // namespace

Result<std::vector<int>> symbolValues(std::string_view text) {
  auto values = computeValues(text);
  if (!values) return values.error();
  return std::vector<int>(values->v.begin(), values->v.begin() + static_cast<std::ptrdiff_t>(values->size));
}

Result<Symbol> encode(std::string_view text) {
  auto values = computeValues(text);
  if (!values) return values.error();
  const std::size_t characters = values->size - 1;  // all but the stop
  linear::Row row(11 * characters + 13);
  for (std::size_t k = 0; k < characters; ++k) row.elements(kPatterns[values->v[k]]);
  row.elements(kStop);
  return std::move(row).finish(std::string(text));
}

}  // namespace markforge::symbol::code128
