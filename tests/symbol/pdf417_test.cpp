#include "symbol/pdf417/pdf417.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/decode.hpp"
#include "support/render.hpp"
#include "symbol/pdf417/patterns.hpp"

namespace pdf417 = markforge::symbol::pdf417;
using markforge::symbol::Symbol;

namespace {

using Words = std::vector<std::uint16_t>;

std::string digits(std::size_t n) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + (i * 7 + 3) % 10);
  return s;
}

std::string bytesFrom(int first, int last) {
  std::string s;
  for (int b = first; b <= last; ++b) s += static_cast<char>(b);
  return s;
}

// Decodes the symbol with the independent reader and checks that it gives
// back exactly the bytes of `text` at the given level.
void expectRoundTrip(const std::string& text, int level) {
  SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(text.size()) + " bytes");
  const auto sym = pdf417::encode(text, level);
  ASSERT_TRUE(sym.ok()) << sym.error().message();
  EXPECT_EQ(sym->content, text);
  const auto img = markforge::testing::renderForTest(*sym, 3);
  const auto got =
      markforge::testing::decodeGray(img.pixels.data(), img.width, img.height, ZXing::BarcodeFormat::PDF417);
  ASSERT_TRUE(got.ok) << "the reader found no symbol";
  EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), text);
  EXPECT_EQ(got.ecLevel, std::to_string(level));
}

// The data codewords of a sequence: after the length descriptor, without
// the trailing pads.
Words dataOf(const pdf417::Codewords& cw) {
  Words data(cw.words.begin() + 1, cw.words.begin() + cw.words[0]);
  while (!data.empty() && data.back() == 900) data.pop_back();
  return data;
}

}  // namespace

TEST(Pdf417, ReaderDecodesEveryCharacterClass) {
  std::mt19937 rng(417);
  std::string random(300, '\0');
  for (auto& ch : random) ch = static_cast<char>(rng() & 0xFF);
  // Random text characters: sub-mode shifts and latches in many orders.
  const std::string textChars = "\t\n\r" + bytesFrom(32, 126);
  std::string randomText(400, '\0');
  for (auto& ch : randomText) ch = textChars[rng() % textChars.size()];

  const std::string texts[] = {
      "HELLO WORLD",
      "hello world",
      "Hello World",
      "aBcDeFgHiJ kLmNoP",        // shifts and latches between upper and lower
      bytesFrom(32, 126),         // every printable ASCII character
      "a!!b;;c~~d@@e??f",         // punctuation runs inside letters
      "x,y:z-w.v$u/t*s",          // characters of both mixed and punctuation
      "line1\nline2\r\n\tend\t",  // HT, LF, CR
      "price: 12.50 EUR, qty 3",  // short digit runs stay text
      "0",
      "42",
      "123456789012",  // digits up to the end, however few
      digits(13),
      digits(44),
      digits(45),
      digits(200),
      "ABC" + digits(20) + "xyz" + digits(13),  // long digit runs inside text
      "AB" + digits(13) + "C",                  // short text before digits goes to bytes
      std::string(1, '\0'),
      std::string("A\0B\0\0C", 6),
      bytesFrom(0x80, 0xFF),
      "\x80"
      "A",
      "\xFF",
      bytesFrom(0xF0, 0xF5),  // exactly six bytes: latch 924
      bytesFrom(0xF0, 0xF6),  // seven bytes: latch 901
      "Gr\xC3\xBC\xC3\x9F"
      "e aus K\xC3\xB6ln",
      "text \x01\x02 more text \x7F end 1234567890123456 \xE2\x82\xAC",
      random,
      randomText,
  };
  for (const auto& text : texts) expectRoundTrip(text, 2);
}

TEST(Pdf417, ReaderDecodesEveryLevel) {
  for (int level = 0; level <= 8; ++level) expectRoundTrip("Level test 0123456789 \xC3\xA9t\xC3\xA9", level);
}

