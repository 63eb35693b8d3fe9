// Aztec Code character modes and their code values, from the character set
// of ISO/IEC 24778 and the latch/shift rules of its high-level encodation.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace markforge::symbol::aztec {

enum Mode : std::uint8_t { Upper = 0, Lower = 1, Mixed = 2, Punct = 3, Digit = 4 };
inline constexpr int kModeCount = 5;

// Code width in bits of each mode (Digit is the only 4-bit mode).
inline constexpr std::array<int, kModeCount> kModeBits = {5, 5, 5, 5, 4};

// Control codes inside the modes.
inline constexpr int kPunctShift = 0;        // P/S in Upper, Lower, Mixed and Digit
inline constexpr int kBinaryShift = 31;      // B/S in Upper, Lower and Mixed
inline constexpr int kUpperShiftLower = 28;  // U/S in Lower
inline constexpr int kUpperShiftDigit = 15;  // U/S in Digit

// The value of each byte in each mode, or -1 when the mode lacks it.
// ISO/IEC 24778 character set.
struct CharTables {
  std::array<std::array<std::int8_t, 256>, kModeCount> code{};
};

consteval CharTables makeCharTables() {
  CharTables t;
  for (auto& m : t.code) m.fill(-1);
  auto& up = t.code[Upper];
  auto& lo = t.code[Lower];
  auto& mx = t.code[Mixed];
  auto& pu = t.code[Punct];
  auto& di = t.code[Digit];
  up[' '] = 1;
  lo[' '] = 1;
  mx[' '] = 1;
  di[' '] = 1;
  for (int i = 0; i < 26; ++i) {
    up['A' + i] = static_cast<std::int8_t>(2 + i);
    lo['a' + i] = static_cast<std::int8_t>(2 + i);
  }
  for (int i = 1; i <= 13; ++i) mx[i] = static_cast<std::int8_t>(1 + i);  // ^A .. ^M
  const char mixedRest[] = {27, 28, 29, 30, 31, '@', '\\', '^', '_', '`', '|', '~', 127};
  for (int i = 0; i < 13; ++i) mx[static_cast<unsigned char>(mixedRest[i])] = static_cast<std::int8_t>(15 + i);
  // Punct codes 2..5 are the pairs (see kPunctPairs); 0 is FLG(n), never made.
  pu['\r'] = 1;
  const char punct[] = "!\"#$%&'()*+,-./:;<=>?[]{}";
  for (int i = 0; punct[i] != 0; ++i) pu[static_cast<unsigned char>(punct[i])] = static_cast<std::int8_t>(6 + i);
  for (int i = 0; i < 10; ++i) di['0' + i] = static_cast<std::int8_t>(2 + i);
  di[','] = 12;
  di['.'] = 13;
  return t;
}

inline constexpr CharTables kChars = makeCharTables();

// The two-byte Punct codes: CR LF, ". ", ", ", ": " (codes 2 to 5).
// Returns the code for the pair (a, b), or -1.
constexpr int punctPair(unsigned char a, unsigned char b) {
  if (b == '\n') return a == '\r' ? 2 : -1;
  if (b != ' ') return -1;
  switch (a) {
    case '.': return 3;
    case ',': return 4;
    case ':': return 5;
    default: return -1;
  }
}

// The shortest latch sequence from one mode to another: up to three codes,
// each written in the width of the mode it is read in. Lower to Upper goes
// through Digit (D/L U/L, 9 bits), which beats M/L U/L (10 bits).
struct Latch {
  int bits = 0;   // total width
  int count = 0;  // number of codes
  std::array<std::uint8_t, 3> codes{};
  std::array<std::uint8_t, 3> widths{};
};

consteval std::array<std::array<Latch, kModeCount>, kModeCount> makeLatches() {
  // Single latch codes: L/L, M/L, D/L, U/L, P/L.
  constexpr int UL = 29, LL = 28, ML = 29, DL = 30, PL = 30;
  std::array<std::array<Latch, kModeCount>, kModeCount> t{};
  auto seq = [](std::initializer_list<std::pair<int, int>> codes) {
    Latch l;
    for (auto [code, width] : codes) {
      const auto k = static_cast<std::size_t>(l.count++);
      l.codes[k] = static_cast<std::uint8_t>(code);
      l.widths[k] = static_cast<std::uint8_t>(width);
      l.bits += width;
    }
    return l;
  };
  t[Upper][Lower] = seq({{LL, 5}});
  t[Upper][Mixed] = seq({{ML, 5}});
  t[Upper][Digit] = seq({{DL, 5}});
  t[Upper][Punct] = seq({{ML, 5}, {PL, 5}});
  t[Lower][Upper] = seq({{DL, 5}, {14, 4}});
  t[Lower][Mixed] = seq({{ML, 5}});
  t[Lower][Digit] = seq({{DL, 5}});
  t[Lower][Punct] = seq({{ML, 5}, {PL, 5}});
  t[Mixed][Upper] = seq({{UL, 5}});
  t[Mixed][Lower] = seq({{LL, 5}});
  t[Mixed][Punct] = seq({{PL, 5}});
  t[Mixed][Digit] = seq({{UL, 5}, {DL, 5}});
  t[Punct][Upper] = seq({{31, 5}});
  t[Punct][Lower] = seq({{31, 5}, {LL, 5}});
  t[Punct][Mixed] = seq({{31, 5}, {ML, 5}});
  t[Punct][Digit] = seq({{31, 5}, {DL, 5}});
  t[Digit][Upper] = seq({{14, 4}});
  t[Digit][Lower] = seq({{14, 4}, {LL, 5}});
  t[Digit][Mixed] = seq({{14, 4}, {ML, 5}});
  t[Digit][Punct] = seq({{14, 4}, {ML, 5}, {PL, 5}});
  return t;
}

inline constexpr auto kLatches = makeLatches();

}  // namespace markforge::symbol::aztec
