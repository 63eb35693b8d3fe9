#include "symbol/aztec/aztec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/decode.hpp"
#include "support/render.hpp"
#include "symbol/aztec/error_correction.hpp"
#include "symbol/aztec/high_level.hpp"
#include "symbol/aztec/symbol_choice.hpp"
#include "symbol/reed_solomon.hpp"

namespace aztec = markforge::symbol::aztec;
using markforge::symbol::Symbol;

namespace {

constexpr const char* kTooLarge = "Data too large for an aztec code";

std::string bitString(const aztec::BitBuffer& bits) {
  std::string s;
  for (std::size_t i = 0; i < bits.size(); ++i) s += bits.bit(i) ? '1' : '0';
  return s;
}

// Encodes `text`, checks the content, and reads the symbol back with the
// independent decoder; returns the symbol for further checks.
Symbol expectRoundTrip(const std::string& text, int minEccPercent = 33, int layers = 0) {
  auto sym = aztec::encode(text, minEccPercent, layers);
  if (!sym.ok()) {
    ADD_FAILURE() << "encode failed: " << sym.error().message() << " (" << text.size() << " bytes)";
    return {};
  }
  EXPECT_EQ(sym->content, text);
  EXPECT_EQ(sym->width, sym->height);
  const auto img = markforge::testing::renderForTest(*sym, sym->width > 60 ? 2 : 3, 4);
  const auto got =
      markforge::testing::decodeGray(img.pixels.data(), img.width, img.height, ZXing::BarcodeFormat::Aztec);
  EXPECT_TRUE(got.ok) << "not decoded: " << text.size() << " bytes, " << sym->width << " modules";
  EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), text) << sym->width << " modules";
  return std::move(sym).value();
}

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// The longest prefix length of make(n) that still encodes, by bisection.
std::size_t longestThatFits(const std::function<std::string(std::size_t)>& make, int minEccPercent = 33,
                            int layers = 0) {
  std::size_t lo = 0, hi = 8000;
  while (lo + 1 < hi) {
    const std::size_t mid = (lo + hi) / 2;
    (aztec::encode(make(mid), minEccPercent, layers).ok() ? lo : hi) = mid;
  }
  return lo;
}

// Full-range symbols have a 13x13 finder: a dark ring at distance 6 from
// the centre inside a light one at 5; in a compact symbol distance 5 is the
// mode message ring, which always holds the dark orientation marks.
bool isFullRange(const Symbol& s) {
  const int c = s.width / 2;
  for (int y = c - 6; y <= c + 6; ++y) {
    for (int x = c - 6; x <= c + 6; ++x) {
      const int d = std::max(std::abs(x - c), std::abs(y - c));
      if ((d == 6 && !s.dark(x, y)) || (d == 5 && s.dark(x, y))) return false;
    }
  }
  return true;
}

int expectedEdge(bool compact, int layers) {
  if (compact) return 11 + 4 * layers;
  const int b = 14 + 4 * layers;
  return b + 1 + 2 * ((b / 2 - 1) / 15);
}

}  // namespace

TEST(AztecRoundTrip, EveryCharacterClass) {
  const std::vector<std::string> texts = {
      "A",
      "HELLO WORLD",
      "hello world",
      "Hello, World. 12345",
      std::string("\x01\x02\x07\x1b\x1f@\\^_`|~\x7f", 13),  // mixed
      "!\"#$%&'()*+,-./:;<=>?[]{}",                         // punctuation
      "line\r\nnext. a, b: c\r",                            // the punctuation pairs
      "0123456789 3.14,2.71",                               // digits with space, point, comma
      std::string("\0", 1),                                 // NUL, only by binary shift
      std::string("A\0B\0\0C", 6),
      "\x80\x81\xfe\xff",                       // high bytes
      "caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac",  // UTF-8
      "Mixed: abcDEF123 @home\t~tilde\r\n. end.",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    expectRoundTrip(text);
  }
  // Every byte value once, in order and reversed.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  expectRoundTrip(all);
  expectRoundTrip(std::string(all.rbegin(), all.rend()));
}

