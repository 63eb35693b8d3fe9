#include "barcode/raster.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "barcode/font.hpp"
#include "barcode/generator.hpp"
#include "barcode/gray_picture.hpp"
#include "barcode/png.hpp"
#include "support/oracle.hpp"
#include "support/png_read.hpp"

namespace markforge::barcode {
namespace {

// Whole images, for reading the product's PNGs back and for the
// whole-image functions the product's rows are checked against.
using oracle::GrayImage;
using oracle::Rect;
using oracle::scaleInto;
using oracle::toGray;
using oracle::whiteFill;

using testing::imageFrom;
using testing::pictureOf;
using testing::symbolFrom;

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// A w × h symbol of scattered modules with all four corners dark, so that a
// misplaced or misscaled grid shows.
symbol::Symbol scatteredSymbol(int w, int h, unsigned seed = 7) {
  symbol::Symbol s(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) s.set(x, y, (rng() & 1) != 0);
  }
  s.set(0, 0, true);
  s.set(w - 1, 0, true);
  s.set(0, h - 1, true);
  s.set(w - 1, h - 1, true);
  return s;
}

// Every pixel of img: inside the rectangle at (ox, oy) the module under it
// scaled by kx × ky (0 dark, 255 light), white everywhere else.
void expectScaled(const GrayImage& img, const symbol::Symbol& s, std::int64_t ox, std::int64_t oy, std::int64_t kx,
                  std::int64_t ky) {
  std::int64_t wrong = 0;
  for (std::int64_t y = 0; y < img.height(); ++y) {
    for (std::int64_t x = 0; x < img.width(); ++x) {
      const std::int64_t mx = x - ox;
      const std::int64_t my = y - oy;
      const bool inside = mx >= 0 && my >= 0 && mx < s.width * kx && my < s.height * ky;
      const std::uint8_t want = inside && s.dark(static_cast<int>(mx / kx), static_cast<int>(my / ky)) ? 0 : 255;
      if (img.at(x, y) != want && ++wrong <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
    }
  }
  EXPECT_EQ(wrong, 0);
}

GrayImage decodeToImage(const std::vector<std::uint8_t>& png) {
  const auto d = testing::readPng(png);
  EXPECT_TRUE(d.ok) << d.error;
  auto img = GrayImage::uninitialized(d.width, d.height).value();
  if (!d.gray.empty()) std::memcpy(img.data(), d.gray.data(), d.gray.size());
  return img;
}

// The image blockPNG draws, read back; its error as it is.
Result<GrayImage> blockImage(const symbol::Symbol& code, std::int64_t mx, std::int64_t my, std::int64_t margin,
                             const LabelLine* label = nullptr) {
  auto png = blockPNG(code, mx, my, margin, label);
  if (!png) return png.error();
  return decodeToImage(*png);
}

// Bars with the label line: blockPNG with a label.
Result<GrayImage> labelled(const symbol::Symbol& code, std::int64_t mx, std::int64_t my, std::int64_t margin,
                           std::string_view text, std::int64_t module) {
  const LabelLine line{text, module};
  return blockImage(code, mx, my, margin, &line);
}

// A symbol of `width` light modules: white bars, width × my pixels at mx 1.
symbol::Symbol lightSymbol(int width) { return symbol::Symbol(width, 1); }

// ---- GrayImage, toGray, whiteFill ----

TEST(GrayImageTest, NewImagesReadAsZeroOrWhiteAndCompareByContent) {
  auto zero = GrayImage::blank(3, 2).value();
  EXPECT_EQ(pictureOf(zero), "###\n###\n");
  auto white = GrayImage::white(3, 2).value();
  EXPECT_EQ(pictureOf(white), "...\n...\n");
  whiteFill(zero);
  EXPECT_TRUE(zero == white);
  zero.set(2, 1, 0);
  EXPECT_FALSE(zero == white);
  auto copy = zero.clone().value();
  EXPECT_TRUE(copy == zero);
  EXPECT_NE(copy.data(), zero.data());

  EXPECT_TRUE(GrayImage::blank(-1, 3).error().is(ErrInvalidRender));
  EXPECT_TRUE(GrayImage::white(kMax64, kMax64).error().is(ErrNoMemory));
}

TEST(ToGrayTest, OnePixelPerModule) {
  const auto s = symbolFrom("#..\n.##\n");
  EXPECT_EQ(pictureOf(toGray(s).value()), "#..\n.##\n");

  symbol::Symbol mismatched(3, 2);
  mismatched.modules.pop_back();
  EXPECT_TRUE(toGray(mismatched).error().is(ErrInvalidRender));
  EXPECT_TRUE(toGray(symbol::Symbol{}).error().is(ErrInvalidRender));
}

// ---- scaleInto ----

struct ScaleCase {
  const char* name;
  const char* dst;  // starting picture of the destination
  const char* src;
  Rect rect;
  const char* want;
};

TEST(ScaleIntoTest, NearestNeighbourWithClipping) {
  const ScaleCase cases[] = {
      {"plain copy", "....\n....\n", "#.\n.#\n", {1, 0, 2, 2}, ".#..\n..#.\n"},
      {"whole factors",
       "......\n......\n......\n......\n",
       "#.\n.#\n",
       {0, 0, 6, 4},
       "###...\n###...\n...###\n...###\n"},
      {"replaces, not blends", "####\n", ".#\n", {0, 0, 4, 1}, "..##\n"},
      // (2dx+1)·sw div 2dw: 2 → 3 picks 0, 1, 1; 3 → 2 picks 0, 2.
      {"upscale by 3/2", "...\n", "#.\n", {0, 0, 3, 1}, "#..\n"},
      {"downscale by 2/3", "..\n", "#.#\n", {0, 0, 2, 1}, "##\n"},
      {"general factor, both axes", "....\n....\n....\n", "#.\n..\n", {0, 0, 3, 3}, "#...\n....\n....\n"},
      // Anchored at the corner: past the left edge the source's left part is lost.
      {"cut on the left", "....\n", "#..#\n", {-3, 0, 8, 1}, "...#\n"},
      {"cut on the right", "....\n", "#..#\n", {1, 0, 8, 1}, ".##.\n"},
      {"cut at top and bottom", "..\n..\n", "#\n.\n#\n", {0, -1, 2, 3}, "..\n##\n"},
      {"general factor, cut on the left", "...\n", "#.#\n", {-1, 0, 4, 1}, "..#\n"},
      {"entirely outside", "..\n", "#\n", {2, 0, 1, 1}, "..\n"},
      {"far outside, no overflow", "..\n", "#\n", {std::numeric_limits<std::int64_t>::min(), 0, kMax64, 1}, "..\n"},
      {"empty rectangle", "..\n", "#\n", {0, 0, 0, 1}, "..\n"},
  };
  for (const auto& c : cases) {
    auto dst = imageFrom(c.dst);
    scaleInto(dst, c.rect, imageFrom(c.src));
    EXPECT_EQ(pictureOf(dst), c.want) << c.name;
  }
}

// ---- blockImage ----

TEST(BlockImageTest, ScalesEachModuleAndEnclosesItInWhite) {
  EXPECT_EQ(pictureOf(blockImage(symbolFrom("#.#\n.#.\n"), 2, 1, 1).value()),
            "........\n"
            ".##..##.\n"
            "...##...\n"
            "........\n");

  const auto qr = scatteredSymbol(21, 21);
  const auto square = blockImage(qr, 10, 10, 40).value();
  EXPECT_EQ(square.width(), 290);
  EXPECT_EQ(square.height(), 290);
  expectScaled(square, qr, 40, 40, 10, 10);

  const auto ean = scatteredSymbol(95, 1);
  const auto bars = blockImage(ean, 3, 80, 30).value();
  EXPECT_EQ(bars.width(), 345);
  EXPECT_EQ(bars.height(), 140);
  expectScaled(bars, ean, 30, 30, 3, 80);
}

struct LimitCase {
  const char* name;
  int w, h;
  std::int64_t mx, my, margin;
  bool fits;
};

TEST(BlockImageTest, PixelLimitWithoutOverflow) {
  const std::int64_t two32 = std::int64_t{1} << 32;
  const LimitCase cases[] = {
      {"4096 x 4096", 1, 1, 4096, 4096, 0, true},
      {"4096 x 4096 with margin", 2, 2, 2047, 2047, 1, true},
      {"16,777,217 = 24929 x 673", 1, 1, 24929, 673, 0, false},
      {"4097 x 4096", 1, 1, 4097, 4096, 0, false},
      {"one margin pixel too many", 1, 1, 4095, 4094, 1, false},
      {"W x H wraps to 0 in 64 bits", 1, 1, two32, two32, 0, false},
      {"W x H wraps to exactly 2^24 in 64 bits", 1, 1, (std::int64_t{1} << 40) + 1, 16777216, 0, false},
      {"w x mx overflows", 2, 1, kMax64 / 2 + 1, 1, 0, false},
      {"2 x margin overflows", 1, 1, 1, 1, kMax64 / 2 + 1, false},
      {"sw + 2 margin overflows", 1, 1, kMax64 - 2, 1, 2, false},
      {"everything at the maximum", 1000, 1000, kMax64, kMax64, kMax64, false},
  };
  for (const auto& c : cases) {
    const auto img = blockImage(scatteredSymbol(c.w, c.h), c.mx, c.my, c.margin);
    if (c.fits) {
      ASSERT_TRUE(img.ok()) << c.name;
      EXPECT_LE(static_cast<std::int64_t>(img->size()), kPixelLimit) << c.name;
      expectScaled(*img, scatteredSymbol(c.w, c.h), c.margin, c.margin, c.mx, c.my);
    } else {
      ASSERT_FALSE(img.ok()) << c.name;
      EXPECT_TRUE(img.error().is(ErrTooLarge)) << c.name << ": " << img.error().message();
    }
  }
}

TEST(BlockImageTest, RefusesArgumentsOutsideTheContract) {
  const auto s = scatteredSymbol(3, 3);
  EXPECT_TRUE(blockImage(s, 0, 1, 0).error().is(ErrInvalidRender));
  EXPECT_TRUE(blockImage(s, 1, -1, 0).error().is(ErrInvalidRender));
  EXPECT_TRUE(blockImage(s, 1, 1, -1).error().is(ErrInvalidRender));
  EXPECT_TRUE(blockImage(symbol::Symbol{}, 1, 1, 1).error().is(ErrInvalidRender));
}

// ---- renderPNG ----

SquareRender squareOptions(std::int64_t module, std::int64_t quiet, std::int64_t size) { return {module, quiet, size}; }

TEST(RenderPNGTest, ModuleModeIsBlockImageWithQuietZone) {
  const auto qr = scatteredSymbol(21, 21);
  const auto img = decodeToImage(renderPNG(qr, squareOptions(3, 4, 0)).value());
  EXPECT_EQ(img.width(), 21 * 3 + 24);
  expectScaled(img, qr, 12, 12, 3, 3);
  // Size is not read when it is 0 or less.
  EXPECT_EQ(renderPNG(qr, squareOptions(3, 4, -5)).value(), renderPNG(qr, squareOptions(3, 4, 0)).value());

  EXPECT_TRUE(renderPNG(qr, squareOptions(kMax64 / 2, 3, 0)).error().is(ErrTooLarge));
  EXPECT_TRUE(renderPNG(qr, squareOptions(1, kMax64, 0)).error().is(ErrTooLarge));
  EXPECT_TRUE(renderPNG(qr, squareOptions(300, 0, 0)).error().is(ErrTooLarge));
  EXPECT_TRUE(renderPNG(qr, squareOptions(0, 4, 0)).error().is(ErrInvalidRender));
  EXPECT_TRUE(renderPNG(qr, squareOptions(1, -1, 0)).error().is(ErrInvalidRender));
}

struct ExactCase {
  const char* name;
  int w, h;
  std::int64_t quiet, size;
  std::int64_t module, ox, oy;
};

TEST(RenderPNGTest, ExactSizeCentresTheLargestWholeModule) {
  const ExactCase cases[] = {
      // 100 div 29 = 3: 63 pixels, 18 white on the left and top, 19 on the right and bottom.
      {"size 100, quiet 4", 21, 21, 4, 100, 3, 18, 18},       {"size = modules + 2 quiet", 21, 21, 4, 29, 1, 4, 4},
      {"quiet 0 fills the canvas", 21, 21, 0, 100, 4, 8, 8},  {"odd leftover goes right", 4, 4, 1, 21, 3, 4, 4},
      {"non-square, centred per axis", 4, 2, 1, 20, 3, 4, 7},
  };
  for (const auto& c : cases) {
    const auto s = scatteredSymbol(c.w, c.h);
    const auto img = decodeToImage(renderPNG(s, squareOptions(99, c.quiet, c.size)).value());
    ASSERT_EQ(img.width(), c.size) << c.name;
    ASSERT_EQ(img.height(), c.size) << c.name;
    SCOPED_TRACE(c.name);
    expectScaled(img, s, c.ox, c.oy, c.module, c.module);
  }
}

TEST(RenderPNGTest, ExactSizeTooSmall) {
  const auto qr = scatteredSymbol(21, 21);
  EXPECT_TRUE(renderPNG(qr, squareOptions(10, 4, 28)).error().is(ErrTooSmall));
  EXPECT_TRUE(renderPNG(qr, squareOptions(10, 4, 10)).error().is(ErrTooSmall));
  // A quiet zone whose doubling leaves the 64-bit range is too small, not a wrapped divisor.
  EXPECT_TRUE(renderPNG(qr, squareOptions(10, kMax64 / 2 + 1, 100)).error().is(ErrTooSmall));
  EXPECT_TRUE(renderPNG(qr, squareOptions(10, kMax64 / 2 - 5, 100)).error().is(ErrTooSmall));
  // Wrapped, 2 · Quiet + 21 would be 19 and give module 5.
  EXPECT_TRUE(renderPNG(qr, squareOptions(10, kMax64, 100)).error().is(ErrTooSmall));
  // A canvas no PNG can hold is refused before it is allocated.
  EXPECT_TRUE(renderPNG(qr, squareOptions(10, 0, kMaxPNGDimension + 1)).error().is(ErrPNGSize));
  EXPECT_TRUE(renderPNG(qr, squareOptions(10, -1, 100)).error().is(ErrInvalidRender));
}

// ---- addLabel ----

// The label band as the font says it should look: text pixel (tx, ty) of
// glyph run `text` at `scale`, drawn from column ox of rows barsH...
void expectLabel(const GrayImage& out, std::int64_t barsH, const std::string& text, std::int64_t scale,
                 std::int64_t ox) {
  const auto glyphs = font::layout(text);
  const std::int64_t textW = static_cast<std::int64_t>(glyphs.size()) * font::kAdvance;
  ASSERT_EQ(out.height(), barsH + 15 * scale);
  std::int64_t wrong = 0;
  for (std::int64_t y = barsH; y < out.height(); ++y) {
    for (std::int64_t x = 0; x < out.width(); ++x) {
      const std::int64_t tx = (x - ox) >= 0 ? (x - ox) / scale : -1;
      const std::int64_t ty = (y - barsH) / scale;
      bool ink = false;
      if (tx >= 0 && tx < textW && ty < font::kCellHeight) {
        const int col = static_cast<int>(tx % font::kAdvance);
        ink = col < font::kGlyphWidth &&
              font::kGlyphs[glyphs[static_cast<std::size_t>(tx / font::kAdvance)]].ink(col, static_cast<int>(ty));
      }
      if (out.at(x, y) != (ink ? 0 : 255) && ++wrong <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(AddLabelTest, WorkedExampleUnderEan13Bars) {
  const auto ean = scatteredSymbol(95, 1);
  const auto barsCopy = blockImage(ean, 3, 80, 30).value();
  const std::string text = "4006381333931";
  const auto out = labelled(ean, 3, 80, 30, text, 3).value();
  ASSERT_EQ(out.width(), 345);
  ASSERT_EQ(out.height(), 185);
  EXPECT_EQ(std::memcmp(out.data(), barsCopy.data(), barsCopy.size()), 0) << "bars copied unchanged";
  // 91 × 3 = 273 ≤ 345: scale 3, ox = 36; text rows 140..178, rows 179..184 white.
  expectLabel(out, 140, text, 3, 36);
  for (std::int64_t x = 0; x < 345; ++x) ASSERT_EQ(out.at(x, 179), 255);
}

TEST(AddLabelTest, TextWiderThanBarsIsCutAtBothEdges) {
  // barsW 50, textW 63 at scale 1: ox = -6, text columns 6..55 visible.
  const std::string text = "ABCDEFGHI";
  const auto out = labelled(lightSymbol(50), 1, 4, 0, text, 1).value();
  ASSERT_EQ(out.width(), 50);
  expectLabel(out, 4, text, 1, -6);
}

TEST(AddLabelTest, OddLeftoverColumnGoesRight) {
  // One 7-pixel cell under 10 columns: scale 2 does not fit, ox = 1, two white columns right.
  EXPECT_EQ(pictureOf(labelled(symbolFrom("#.#.#.#.#.\n"), 1, 1, 0, "H", 1).value()),
            "#.#.#.#.#.\n"
            "..........\n"
            "..........\n"
            ".#....#...\n"
            ".#....#...\n"
            ".#....#...\n"
            ".#....#...\n"
            ".######...\n"
            ".#....#...\n"
            ".#....#...\n"
            ".#....#...\n"
            ".#....#...\n"
            "..........\n"
            "..........\n"
            "..........\n"
            "..........\n");
}

struct ScaleSearchCase {
  std::int64_t barsW;
  const char* text;
  std::int64_t module;
  std::int64_t scale;
};

TEST(AddLabelTest, ScaleSearchFromModuleDownToTwoElseOne) {
  const ScaleSearchCase cases[] = {
      {200, "0123456789", 1, 2},  // module 1 still starts at 2
      {200, "0123456789", 5, 2},  // 350 and up do not fit, 140 does
      {280, "0123456789", 5, 4}, {350, "0123456789", 5, 5}, {139, "0123456789", 9, 1},  // not even 2 fits
      {70, "A", kMax64, 10},  // a huge module is no endless search
      {70, "A", -3, 2},
  };
  for (const auto& c : cases) {
    const auto out = labelled(lightSymbol(static_cast<int>(c.barsW)), 1, 5, 0, c.text, c.module).value();
    EXPECT_EQ(out.height(), 5 + 15 * c.scale) << c.barsW << " " << c.text << " " << c.module;
    const std::int64_t textW = 7 * static_cast<std::int64_t>(std::strlen(c.text));
    expectLabel(out, 5, c.text, c.scale, (c.barsW - textW * c.scale) / 2);
  }
}

TEST(AddLabelTest, CharactersOutsideAsciiTakeOneReplacementCell) {
  // é, a tab and an invalid byte: one U+FFFD cell each.
  const std::string text = "a\xC3\xA9\t\xFFz";
  const auto out = labelled(lightSymbol(200), 1, 3, 0, text, 2).value();
  ASSERT_EQ(font::layout(text).size(), 5u);
  expectLabel(out, 3, text, 2, (200 - 35 * 2) / 2);
}

TEST(AddLabelTest, EmptyTextLeavesTheBarsUnchanged) {
  const LabelLine empty{"", 3};
  EXPECT_EQ(blockPNG(scatteredSymbol(20, 1), 2, 30, 4, &empty).value(),
            blockPNG(scatteredSymbol(20, 1), 2, 30, 4).value());

  auto bars = oracle::blockImage(scatteredSymbol(20, 1), 2, 30, 4).value();
  const auto copy = bars.clone().value();
  const std::uint8_t* pixels = bars.data();
  const auto out = oracle::addLabel(std::move(bars), "", 3).value();
  EXPECT_TRUE(out == copy);
  EXPECT_EQ(out.data(), pixels) << "handed back, not copied";
}

TEST(AddLabelTest, PixelLimitCountsTheLabelBand) {
  // 4096 × 4066 bars plus 15 rows at scale 2: exactly 4096 × 4096.
  EXPECT_EQ(labelled(lightSymbol(4096), 1, 4066, 0, "A", 2).value().height(), 4096);
  // 4096 × 4090 bars pass the limit, the labelled image does not.
  EXPECT_TRUE(labelled(lightSymbol(4096), 1, 4090, 0, "A", 2).error().is(ErrTooLarge));
  // A band of more than 64 bits' worth of rows is too large, not wrapped
  // (bars the product cannot make: only the whole-image function takes them).
  EXPECT_TRUE(oracle::addLabel(GrayImage::white(0, kMax64 - 10).value(), "A", 2).error().is(ErrTooLarge));
}

}  // namespace
}  // namespace markforge::barcode
