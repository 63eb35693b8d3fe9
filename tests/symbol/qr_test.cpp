#include "symbol/qr/qr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/decode.hpp"
#include "support/picture.hpp"
#include "support/render.hpp"
#include "symbol/qr/blocks.hpp"
#include "symbol/qr/codewords.hpp"
#include "symbol/qr/mask.hpp"
#include "symbol/qr/matrix.hpp"
#include "symbol/qr/qr_internal.hpp"
#include "symbol/qr/tables.hpp"

namespace qr = markforge::symbol::qr;
using markforge::symbol::Symbol;
using markforge::testing::decodeGray;
using markforge::testing::picture;
using markforge::testing::renderForTest;

namespace {

constexpr qr::Level kLevels[] = {qr::Level::L, qr::Level::M, qr::Level::Q, qr::Level::H};
constexpr const char* kLevelNames[] = {"L", "M", "Q", "H"};
constexpr std::string_view kAlphanumeric = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";

markforge::testing::Decoded decode(const Symbol& s) {
  const auto img = renderForTest(s, 3, 4);
  return decodeGray(img.pixels.data(), img.width, img.height, ZXing::BarcodeFormat::QRCode);
}

// The most characters of `mode` that version/level holds, worked out from the
// data capacity alone.
std::size_t capacity(qr::Mode mode, int version, qr::Level level) {
  const int countBits = mode == qr::Mode::Byte      ? (version <= 9 ? 8 : 16)
                        : mode == qr::Mode::Numeric ? (version <= 9    ? 10
                                                       : version <= 26 ? 12
                                                                       : 14)
                                                    : (version <= 9    ? 9
                                                       : version <= 26 ? 11
                                                                       : 13);
  const int bits = 8 * qr::blockSpec(version, level).dataCodewords() - 4 - countBits;
  switch (mode) {
    case qr::Mode::Numeric:
      return static_cast<std::size_t>(3 * (bits / 10) + (bits % 10 >= 7 ? 2 : bits % 10 >= 4 ? 1 : 0));
    case qr::Mode::Alphanumeric: return static_cast<std::size_t>(2 * (bits / 11) + (bits % 11 >= 6 ? 1 : 0));
    case qr::Mode::Byte: break;
  }
  return static_cast<std::size_t>(bits / 8);
}

std::string randomText(qr::Mode mode, std::size_t length, std::mt19937& rng) {
  std::string s(length, '\0');
  for (char& c : s) {
    switch (mode) {
      case qr::Mode::Numeric: c = static_cast<char>('0' + rng() % 10); break;
      case qr::Mode::Alphanumeric: c = kAlphanumeric[rng() % kAlphanumeric.size()]; break;
      case qr::Mode::Byte: c = static_cast<char>(rng() % 256); break;
    }
  }
  // A byte text must not fall into a narrower mode by chance.
  if (mode == qr::Mode::Byte && !s.empty()) s[0] = 'a';
  return s;
}

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

Symbol fromPicture(std::string_view pic) {
  std::vector<std::string_view> rows;
  while (!pic.empty()) {
    const auto nl = pic.find('\n');
    rows.push_back(pic.substr(0, nl));
    pic = nl == std::string_view::npos ? std::string_view{} : pic.substr(nl + 1);
  }
  Symbol s(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x)
      s.set(x, y, rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '#');
  }
  return s;
}