TEST(Pdf417, LargestTextsThatFitAtLevel2AndOneMore) {
  // Level 2 has 8 check codewords, so at most 900 - 8 - 1 = 891 data
  // codewords after the length descriptor:
  //   digits: latch + 59 groups of 44 digits (15 codewords each) + 14 digits
  //           in 5 codewords = 891; one digit more needs a sixth codeword;
  //   capital letters: two per codeword, 1782 in 891 codewords;
  //   bytes >= 0x80: latch 924 + 178 groups of six bytes (5 codewords each).
  struct Case {
    const char* what;
    std::string fits;
    std::string tooLong;
  };
  const Case cases[] = {
      {"digits", digits(2610), digits(2611)},
      {"capitals", std::string(1782, 'Q'), std::string(1783, 'Q')},
      {"high bytes", std::string(1068, '\xA5'), std::string(1069, '\xA5')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto sym = pdf417::encode(c.fits, 2);
    ASSERT_TRUE(sym.ok()) << sym.error().message();
    EXPECT_EQ(sym->width, 17 * 30 + 69);
    EXPECT_EQ(sym->height, 2 * 30);
    expectRoundTrip(c.fits, 2);

    const auto over = pdf417::encode(c.tooLong, 2);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message(), "Unable to fit data in barcode");
  }
}

// The shape rule written out plainly: every admissible (columns, rows),
// nearest aspect to 3 first, then wider. Nothing when none is admissible.
std::optional<pdf417::Shape> referenceShape(int totalCodewords) {
  std::optional<pdf417::Shape> best;
  // |(17c + 69) / 2r - 3| compared as fractions over a common denominator.
  const auto closer = [](const pdf417::Shape& a, const pdf417::Shape& b) {
    const long da = std::abs(17L * a.columns + 69 - 6L * a.rows) * 2L * b.rows;
    const long db = std::abs(17L * b.columns + 69 - 6L * b.rows) * 2L * a.rows;
    return da != db ? da < db : a.columns > b.columns;
  };
  for (int c = 2; c <= 30; ++c) {
    const int r = std::max(3, (totalCodewords + c - 1) / c);
    if (r > 30) continue;
    const pdf417::Shape candidate{c, r};
    if (!best || closer(candidate, *best)) best = candidate;
  }
  return best;
}

TEST(Pdf417, ShapeFollowsTheAspectRule) {
  // Every count of data codewords at every level, the tiny ones included.
  for (int level = 0; level <= 8; ++level) {
    const int ec = 2 << level;
    for (int n = 0; n <= 900; ++n) {
      ASSERT_EQ(pdf417::chooseShape(n, ec), referenceShape(n + ec + 1))
          << "level " << level << ", " << n << " codewords";
    }
  }
  // And through the encoder: digits only, latch 902, then each group of
  // k <= 44 digits takes k / 3 + 1 codewords.
  const auto numericCodewords = [](int n) {
    int words = 1;
    for (int left = n; left > 0; left -= 44) words += std::min(left, 44) / 3 + 1;
    return words;
  };
  for (int level : {0, 2, 5, 8}) {
    for (int n : {1, 2, 10, 44, 45, 88, 150, 400, 1000, 1500, 2000, 2610}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(n) + " digits");
      const auto best = referenceShape(numericCodewords(n) + (2 << level) + 1);
      const auto sym = pdf417::encode(digits(static_cast<std::size_t>(n)), level);
      if (!best) {
        ASSERT_FALSE(sym.ok());
        EXPECT_EQ(sym.error().message(), "Unable to fit data in barcode");
        continue;
      }
      ASSERT_TRUE(sym.ok()) << sym.error().message();
      EXPECT_EQ(sym->width, 17 * best->columns + 69);
      EXPECT_EQ(sym->height, 2 * best->rows);
    }
  }
}