TEST(AztecRoundTrip, RandomByteStrings) {
  const std::size_t lengths[] = {1, 2, 5, 17, 40, 90, 200, 450, 900, 1500};
  unsigned seed = 1;
  for (std::size_t n : lengths) expectRoundTrip(randomBytes(n, seed++));
  // Random text over a small alphabet that makes the modes change often.
  std::mt19937 rng(99);
  const std::string alphabet = "aB3 ,.:\r\n@!\x80";
  for (std::size_t n : {30u, 300u, 1200u}) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    expectRoundTrip(s);
  }
}

TEST(AztecRoundTrip, LongBinaryRunsAndTheirSplits) {
  // Runs of 31, 32, 62, 63 and far more bytes exercise both length forms.
  for (std::size_t n : {31u, 32u, 62u, 63u, 700u, 1800u}) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(0x80 + i % 128);
    expectRoundTrip("ab" + s + "CD");
  }
}

TEST(AztecLimits, LargestTextFor32LayersAndOneByteMore) {
  const std::vector<std::pair<const char*, std::function<std::string(std::size_t)>>> kinds = {
      {"digits", [](std::size_t n) { return std::string(n, '7'); }},
      {"lower",
       [](std::size_t n) {
         std::string s(n, 'a');
         for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
         return s;
       }},
      {"bytes", [](std::size_t n) { return randomBytes(n, 2024); }},
      {"pairs",
       [](std::size_t n) {
         std::string s;
         while (s.size() < n) s += ". ";
         s.resize(n);
         return s;
       }},
  };
  for (const auto& [name, make] : kinds) {
    SCOPED_TRACE(name);
    const std::size_t n = longestThatFits(make);
    const Symbol sym = expectRoundTrip(make(n));
    EXPECT_EQ(sym.width, 151);
    const auto over = aztec::encode(make(n + 1), 33, 0);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message(), kTooLarge);
  }
  // Digits cost 4 bits each: 3748 is the most the largest symbol holds.
  EXPECT_TRUE(aztec::encode(std::string(3748, '1'), 33, 0).ok());
  EXPECT_EQ(aztec::encode(std::string(3749, '1'), 33, 0).error().message(), kTooLarge);
  // Far too long is refused without a search over the whole text.
  EXPECT_EQ(aztec::encode(std::string(1'000'000, 'x'), 33, 0).error().message(), kTooLarge);
}

TEST(AztecSize, GrowingTextsStepThroughEverySymbolInOrder) {
  std::vector<int> expected = {15, 19, 23, 27};
  for (int layers = 4; layers <= 32; ++layers) expected.push_back(expectedEdge(false, layers));
  EXPECT_EQ(expected[4], 31);
  EXPECT_EQ(expected.back(), 151);

  const std::string pattern = "Aztec 2024, x@y.\r\n";
  std::string text;
  std::vector<int> seen;
  for (;;) {
    text += pattern[text.size() % pattern.size()];
    text += pattern[text.size() % pattern.size()];
    auto sym = aztec::encode(text, 33, 0);
    if (!sym.ok()) {
      EXPECT_EQ(sym.error().message(), kTooLarge);
      break;
    }
    if (!seen.empty() && sym->width == seen.back()) continue;
    ASSERT_TRUE(seen.empty() || sym->width > seen.back()) << "a longer text got a smaller symbol";
    seen.push_back(sym->width);
    SCOPED_TRACE(sym->width);
    EXPECT_EQ(isFullRange(*sym), sym->width >= 31);
    expectRoundTrip(text);
  }
  EXPECT_EQ(seen, expected);
}

TEST(AztecSize, ShortTextsAreCompact) {
  for (const char* text : {"A", "a", "1", "\x80"}) {
    const Symbol sym = expectRoundTrip(text);
    EXPECT_EQ(sym.width, 15) << text;
    EXPECT_FALSE(isFullRange(sym));
  }
}