// The four penalty rules counted the plain way, module by module, as a
// reference for the packed scorer.
qr::Penalty referenceScore(const Symbol& s) {
  qr::Penalty p;
  const auto at = [&](int x, int y, bool transposed) {
    if (transposed) std::swap(x, y);
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) return false;
    return s.dark(x, y);
  };
  for (bool transposed : {false, true}) {
    const int lines = transposed ? s.width : s.height;
    const int length = transposed ? s.height : s.width;
    for (int l = 0; l < lines; ++l) {
      int run = 1;
      for (int i = 1; i <= length; ++i) {
        if (i < length && at(i, l, transposed) == at(i - 1, l, transposed)) {
          ++run;
          continue;
        }
        if (run >= 5) p.runs += 3 + run - 5;
        run = 1;
      }
      for (int i = 0; i + 7 <= length; ++i) {
        const bool core = at(i - 1, l, transposed) == false && at(i, l, transposed) && !at(i + 1, l, transposed) &&
                          at(i + 2, l, transposed) && at(i + 3, l, transposed) && at(i + 4, l, transposed) &&
                          !at(i + 5, l, transposed) && at(i + 6, l, transposed) && !at(i + 7, l, transposed);
        if (!core) continue;
        bool lightBefore = true;
        bool lightAfter = true;
        for (int k = 1; k <= 4; ++k) {
          lightBefore = lightBefore && !at(i - k, l, transposed);
          lightAfter = lightAfter && !at(i + 6 + k, l, transposed);
        }
        p.finders += 40 * (int{lightBefore} + int{lightAfter});
      }
    }
  }
  int dark = 0;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      dark += s.dark(x, y) ? 1 : 0;
      if (x + 1 < s.width && y + 1 < s.height && s.dark(x, y) == s.dark(x + 1, y) && s.dark(x, y) == s.dark(x, y + 1) &&
          s.dark(x, y) == s.dark(x + 1, y + 1)) {
        p.blocks += 3;
      }
    }
  }
  const double share = 100.0 * dark / (s.width * s.height);
  p.balance = 10 * static_cast<int>(std::abs(share - 50.0) / 5.0 + 1e-9);
  return p;
}

void expectPenalty(const qr::Penalty& got, const qr::Penalty& want, const std::string& what) {
  EXPECT_EQ(got.runs, want.runs) << what;
  EXPECT_EQ(got.blocks, want.blocks) << what;
  EXPECT_EQ(got.finders, want.finders) << what;
  EXPECT_EQ(got.balance, want.balance) << what;
}

}  // namespace

TEST(QrEncode, EveryVersionAndLevelDecodesBack) {
  // The longest text of each version, so each case selects exactly that
  // version; the mode cycles so every mode meets every version range.
  std::mt19937 rng(18004);
  const qr::Mode modes[] = {qr::Mode::Numeric, qr::Mode::Alphanumeric, qr::Mode::Byte};
  for (int version = 1; version <= 40; ++version) {
    for (int l = 0; l < 4; ++l) {
      const qr::Mode mode = modes[(version + l) % 3];
      const std::string text = randomText(mode, capacity(mode, version, kLevels[l]), rng);
      const std::string what = "version " + std::to_string(version) + "-" + kLevelNames[l] + ", mode " +
                               std::to_string(static_cast<int>(mode)) + ", " + std::to_string(text.size()) + " chars";
      ASSERT_EQ(qr::chooseMode(text), mode) << what;
      const auto sym = qr::encode(text, kLevels[l]);
      ASSERT_TRUE(sym.ok()) << what << ": " << sym.error().message();
      EXPECT_EQ(sym->width, 17 + 4 * version) << what;
      EXPECT_EQ(sym->height, sym->width) << what;
      EXPECT_EQ(sym->content, text);
      const auto d = decode(*sym);
      ASSERT_TRUE(d.ok) << what;
      EXPECT_EQ(d.bytes, bytesOf(text)) << what;
      EXPECT_EQ(d.ecLevel, kLevelNames[l]) << what;
      // One character more needs the next version.
      if (version < 40) {
        const auto bigger = qr::encode(text + (mode == qr::Mode::Byte ? "b" : "7"), kLevels[l]);
        ASSERT_TRUE(bigger.ok());
        EXPECT_EQ(bigger->width, 17 + 4 * (version + 1)) << what;
      }
    }
  }
}