TEST(Pdf417, ShortTextsGetThreeRowsAndReadBackAtEveryLevel) {
  // At level 0 a text of at most one data codeword (one text character
  // other than a digit, or two of the Alpha sub-mode) once made 2 x 2, which
  // ISO/IEC 15438 does not allow and readers refuse. It is now 2 columns of
  // 3 rows, the two spare codewords pads: length descriptor 4, the data
  // codeword, 900, 900, then two check codewords.
  for (const char* text : {"", "A", "AB", "a", "~", "\t"}) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const auto cw = pdf417::buildCodewords(text, 0);
    ASSERT_TRUE(cw.ok());
    EXPECT_EQ(cw->shape, (pdf417::Shape{2, 3}));
    ASSERT_EQ(cw->words.size(), 6u);
    EXPECT_EQ(cw->words[0], 4);
    EXPECT_EQ(cw->words[2], 900);
    EXPECT_EQ(cw->words[3], 900);
  }
  // No text of up to two bytes has fewer than 3 rows (longer texts take at
  // least two data codewords, and higher levels at least 4 check codewords).
  for (int a = 0; a < 256; ++a) {
    for (int b = -1; b < 256; ++b) {
      std::string text(1, static_cast<char>(a));
      if (b >= 0) text += static_cast<char>(b);
      const auto cw = pdf417::buildCodewords(text, 0);
      ASSERT_TRUE(cw.ok());
      ASSERT_GE(cw->shape.rows, 3) << ::testing::PrintToString(text);
    }
  }
  // The short texts of every kind read back at every level. (The empty text,
  // which neither front end passes on, is not among them: zxing-cpp reads no
  // PDF417 symbol without data, of any shape.)
  const std::string shortTexts[] = {
      "A", "AB", "Z ", " ", "a", "ab", "~", "\t", "!", "1", "12", "a1", "\x80", std::string(1, '\0'), "\xC3\xA9"};
  for (int level = 0; level <= 8; ++level) {
    for (const auto& text : shortTexts) expectRoundTrip(text, level);
  }
  // And at level 0 every text that made 2 rows: each text character but the
  // digits alone, and each pair of capital letters and spaces.
  const std::string alpha = " ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int ch : {'\t', '\n', '\r'}) expectRoundTrip(std::string(1, static_cast<char>(ch)), 0);
  for (int ch = 32; ch <= 126; ++ch) {
    if (ch < '0' || ch > '9') expectRoundTrip(std::string(1, static_cast<char>(ch)), 0);
  }
  for (char a : alpha) {
    for (char b : alpha) expectRoundTrip(std::string{a, b}, 0);
  }
}

TEST(Pdf417, ErrorMessages) {
  struct Case {
    std::string text;
    int level;
    const char* message;
  };
  const Case cases[] = {
      {"abc", 9, "Invalid security level 9"},
      {"abc", 100, "Invalid security level 100"},
      {"abc", -1, "Invalid security level -1"},
      {std::string(5000, 'x'), 9, "Invalid security level 9"},  // the level is tested first
      {std::string(5000, 'x'), 0, "Unable to fit data in barcode"},
      {std::string(1000, 'x'), 8, "Unable to fit data in barcode"},
  };
  for (const auto& c : cases) {
    const auto sym = pdf417::encode(c.text, c.level);
    ASSERT_FALSE(sym.ok()) << c.message;
    EXPECT_EQ(sym.error().message(), c.message);
  }
}

TEST(Pdf417, CodewordSequenceOfHandWorkedTexts) {
  // "Hello World" in text compaction, Alpha at the start:
  //   H=7, ll=27, e=4 l=11 l=11 o=14 space=26, as=27 W=22, o=14 r=17 l=11 d=3,
  //   padded with 29; pairs 30h + l. Seven data codewords + 1 + 2 check
  //   codewords = 10: two columns of five rows, no pad.
  const auto hello = pdf417::buildCodewords("Hello World", 0);
  ASSERT_TRUE(hello.ok());
  EXPECT_EQ(hello->shape, (pdf417::Shape{2, 5}));
  EXPECT_EQ(Words(hello->words.begin(), hello->words.begin() + 8), (Words{8, 237, 131, 344, 807, 674, 521, 119}));

  // Thirteen digits: latch 902, then 11234567890123 in base 900
  //   = 17 * 900^4 + 110 * 900^3 + 836 * 900^2 + 811 * 900 + 223.
  // Six data codewords + 1 + 2 = 9 in two columns of five rows: one pad.
  const auto num = pdf417::buildCodewords("1234567890123", 0);
  ASSERT_TRUE(num.ok());
  EXPECT_EQ(num->shape, (pdf417::Shape{2, 5}));
  EXPECT_EQ(Words(num->words.begin(), num->words.begin() + 8), (Words{8, 902, 17, 110, 836, 811, 223, 900}));
  EXPECT_EQ(num->words.size(), 10u);
}