TEST(AztecSize, ReferenceGridAlternatesAlongEveryLine) {
  const Symbol sym = expectRoundTrip(std::string(3748, '9'));
  ASSERT_EQ(sym.width, 151);
  const int c = sym.width / 2;
  for (int off = -64; off <= 64; off += 16) {
    for (int k = 0; k < sym.width; ++k) {
      const bool dark = (k - c) % 2 == 0;
      EXPECT_EQ(sym.dark(c + off, k), dark) << "column " << c + off << ", row " << k;
      EXPECT_EQ(sym.dark(k, c + off), dark) << "row " << c + off << ", column " << k;
    }
  }
}

TEST(AztecSize, EveryLayerCountFilledWithoutSpareErrorCorrection) {
  // With no error-correction percentage the layers hold data and one or two
  // check codewords only, so a single misplaced module shows as a failed read.
  for (int layers = 1; layers <= 32; ++layers) {
    SCOPED_TRACE(layers);
    auto digits = [](std::size_t n) { return std::string(n, '4'); };
    const std::size_t n = longestThatFits(digits, 0, layers);
    ASSERT_GT(n, 0u);
    const Symbol sym = expectRoundTrip(digits(n), 0, layers);
    EXPECT_EQ(sym.width, expectedEdge(layers < 4, layers));
  }
}