TEST(QrEncode, CapacityLimitsOfVersion40) {
  struct Case {
    char fill;
    std::size_t fits;
    qr::Level level;
  };
  const Case cases[] = {{'7', 7089, qr::Level::L},
                        {'A', 4296, qr::Level::L},
                        {'a', 2953, qr::Level::L},
                        {'a', 1273, qr::Level::H},
                        {'7', 3057, qr::Level::H}};
  for (const auto& c : cases) {
    const std::string text(c.fits, c.fill);
    const auto sym = qr::encode(text, c.level);
    ASSERT_TRUE(sym.ok()) << c.fits << " x " << c.fill;
    EXPECT_EQ(sym->width, 177);
    const std::string longer = text + c.fill;
    const auto tooLong = qr::encode(longer, c.level);
    ASSERT_FALSE(tooLong.ok()) << c.fits + 1 << " x " << c.fill;
    EXPECT_EQ(tooLong.error().message(), "No encoding found to encode \"" + longer + "\"");
  }
  // The largest symbol reads back too.
  const std::string digits(7089, '5');
  const auto d = decode(*qr::encode(digits, qr::Level::L));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.text, digits);
}

TEST(QrEncode, ModeFollowsTheCharactersAndShortTextsGiveVersion1) {
  struct Case {
    std::string text;
    qr::Mode mode;
  };
  const Case cases[] = {{"0123", qr::Mode::Numeric}, {"+12", qr::Mode::Alphanumeric},
                        {"abc", qr::Mode::Byte},     {"HELLO WORLD", qr::Mode::Alphanumeric},
                        {"A1b", qr::Mode::Byte},     {std::string("\0\xff", 2), qr::Mode::Byte},
                        {"", qr::Mode::Numeric}};
  for (const auto& c : cases) {
    EXPECT_EQ(qr::chooseMode(c.text), c.mode) << c.text;
    const auto sym = qr::encode(c.text, qr::Level::M);
    ASSERT_TRUE(sym.ok()) << c.text;
    EXPECT_EQ(sym->width, 21) << c.text;
    const auto d = decode(*sym);
    ASSERT_TRUE(d.ok) << c.text;
    EXPECT_EQ(d.bytes, bytesOf(c.text));
  }
}

TEST(QrEncode, CountFieldWidensAtVersions10And27) {
  EXPECT_EQ(qr::countBits(qr::Mode::Numeric, 9), 10);
  EXPECT_EQ(qr::countBits(qr::Mode::Numeric, 10), 12);
  EXPECT_EQ(qr::countBits(qr::Mode::Numeric, 26), 12);
  EXPECT_EQ(qr::countBits(qr::Mode::Numeric, 27), 14);
  EXPECT_EQ(qr::countBits(qr::Mode::Alphanumeric, 9), 9);
  EXPECT_EQ(qr::countBits(qr::Mode::Alphanumeric, 27), 13);
  EXPECT_EQ(qr::countBits(qr::Mode::Byte, 9), 8);
  EXPECT_EQ(qr::countBits(qr::Mode::Byte, 40), 16);
}