TEST(Pdf417, CompactionModeDecisions) {
  struct Case {
    std::string text;
    Words data;
  };
  const std::string thirteen = "1234567890123";  // 902 17 110 836 811 223
  const Case cases[] = {
      // Five letters, thirteen digits, one byte, five lower-case letters:
      // text (A..E with a pad), numeric, byte (901), back to text with 900
      // (Alpha again: ll=27 f=5, g h, i j).
      {"ABCDE" + thirteen + "\x80" + "fghij", {1, 63, 149, 902, 17, 110, 836, 811, 223, 901, 128, 900, 815, 187, 249}},
      // Five text characters make a text run, four before a byte do not.
      {"ABCDE\x80", {1, 63, 149, 901, 128}},
      {"ABCD\x80", {901, 65, 66, 67, 68, 128}},
      // Fewer than five text characters before a long digit run: bytes.
      {"AB" + thirteen, {901, 65, 66, 902, 17, 110, 836, 811, 223}},
      // Twelve digits inside text stay text (ml=28, the digits, al=28).
      {"ABCDE123456789012FG", {1, 63, 148, 32, 94, 156, 218, 270, 32, 845, 209}},
      // Digits up to the end go into numeric compaction however few they are.
      {"12", {902, 112}},
      // Six bytes: latch 924, 0x808182838485 in base 900.
      {bytesFrom(0x80, 0x85), {924, 215, 318, 502, 193, 33}},
      // Seven: latch 901, the group, then the last byte alone.
      {bytesFrom(0x80, 0x86), {901, 215, 318, 502, 193, 33, 134}},
  };
  for (const auto& c : cases) {
    const auto cw = pdf417::buildCodewords(c.text, 2);
    ASSERT_TRUE(cw.ok());
    EXPECT_EQ(dataOf(*cw), c.data) << c.text;
  }
}

TEST(Pdf417, RowsAreTwoModulesHighBetweenStartAndStopPatterns) {
  const auto sym = pdf417::encode("rows and patterns 0123456789012345", 3);
  ASSERT_TRUE(sym.ok());
  const std::string start = "11111111010101000";
  const std::string stop = "111111101000101001";
  for (int y = 0; y < sym->height; ++y) {
    std::string row;
    for (int x = 0; x < sym->width; ++x) row += sym->dark(x, y) ? '1' : '0';
    EXPECT_EQ(row.substr(0, start.size()), start) << "row " << y;
    EXPECT_EQ(row.substr(row.size() - stop.size()), stop) << "row " << y;
    if (y % 2 == 1) {
      for (int x = 0; x < sym->width; ++x) ASSERT_EQ(sym->dark(x, y), sym->dark(x, y - 1)) << "row " << y;
    }
  }
}

TEST(Pdf417, RowIndicatorsCarryRowsColumnsAndLevel) {
  // The reader tolerates wrong row indicators, so they are checked here.
  // Eleven lower-case letters at level 2 give 2 columns of 8 rows. ISO/IEC
  // 15438 row indicators, with row group g = 30 * (row / 3):
  //   cluster 0: left g + (rows - 1) / 3 = g + 2,         right g + columns - 1 = g + 1
  //   cluster 3: left g + 3 * level + (rows - 1) % 3 = g + 7,   right g + 2
  //   cluster 6: left g + 1,                              right g + 7
  const std::string text(11, 'k');
  const auto sym = pdf417::encode(text, 2);
  ASSERT_TRUE(sym.ok());
  ASSERT_EQ(sym->width, 17 * 2 + 69);
  ASSERT_EQ(sym->height, 2 * 8);
  const int expected[8][2] = {{2, 1}, {7, 2}, {1, 7}, {32, 31}, {37, 32}, {31, 37}, {62, 61}, {67, 62}};
  // The 17 modules from x in module row 2 * row, as a number, leftmost first.
  const auto patternAt = [&](int x, int row) {
    std::uint32_t v = 0;
    for (int i = 0; i < 17; ++i) v = (v << 1) | (sym->dark(x + i, 2 * row) ? 1u : 0u);
    return v;
  };
  for (int row = 0; row < 8; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const auto* cluster = pdf417::kCodewordPatterns[row % 3];
    EXPECT_EQ(patternAt(17, row), cluster[expected[row][0]]);
    EXPECT_EQ(patternAt(sym->width - 18 - 17, row), cluster[expected[row][1]]);
  }
  expectRoundTrip(text, 2);
}

TEST(Pdf417, ConcurrentEncodingsAgreeWithSequentialOnes) {
  // Level 8 on first use builds the degree-512 generator polynomial, which
  // four threads then race for.
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i)
    texts.push_back("thread " + std::to_string(i) + " " + digits(100 + 37 * static_cast<std::size_t>(i)));
  std::vector<Symbol> parallel(texts.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    threads.emplace_back([&, i] {
      auto s = pdf417::encode(texts[i], 8);
      if (s.ok()) parallel[i] = std::move(s).value();
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto again = pdf417::encode(texts[i], 8);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(parallel[i].modules, again->modules) << texts[i];
    EXPECT_FALSE(parallel[i].modules.empty());
  }
}