TEST(AztecSize, FixedLayerCount) {
  EXPECT_EQ(expectRoundTrip("A", 33, 1).width, 15);
  EXPECT_EQ(expectRoundTrip("A", 33, 4).width, 27);  // compact where the count exists
  EXPECT_EQ(expectRoundTrip("A", 33, 5).width, 37);
  EXPECT_EQ(expectRoundTrip("A", 33, 32).width, 151);
  EXPECT_EQ(aztec::encode(std::string(100, 'A'), 33, 1).error().message(), kTooLarge);
  for (int bad : {-1, 33}) {
    const auto r = aztec::encode("A", 33, bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid aztec layer count " + std::to_string(bad));
  }
  EXPECT_EQ(aztec::encode("A", 101, 0).error().message(), "invalid aztec error correction percentage 101");
}

TEST(AztecHighLevel, HandComputedEncodations) {
  struct Case {
    std::string text;
    std::string bits;
    aztec::Mode finalMode;
  };
  using enum aztec::Mode;
  const Case cases[] = {
      {"A", "00010", Upper},
      {"a",
       "11100"
       "00010",
       Lower},  // L/L a
      {"12",
       "11110"
       "0011"
       "0100",
       Digit},  // D/L 1 2
      {"1.5",
       "11110"
       "0011"
       "1101"
       "0111",
       Digit},  // the point is a digit-mode character
      {"\r\n",
       "00000"
       "00010",
       Upper},  // P/S CR LF as one code
      {". ",
       "00000"
       "00011",
       Upper},  // P/S ". "
      {"A: ",
       "00010"
       "00000"
       "00101",
       Upper},  // A P/S ": "
      {"a@b",
       "11100"
       "00010"
       "11101"
       "10100"
       "11100"
       "00011",
       Lower},  // L/L a M/L @ L/L b
      {"aB",
       "11100"
       "00010"
       "11100"
       "00011",
       Lower},  // L/L a U/S B
      {std::string("\0", 1),
       "11111"
       "00001"
       "00000000",
       Upper},  // B/S 1 NUL
      {"", "", Upper},
  };
  for (const auto& c : cases) {
    const auto got = aztec::encodeHighLevel(c.text);
    EXPECT_EQ(bitString(got.bits), c.bits) << c.text;
    EXPECT_EQ(got.finalMode, c.finalMode) << c.text;
  }
}

TEST(AztecHighLevel, ChoosesTheCheaperOfShiftAndLatch) {
  struct Case {
    std::string text;
    std::size_t bits;
  };
  const Case cases[] = {
      // Six capitals after lower case: D/L U/L (9) then 5 each beats U/S (10 each).
      {"abcABCDEF", 5 + 15 + 9 + 30},
      // One capital: U/S beats latching there and back.
      {"abcDef", 5 + 15 + 10 + 10},
      // Digits inside capitals: D/L, digits, U/L rather than a binary shift.
      {"A1234567B", 5 + 5 + 28 + 4 + 5},
      // Punctuation in a run: M/L P/L and 5 bits each beats P/S each time.
      {"A!!!!", 5 + 10 + 20},
      {"A!!", 5 + 20},
  };
  for (const auto& c : cases) EXPECT_EQ(aztec::encodeHighLevel(c.text).bits.size(), c.bits) << c.text;
}

// The fewest bits for `text` by a plain search over positions and latched
// modes, with only the single latch codes of the standard (multi-step
// latches come out of the search) and every binary run length tried
// explicitly: quadratic, but independent of the encoder's windows.
std::size_t shortestBySearch(const std::string& text) {
  using enum aztec::Mode;
  const auto& code = aztec::kChars.code;
  constexpr int kWidth[] = {5, 5, 5, 5, 4};
  struct Edge {
    aztec::Mode from, to;
    int bits;
  };
  const Edge latches[] = {{Upper, Lower, 5}, {Upper, Mixed, 5}, {Upper, Digit, 5}, {Lower, Mixed, 5},
                          {Lower, Digit, 5}, {Mixed, Upper, 5}, {Mixed, Lower, 5}, {Mixed, Punct, 5},
                          {Punct, Upper, 5}, {Digit, Upper, 4}};
  const std::size_t n = text.size();
  constexpr int kFar = 1 << 28;
  std::vector<std::array<int, 5>> cost(n + 1, {kFar, kFar, kFar, kFar, kFar});
  cost[0][Upper] = 0;
  auto relax = [&](std::size_t i, int m, int c) {
    cost[i][static_cast<std::size_t>(m)] = std::min(cost[i][static_cast<std::size_t>(m)], c);
  };
  for (std::size_t i = 0; i <= n; ++i) {
    for (int round = 0; round < 4; ++round) {
      for (const auto& e : latches) relax(i, e.to, cost[i][e.from] + e.bits);
    }
    if (i == n) break;
    const auto c = static_cast<unsigned char>(text[i]);
    for (int m = 0; m < 5; ++m) {
      const int here = cost[i][static_cast<std::size_t>(m)];
      const int w = kWidth[m];
      if (code[static_cast<std::size_t>(m)][c] >= 0) relax(i + 1, m, here + w);
      if ((m == Lower || m == Digit) && code[Upper][c] >= 0) relax(i + 1, m, here + w + 5);
      if (m != Punct && code[Punct][c] >= 0) relax(i + 1, m, here + w + 5);
      if (i + 1 < n && aztec::punctPair(c, static_cast<unsigned char>(text[i + 1])) >= 0) {
        relax(i + 2, m, here + (m == Punct ? 5 : w + 5));
      }
      if (m == Upper || m == Lower || m == Mixed) {
        for (std::size_t k = 1; k <= std::min<std::size_t>(2078, n - i); ++k) {
          relax(i + k, m, here + (k <= 31 ? 10 : 21) + 8 * static_cast<int>(k));
        }
      }
    }
  }
  return static_cast<std::size_t>(*std::min_element(cost[n].begin(), cost[n].end()));
}

TEST(AztecHighLevel, AsShortAsAnExhaustiveSearch) {
  std::mt19937 rng(4242);
  const std::string alphabets[] = {
      "aB3 ,.:\r\n@!\x80",  // everything at once
      "aA",                 // shift or latch
      "1.,a ",              // digit mode and its punctuation
      "\x80\x81"
      "a1",  // binary runs between characters
      "@A\x01"
      "b",  // Mixed between Upper and Lower
      "\x90\x90\x90\x90\x90\x90\x90\x90"
      "a",  // long binary runs
  };
  for (const auto& alphabet : alphabets) {
    for (int trial = 0; trial < 60; ++trial) {
      std::string s(1 + rng() % 90, ' ');
      for (auto& c : s) c = alphabet[rng() % alphabet.size()];
      ASSERT_EQ(aztec::encodeHighLevel(s).bits.size(), shortestBySearch(s)) << testing::PrintToString(s);
    }
  }
}

TEST(AztecHighLevel, AsShortAsAnExhaustiveSearchPastTheLongRunWindow) {
  // Texts longer than the window of long binary runs (2047 starts), so that
  // it fills and slides: binary stretches among characters of every mode.
  std::mt19937 rng(24778);
  const std::string alphabet =
      "\x80\x81\x90\x90\x90\x90\x90\x90\x90\x90"
      "aB3 ,.:@";
  for (std::size_t length : {2100, 2500, 4300}) {
    std::string s(length, ' ');
    for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    ASSERT_EQ(aztec::encodeHighLevel(s).bits.size(), shortestBySearch(s)) << length << " bytes";
  }
}

TEST(AztecHighLevel, BinaryRunLengths) {
  // 1..31 bytes: B/S and a 5-bit length; 32..62 bytes are cheaper as two
  // short runs (20 bits) than one long (21); from 63 the long form wins;
  // past 2078 bytes a second run follows.
  struct Case {
    std::size_t bytes;
    std::size_t overhead;
  };
  const Case cases[] = {{1, 10}, {31, 10}, {32, 20}, {62, 20}, {63, 21}, {2078, 21}, {2079, 31}};
  for (const auto& c : cases) {
    const std::string run(c.bytes, '\xAA');
    EXPECT_EQ(aztec::encodeHighLevel(run).bits.size(), 8 * c.bytes + c.overhead) << c.bytes;
  }
  const std::string head = bitString(aztec::encodeHighLevel(std::string(100, '\xAA')).bits).substr(0, 21);
  EXPECT_EQ(head,
            "11111"
            "00000"
            "00001000101");  // B/S, 0, 100 - 31
}

TEST(AztecStuffing, CodewordsOfEqualLeadingBitsGetTheComplement) {
  using enum aztec::Mode;
  struct Case {
    std::string bits;
    int wordBits;
    aztec::Mode finalMode;
    std::vector<std::uint16_t> words;
  };
  const Case cases[] = {
      {"101010", 6, Upper, {0b101010}},
      {"000000", 6, Upper, {0b000001, 0b011111}},  // stuffed 1, then the last zero padded with ones
      {"111111", 6, Upper, {0b111110, 0b111110}},  // the one left over pads to all ones: last bit 0
      {"11111", 6, Upper, {0b111110}},
      {"0000", 6, Upper, {0b000011}},
      {"1010101", 6, Upper, {0b101010, 0b111110}},
      {"0000000111111110", 8, Upper, {0b00000001, 0b11111110, 0b10111111}},
      {"", 6, Upper, {0b111110}},  // an empty text still gets one data codeword
      // Ten or more pad ones after a character mode start with code 30
      // instead; after Digit or Punct, and when fewer, they stay ones.
      {"0", 12, Upper, {0b0'11110'111111}},
      {"1", 12, Mixed, {0b1'11110'111111}},
      {"10", 12, Lower, {0b10'11110'11111}},
      {"0", 12, Digit, {0b011111111111}},
      {"1", 12, Punct, {0b111111111110}},
      {"010", 12, Upper, {0b010111111111}},
      {"0", 10, Upper, {0b0111111111}},
  };
  for (const auto& c : cases) {
    aztec::BitBuffer bits;
    for (char b : c.bits) bits.append(b == '1' ? 1 : 0, 1);
    std::vector<std::uint16_t> words;
    aztec::stuffBits(bits, c.wordBits, c.finalMode, words);
    EXPECT_EQ(words, c.words) << c.bits << " in " << c.wordBits << "-bit codewords";
  }
}

TEST(AztecStuffing, EveryPadLengthReadsBackExactly) {
  // Texts ending in Upper mode whose last 12-bit codeword holds every
  // possible number of pad bits.
  for (std::size_t n = 2000; n < 2012; ++n) expectRoundTrip(std::string(n, 'A'));
}

TEST(AztecChoice, BudgetCapacityRemainderAndCompactLimit) {
  // Alternating bits are never stuffed, so n bits make n / wordBits codewords.
  auto alternating = [](int n) {
    aztec::Encodation e;
    for (int i = 0; i < n; ++i) e.bits.append(i % 2 == 0 ? 1 : 0, 1);
    return e;
  };
  struct Case {
    int bits;
    int percent;
    bool compact;
    int layers;
    int dataWords;
  };
  const Case cases[] = {
      {66, 33, true, 1, 11},   // 66 + 21 + 11 = 98 of 102 usable bits
      {72, 33, true, 2, 12},   // 72 + 23 + 11 = 106 does not fit compact 1
      {90, 2, true, 1, 15},    // 90 + 1 + 11 = 102: exactly the usable bits
      {90, 3, true, 2, 15},    // 103 bits: more than 104 - 104 mod 6
      {512, 0, true, 4, 64},   // 64 data codewords still compact
      {520, 0, false, 4, 65},  // 65 go to full-range, though compact 4 has room
  };
  for (const auto& c : cases) {
    std::vector<std::uint16_t> words;
    const auto spec = aztec::chooseSymbol(alternating(c.bits), c.percent, 0, words);
    ASSERT_TRUE(spec.ok()) << c.bits;
    EXPECT_EQ(spec->compact, c.compact) << c.bits << " bits at " << c.percent << "%";
    EXPECT_EQ(spec->layers, c.layers) << c.bits << " bits at " << c.percent << "%";
    EXPECT_EQ(spec->dataWords, c.dataWords) << c.bits;
    EXPECT_EQ(spec->totalWords, aztec::layerCapacity(c.compact, c.layers) / spec->wordBits);
  }
}

TEST(AztecModeMessage, FieldsAndCheckNibbles) {
  const markforge::symbol::rs::Field& gf16 = markforge::symbol::rs::aztecField(4);
  struct Case {
    aztec::SymbolSpec spec;
    unsigned fields;  // layers-1, data codewords-1
  };
  const Case cases[] = {
      {{true, 1, 6, 17, 1}, 0x00},
      {{true, 4, 8, 76, 64}, (3u << 6) | 63},
      {{false, 4, 8, 88, 65}, (3u << 11) | 64},
      {{false, 32, 12, 1664, 1100}, (31u << 11) | 1099},
  };
  for (const auto& c : cases) {
    const int n = aztec::modeMessageBits(c.spec.compact) / 4;
    const int dataNibbles = c.spec.compact ? 2 : 4;
    const std::uint64_t message = aztec::modeMessage(c.spec);
    std::vector<std::uint16_t> nibbles;
    for (int i = n - 1; i >= 0; --i) nibbles.push_back(static_cast<std::uint16_t>((message >> (4 * i)) & 0xF));
    EXPECT_EQ(message >> (4 * (n - dataNibbles)), c.fields);
    // The whole message is a codeword: zero at alpha^1 .. alpha^(check nibbles).
    for (int r = 1; r <= n - dataNibbles; ++r) {
      std::uint16_t acc = 0;
      for (auto v : nibbles) acc = gf16.add(gf16.mul(acc, gf16.exp(static_cast<unsigned>(r))), v);
      EXPECT_EQ(acc, 0) << "syndrome " << r;
    }
  }
}

TEST(AztecConcurrency, FourThreadsGetTheSameSymbols) {
  const std::vector<std::string> texts = {"A", "Hello, World. 12345", randomBytes(600, 5), std::string(2000, '3')};
  std::vector<Symbol> expected;
  for (const auto& t : texts) expected.push_back(aztec::encode(t, 33, 0).value());
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          auto got = aztec::encode(texts[i], 33, 0);
          if (!got.ok() || got->modules != expected[i].modules) ++mismatches[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