TEST(QrEncode, StandardExample01234567At1M) {
  // ISO/IEC 18004, Annex I: the data codewords of "01234567" at 1-M, with the
  // terminator and the alternating pad codewords.
  const auto data = qr::dataCodewords("01234567", qr::Mode::Numeric, 1, qr::Level::M);
  EXPECT_EQ(data, (std::vector<std::uint8_t>{0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11,
                                             0xEC, 0x11, 0xEC, 0x11}));
  const auto all = qr::finalCodewords(data, 1, qr::Level::M);
  ASSERT_EQ(all.size(), 26u);
  EXPECT_EQ(std::vector<std::uint8_t>(all.begin() + 16, all.end()),
            (std::vector<std::uint8_t>{0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55}));
  // The example's format information: level M, mask 101.
  EXPECT_EQ(qr::formatBits(qr::Level::M, 5), 0b100000011001110);

  const auto sym = qr::encodeWithMask("01234567", qr::Level::M, 5);
  ASSERT_TRUE(sym.ok());
  EXPECT_EQ(picture(*sym),
            "#######..##.#.#######\n"
            "#.....#.#.###.#.....#\n"
            "#.###.#.#.....#.###.#\n"
            "#.###.#.#.#...#.###.#\n"
            "#.###.#...###.#.###.#\n"
            "#.....#..#..#.#.....#\n"
            "#######.#.#.#.#######\n"
            "........##.##........\n"
            "#.....#.##..###..###.\n"
            "..#.##.#.#..#.#.###.#\n"
            "..#...##.#.#.#..#####\n"
            "...##...........###..\n"
            ".###..#...#...#..#.##\n"
            "........########.##..\n"
            "#######..##.#.##.....\n"
            "#.....#..#.###.##.#..\n"
            "#.###.#.....#..#.##..\n"
            "#.###.#.....#........\n"
            "#.###.#.......#..####\n"
            "#.....#..#......#.##.\n"
            "#######.####.#..#.#..\n");
  const auto d = decode(*sym);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.text, "01234567");
}

TEST(QrEncode, PenaltyRulesChooseTheLowestScoringMask) {
  // The mask that encode() picks scores lowest among the eight finished
  // symbols (format information included), the lower number on a tie.
  struct Case {
    std::string text;
    qr::Level level;
  };
  const Case cases[] = {{"01234567", qr::Level::M},
                        {"HELLO WORLD", qr::Level::Q},
                        {"https://example.com/a/long/path?with=query&and=more", qr::Level::L},
                        {std::string(300, 'x'), qr::Level::H},
                        {std::string(1500, '9'), qr::Level::M},
                        // Version 33: lines of three words, scored in the deepest planes.
                        {std::string(2000, 'x'), qr::Level::L}};
  for (const auto& c : cases) {
    const auto chosen = qr::encode(c.text, c.level);
    ASSERT_TRUE(chosen.ok());
    int best = -1;
    int bestScore = 0;
    for (int mask = 0; mask < 8; ++mask) {
      const auto sym = qr::encodeWithMask(c.text, c.level, mask);
      ASSERT_TRUE(sym.ok());
      const int s = referenceScore(*sym).total();
      if (best < 0 || s < bestScore) {
        best = mask;
        bestScore = s;
      }
    }
    EXPECT_EQ(chosen->modules, qr::encodeWithMask(c.text, c.level, best)->modules) << c.text << ": mask " << best;
  }
  // For the standard's example the rules pick mask 000, not the 101 of its
  // figure.
  EXPECT_EQ(qr::encode("01234567", qr::Level::M)->modules, qr::encodeWithMask("01234567", qr::Level::M, 0)->modules);
}

TEST(QrEncode, EqualPenaltiesGoToTheLowerMask) {
  // "tie61" at level M: masks 2 and 6 score the same, lower than every other
  // mask; the lower number, 2, is used.
  int scores[8];
  for (int mask = 0; mask < 8; ++mask) {
    const auto sym = qr::encodeWithMask("tie61", qr::Level::M, mask);
    ASSERT_TRUE(sym.ok());
    scores[mask] = referenceScore(*sym).total();
    EXPECT_EQ(qr::score(*sym).total(), scores[mask]) << "mask " << mask;
  }
  EXPECT_EQ(scores[2], scores[6]);
  for (int mask : {0, 1, 3, 4, 5, 7}) EXPECT_GT(scores[mask], scores[2]) << "mask " << mask;
  const auto chosen = qr::encode("tie61", qr::Level::M);
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->modules, qr::encodeWithMask("tie61", qr::Level::M, 2)->modules);
  EXPECT_NE(chosen->modules, qr::encodeWithMask("tie61", qr::Level::M, 6)->modules);
}

TEST(QrEncode, EveryMaskReadsBack) {
  // Level L leaves little room for error correction, so a mask pattern that
  // differed from the standard's would not read back. Version 7 has
  // alignment patterns and version information among the masked modules.
  const std::string text(150, 'm');
  for (int mask = 0; mask < 8; ++mask) {
    const auto sym = qr::encodeWithMask(text, qr::Level::L, mask);
    ASSERT_TRUE(sym.ok());
    ASSERT_EQ(sym->width, 45);
    const auto d = decode(*sym);
    ASSERT_TRUE(d.ok) << "mask " << mask;
    EXPECT_EQ(d.text, text);
  }
}

TEST(QrPenalty, EachRuleOnSmallGrids) {
  struct Case {
    const char* name;
    const char* grid;
    qr::Penalty want;
  };
  const Case cases[] = {
      // Rule 1: 3 points for five alike, one more per further module; light
      // runs count as well as dark ones, in rows and in columns.
      {"run of five", "#####", {3, 0, 0, 100}},
      {"run of seven", "#######", {5, 0, 0, 100}},
      {"light run and short dark runs", "##.....##", {3, 0, 0, 10}},
      {"run in a column", "#\n#\n#\n#\n#\n#", {4, 0, 0, 100}},
      // Rule 2: every 2x2 block, overlapping ones included.
      {"3x3 dark", "###\n###\n###", {0, 12, 0, 100}},
      {"2x2 light among dark", "#..#\n#..#", {0, 3, 0, 0}},
      // Rule 3: 1:1:3:1:1 with four light modules on a side, outside the grid
      // being light; each such side counts.
      {"finder-like, light on both sides", "....#.###.#....", {0, 0, 80, 30}},
      {"finder-like at the edges", "#.###.#", {0, 0, 80, 40}},
      {"finder-like, one side blocked", "#.#.###.#...", {0, 0, 40, 0}},
      {"finder-like in a column", "#\n.\n#\n#\n#\n.\n#", {0, 0, 80, 40}},
      {"runs not exact", "##.###.#", {0, 0, 0, 50}},
      {"wider ratio is no match", "##..######..##", {4, 0, 0, 40}},
      // Rule 4: 10 points per full 5 % away from half dark.
      {"half dark", "#.#.\n.#.#\n#.#.\n.#.#\n#.#.", {0, 0, 0, 0}},
      {"55 % dark", "###.\n.#.#\n#.#.\n.#.#\n#.#.", {0, 0, 0, 10}},
      {"45 % dark", "..#.\n.#.#\n#.#.\n.#.#\n#.#.", {0, 0, 0, 10}},
      {"all light", ".....", {3, 0, 0, 100}},
  };
  for (const auto& c : cases) expectPenalty(qr::score(fromPicture(c.grid)), c.want, c.name);
}

TEST(QrPenalty, PackedScorerAgreesWithModuleByModuleCounting) {
  // Random grids up to the largest symbol, so that patterns straddle the
  // 64-bit words of the packed lines; sparse and dense grids give long runs.
  std::mt19937 rng(11);
  for (int n : {1, 5, 11, 21, 60, 63, 64, 65, 100, 127, 128, 129, 176, 177}) {
    for (int density : {50, 15, 85}) {
      Symbol s(n, std::max(1, 177 - n));
      for (auto& m : s.modules) m = static_cast<std::uint8_t>(static_cast<int>(rng() % 100) < density ? 1 : 0);
      // Plant finder-like patterns near word boundaries.
      const std::string finder = "....#.###.#....";
      for (int x0 : {0, 50, 57, 60, 120, 170}) {
        for (std::size_t k = 0; k < finder.size(); ++k) {
          const int x = x0 + static_cast<int>(k);
          if (x < s.width) s.set(x, 0, finder[k] == '#');
          if (x < s.height && s.width > 2) s.set(2, x, finder[k] == '#');
        }
      }
      expectPenalty(qr::score(s), referenceScore(s),
                    std::to_string(s.width) + "x" + std::to_string(s.height) + " at " + std::to_string(density) + "%");
    }
  }
}

TEST(QrPenalty, EveryMaskScoresAsCountingTheFinishedSymbolModuleByModule) {
  // The mask choice scores masked bit rows with the format information laid
  // in; each mask's penalty, its bits counted both ways, must be what the
  // finished symbol scores counted module by module. Versions with lines of
  // one, two and three words; random, all-light and all-dark codewords.
  std::mt19937 rng(78);
  for (int version : {1, 2, 7, 10, 11, 20, 26, 27, 35, 40}) {
    for (int l = 0; l < 4; ++l) {
      const qr::Level level = kLevels[l];
      std::vector<std::uint8_t> codewords(qr::blockSpec(version, level).total);
      const int fill = (version + l) % 3;
      for (auto& c : codewords) c = static_cast<std::uint8_t>(fill == 0 ? rng() : fill == 1 ? 0x00 : 0xFF);
      qr::Grid grid(version);
      qr::placeCodewords(grid, codewords);
      const qr::MaskPenalties counted = qr::maskPenalties(grid, level);
      const qr::MaskPenalties inRegisters = qr::maskPenaltiesCountingInRegisters(grid, level);
      int best = 0;
      std::array<int, 8> totals{};
      for (int mask = 0; mask < 8; ++mask) {
        const std::string what =
            "version " + std::to_string(version) + "-" + kLevelNames[l] + ", mask " + std::to_string(mask);
        qr::Grid masked = grid;
        qr::applyMask(masked, mask);
        qr::drawFormat(masked, qr::formatBits(level, mask));
        const qr::Penalty want = referenceScore(qr::toSymbol(masked, ""));
        expectPenalty(counted[static_cast<std::size_t>(mask)], want, what);
        expectPenalty(inRegisters[static_cast<std::size_t>(mask)], want, what + " (in registers)");
        totals[static_cast<std::size_t>(mask)] = want.total();
        if (want.total() < totals[static_cast<std::size_t>(best)]) best = mask;
      }
      EXPECT_EQ(qr::chooseMask(grid, level), best) << "version " << version << "-" << kLevelNames[l];
    }
  }
}

TEST(QrMatrix, FormatAndVersionInformation) {
  // ISO/IEC 18004, Annex C: level M with mask 000 gives 101010000010010 after
  // the XOR, that is, all data and check bits zero.
  EXPECT_EQ(qr::formatBits(qr::Level::M, 0), 0b101010000010010);
  EXPECT_EQ(qr::formatBits(qr::Level::L, 0), 0b111011111000100);
  EXPECT_EQ(qr::formatBits(qr::Level::H, 7), 0b000100000111011);
  // Annex D, Table D.1: versions 7 and 40.
  EXPECT_EQ(qr::versionBits(7), 0x07C94u);
  EXPECT_EQ(qr::versionBits(40), 0x28C69u);
}

TEST(QrMatrix, EachCopyOfFormatAndVersionInformationReadsAlone) {
  // With one copy blanked the reader must find the level and version in the
  // other, so both copies sit where the standard puts them.
  const std::string text(150, 'q');  // version 10 at level Q
  const auto sym = qr::encode(text, qr::Level::Q);
  ASSERT_TRUE(sym.ok());
  const int n = sym->width;
  ASSERT_EQ(n, 57);
  const auto positions = qr::formatPositions(n);
  for (std::size_t copy = 0; copy < 2; ++copy) {
    Symbol damaged = *sym;
    for (const auto p : positions[copy]) damaged.set(p.x, p.y, false);
    for (int i = 0; i < 18; ++i) {
      // Blank the version block at the other corner too.
      if (copy == 0)
        damaged.set(n - 11 + i % 3, i / 3, false);
      else
        damaged.set(i / 3, n - 11 + i % 3, false);
    }
    const auto d = decode(damaged);
    ASSERT_TRUE(d.ok) << "copy " << copy << " blanked";
    EXPECT_EQ(d.text, text);
    EXPECT_EQ(d.ecLevel, "Q");
  }
}
