#include "barcode/png.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "barcode/raster.hpp"
#include "support/oracle.hpp"
#include "support/png_read.hpp"

namespace markforge::barcode {
namespace {

// Whole images given to PngStream row by row.
using oracle::encodePNG;
using oracle::GrayImage;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The IDAT payloads joined into the zlib stream, and the stream inflated
// back into the filtered rows (a filter-type byte, then the row).
struct Inflated {
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> rows;
};

Inflated inflate(const std::vector<std::uint8_t>& png, std::int64_t width, std::int64_t height) {
  Inflated out;
  for (std::size_t pos = 8; pos + 12 <= png.size();) {
    const std::uint32_t len = be32(png.data() + pos);
    if (std::memcmp(png.data() + pos + 4, "IDAT", 4) == 0) {
      out.stream.insert(out.stream.end(), png.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                        png.begin() + static_cast<std::ptrdiff_t>(pos + 8 + len));
    }
    pos += 12 + std::size_t{len};
  }
  out.rows.resize(static_cast<std::size_t>(height * (width + 1)));
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  const auto r =
      libdeflate_zlib_decompress(d, out.stream.data(), out.stream.size(), out.rows.data(), out.rows.size(), &got);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
  EXPECT_EQ(got, out.rows.size());
  return out;
}

std::vector<int> filterTypes(const std::vector<std::uint8_t>& png, std::int64_t width, std::int64_t height) {
  const auto rows = inflate(png, width, height).rows;
  std::vector<int> types;
  for (std::int64_t y = 0; y < height; ++y) types.push_back(rows[static_cast<std::size_t>(y * (width + 1))]);
  return types;
}

GrayImage imageOf(std::int64_t w, std::int64_t h, const std::function<std::uint8_t(std::int64_t, std::int64_t)>& f) {
  auto img = GrayImage::uninitialized(w, h).value();
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) img.set(x, y, f(x, y));
  }
  return img;
}

GrayImage randomImage(std::int64_t w, std::int64_t h, unsigned seed) {
  std::mt19937 rng(seed);
  return imageOf(w, h, [&](std::int64_t, std::int64_t) { return static_cast<std::uint8_t>(rng()); });
}

std::vector<std::uint8_t> encode(const GrayImage& img) {
  auto png = encodePNG(img);
  EXPECT_TRUE(png.ok()) << png.error().message();
  return png.ok() ? std::move(png).value() : std::vector<std::uint8_t>{};
}

void expectRoundTrip(const GrayImage& img, const std::string& name) {
  const auto decoded = testing::readPng(encode(img));
  ASSERT_TRUE(decoded.ok) << name << ": " << decoded.error;
  ASSERT_EQ(decoded.width, img.width()) << name;
  ASSERT_EQ(decoded.height, img.height()) << name;
  ASSERT_EQ(decoded.gray.size(), img.size()) << name;
  EXPECT_EQ(std::memcmp(decoded.gray.data(), img.data(), img.size()), 0) << name;
}

TEST(EncodePNGTest, DecodesToTheSameSamples) {
  expectRoundTrip(imageOf(1, 1, [](auto, auto) { return std::uint8_t{0}; }), "1x1 black");
  expectRoundTrip(randomImage(1, 40, 1), "1x40");
  expectRoundTrip(randomImage(40, 1, 2), "40x1");
  expectRoundTrip(randomImage(17, 5, 3), "17x5");
  expectRoundTrip(randomImage(33, 9, 4), "33x9");
  expectRoundTrip(randomImage(257, 31, 5), "257x31");
  expectRoundTrip(
      imageOf(61, 23, [](auto x, auto y) { return static_cast<std::uint8_t>(x * 3 + y * 7 + (x * y) % 5); }),
      "gradient");
}

// Shapes that steer the compressor down each of its paths, read back by
// libpng: one pixel wide, rows wider than the 32 KiB window, identical rows,
// rows that repeat two rows up, bands of text-like noise between runs.
TEST(EncodePNGTest, DecodesToTheSameSamplesForEveryRowShape) {
  expectRoundTrip(imageOf(1, 5000, [](auto, auto y) { return static_cast<std::uint8_t>((y / 7) % 2 ? 255 : 0); }),
                  "1x5000 stripes");
  expectRoundTrip(
      imageOf(70000, 3, [](auto x, auto y) { return static_cast<std::uint8_t>(((x / 5) + y) % 3 ? 255 : 0); }),
      "70000x3 bars");
  expectRoundTrip(imageOf(700, 200, [](auto x, auto) { return static_cast<std::uint8_t>((x * 7 / 13) % 2 ? 0 : 255); }),
                  "700x200 identical rows");
  expectRoundTrip(
      imageOf(300, 300, [](auto x, auto y) { return static_cast<std::uint8_t>(((x / 3) ^ (y % 2)) % 2 ? 0 : 255); }),
      "300x300 rows repeating two up");
  const auto noise = randomImage(500, 40, 22);
  expectRoundTrip(imageOf(500, 400,
                          [&](auto x, auto y) {
                            return y % 100 < 40 ? noise.at(x, y % 100)
                                                : static_cast<std::uint8_t>((x / 4) % 2 ? 0 : 255);
                          }),
                  "500x400 noise bands between bars");
}

TEST(EncodePNGTest, LargestImageAtThePixelLimit) {
  symbol::Symbol grid(64, 64);
  std::mt19937 rng(9);
  for (auto& m : grid.modules) m = rng() & 1;
  const auto img = oracle::blockImage(grid, 63, 63, 32).value();
  ASSERT_EQ(img.width(), 4096);
  ASSERT_EQ(img.height(), 4096);
  expectRoundTrip(img, "4096x4096");
}

TEST(EncodePNGTest, FileStructure) {
  const auto img = randomImage(300, 300, 11);  // incompressible: a stream of about 90 KB
  const auto png = encode(img);
  EXPECT_EQ(png.capacity(), png.size()) << "one exactly sized buffer";

  const std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
  const std::array<std::uint8_t, 21> ihdr = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 1, 44, 0, 0, 1, 44, 8, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(ihdr.begin(), ihdr.end(), png.begin() + 8));

  const auto decoded = testing::readPng(png);
  ASSERT_TRUE(decoded.ok) << decoded.error;  // libpng checks every CRC
  EXPECT_EQ(decoded.bitDepth, 8);
  EXPECT_EQ(decoded.colorType, 0);
  EXPECT_EQ(decoded.interlace, 0);

  const auto stream = inflate(png, 300, 300).stream;
  ASSERT_GT(stream.size(), 65536u);
  EXPECT_EQ(stream[0], 0x78);
  EXPECT_EQ(stream[1], 0x9C);
  std::vector<std::string> want = {"IHDR"};
  std::vector<std::uint32_t> wantLengths = {13};
  for (std::size_t at = 0; at < stream.size(); at += 32768) {
    want.push_back("IDAT");
    wantLengths.push_back(static_cast<std::uint32_t>(std::min<std::size_t>(32768, stream.size() - at)));
  }
  want.push_back("IEND");
  wantLengths.push_back(0);
  EXPECT_EQ(decoded.chunkTypes, want);
  EXPECT_EQ(decoded.chunkLengths, wantLengths);
  EXPECT_EQ(png.size(), 8 + 25 + (want.size() - 2) * 12 + stream.size() + 12) << "nothing after IEND";
}

// Each filter's row, as the PNG standard defines the five types.
std::uint8_t filtered(int type, const std::vector<std::uint8_t>& cur, const std::vector<std::uint8_t>& up,
                      std::size_t i) {
  const int x = cur[i], a = i > 0 ? cur[i - 1] : 0, b = up[i], c = i > 0 ? up[i - 1] : 0;
  int pred = 0;
  switch (type) {
    case 1: pred = a; break;
    case 2: pred = b; break;
    case 3: pred = (a + b) / 2; break;
    case 4: {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      break;
    }
  }
  return static_cast<std::uint8_t>(x - pred);
}

int expectedFilter(const std::vector<std::uint8_t>& cur, const std::vector<std::uint8_t>& up) {
  int best = -1;
  long bestCost = 0;
  for (int type : {2, 4, 0, 1, 3}) {
    long cost = 0;
    for (std::size_t i = 0; i < cur.size(); ++i) {
      const int v = filtered(type, cur, up, i);
      cost += v < 128 ? v : 256 - v;
    }
    if (best < 0 || cost < bestCost) {
      best = type;
      bestCost = cost;
    }
  }
  return best;
}

// Rows given as pictures of sample values; filter type of each row.
std::vector<int> filtersOf(const std::vector<std::vector<std::uint8_t>>& rows) {
  const auto w = static_cast<std::int64_t>(rows[0].size());
  const auto h = static_cast<std::int64_t>(rows.size());
  const auto img =
      imageOf(w, h, [&](auto x, auto y) { return rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]; });
  return filterTypes(encode(img), w, h);
}

std::vector<std::uint8_t> repeat(std::vector<std::uint8_t> pattern, std::size_t width) {
  std::vector<std::uint8_t> row;
  while (row.size() < width) row.push_back(pattern[row.size() % pattern.size()]);
  return row;
}

TEST(EncodePNGTest, FilterChoiceOnConstructedRows) {
  for (std::size_t w : {7u, 40u}) {  // the short row stays scalar, the long one is done in blocks
    SCOPED_TRACE("width " + std::to_string(w));
    const auto white = repeat({255}, w);
    const auto zeros = repeat({0}, w);
    // A white first row: Paeth costs 1, Up and None 1 per pixel, Sub ties at 1 but comes later.
    // The same row again: Up costs 0.
    EXPECT_EQ(filtersOf({white, white}), (std::vector<int>{4, 2}));
    // Zeros under 100s: Up 100 a pixel, Paeth 100, None 0, Sub ties at 0 but comes later.
    EXPECT_EQ(filtersOf({repeat({100}, w), zeros})[1], 0);
    // A flat 10 under alternating 200 and 50: Sub costs 10, everything else more.
    EXPECT_EQ(filtersOf({repeat({200, 50}, w), repeat({10}, w)})[1], 1);
    // Halving values on a zero row: Average costs 64, the rest 127.
    auto halving = zeros;
    for (std::size_t i = 0; i < 7; ++i) halving[i] = static_cast<std::uint8_t>(64 >> i);
    EXPECT_EQ(filtersOf({halving})[0], 3);
  }
}

TEST(EncodePNGTest, FilterChoiceMatchesTheRuleOnVariedRows) {
  // Random, smooth and barred rows at widths around the 16-byte blocks: the
  // type byte of each row is the cheapest filter, ties to the earlier one.
  std::set<int> seen;
  std::mt19937 rng(5);
  const std::function<std::uint8_t(std::int64_t, std::int64_t)> kinds[] = {
      [&](auto, auto) { return static_cast<std::uint8_t>(rng()); },
      [&](auto x, auto y) { return static_cast<std::uint8_t>(x * 5 + y * 3 + rng() % 3); },
      [&](auto x, auto y) { return static_cast<std::uint8_t>(((x / 3 + y / 2) % 2) * 255); },
      [&](auto x, auto y) { return static_cast<std::uint8_t>((x * x + y * 7) / (1 + rng() % 4)); },
      [&](auto x, auto) { return static_cast<std::uint8_t>(x < 20 ? rng() % 16 : 128 + rng() % 2); },
  };
  for (std::int64_t w : {1, 2, 15, 16, 17, 31, 33, 64, 65, 100, 257}) {
    for (const auto& kind : kinds) {
      const std::int64_t h = 12;
      const auto img = imageOf(w, h, kind);
      const auto types = filterTypes(encode(img), w, h);
      std::vector<std::uint8_t> up(static_cast<std::size_t>(w), 0);
      for (std::int64_t y = 0; y < h; ++y) {
        std::vector<std::uint8_t> cur(img.row(y), img.row(y) + w);
        ASSERT_EQ(types[static_cast<std::size_t>(y)], expectedFilter(cur, up)) << "width " << w << ", row " << y;
        seen.insert(types[static_cast<std::size_t>(y)]);
        up = cur;
      }
    }
  }
  EXPECT_EQ(seen, (std::set<int>{0, 1, 2, 3, 4})) << "every filter type should win somewhere";
}

// Rows given as modules on a grid come out as the same rows given as
// samples would: random grids (margins from 0, modules one to many pixels
// wide, 1 to 40 modules, often just across a block of sixteen), one grid
// over several rows or a new one from row to row, rows of one value (white
// and black) between them, and the zeros above the first row.
TEST(PngStreamTest, ModuleRowsFilterAsTheirSamples) {
  std::mt19937 rng(61);
  for (int round = 0; round < 400; ++round) {
    const std::uint64_t scale = 1 + rng() % (round % 3 == 0 ? 1 : 12);
    const std::size_t count = 1 + rng() % (round % 4 == 0 ? 40 : 17);
    const std::uint64_t left = rng() % 3 == 0 ? 0 : rng() % 9;
    const std::uint64_t right = rng() % 3 == 0 ? 0 : rng() % 9;
    const std::int64_t w = static_cast<std::int64_t>(left + count * scale + right);
    const std::int64_t h = 1 + static_cast<std::int64_t>(rng() % 9);
    auto png = PngStream::start(w, h).value();
    auto whole = GrayImage::uninitialized(w, h).value();
    for (std::int64_t y = 0; y < h; ++y) {
      std::uint8_t* row = whole.row(y);
      const int kind = static_cast<int>(rng() % 5);
      if (kind == 0) {
        // A row of one value.
        const std::uint8_t v = rng() % 2 == 0 ? 255 : 0;
        std::memset(row, v, static_cast<std::size_t>(w));
        const ByteRun run{static_cast<std::size_t>(w), v};
        png.putRuns({&run, 1});
        continue;
      }
      // Modules on this round's grid, or now and then on another one.
      std::uint64_t s = scale, l = left;
      std::size_t n = count;
      if (kind == 1 && w > 1) {
        s = 1 + rng() % std::min<std::uint64_t>(3, static_cast<std::uint64_t>(w));
        n = 1 + static_cast<std::size_t>(rng()) % static_cast<std::size_t>(w / static_cast<std::int64_t>(s));
        l = rng() % (static_cast<std::uint64_t>(w) - n * s + 1);
      }
      std::vector<std::uint8_t> samples(n);
      for (auto& v : samples) v = rng() % 2 == 0 ? 255 : 0;
      std::memset(row, 255, static_cast<std::size_t>(w));
      for (std::size_t i = 0; i < n; ++i) std::memset(row + l + i * s, samples[i], s);
      png.putModules(samples.data(), n, s, l);
    }
    ASSERT_EQ(oracle::imageData(png.finish().value()).rows, oracle::filteredRows(whole))
        << "round " << round << ": " << count << " modules of " << scale << " from " << left << ", width " << w;
  }
}

TEST(EncodePNGTest, RefusesSizesPNGCannotHold) {
  EXPECT_TRUE(encodePNG(GrayImage{}).error().is(ErrPNGSize));
  EXPECT_TRUE(encodePNG(GrayImage::blank(5, 0).value()).error().is(ErrPNGSize));
  EXPECT_TRUE(encodePNG(GrayImage::blank(0, 5).value()).error().is(ErrPNGSize));
  // 2 GiB of untouched zero pages each: refused before any row is read.
  EXPECT_TRUE(encodePNG(GrayImage::blank(kMaxPNGDimension + 1, 1).value()).error().is(ErrPNGSize));
  EXPECT_TRUE(encodePNG(GrayImage::blank(1, kMaxPNGDimension + 1).value()).error().is(ErrPNGSize));
}

// Rows said to equal the one above come out as rows given again would.
TEST(PngStreamTest, RepeatedRowsAreTheRowsGivenAgain) {
  const auto img = randomImage(50, 3, 8);
  for (std::int64_t copies : {1, 2, 700}) {
    auto png = PngStream::start(50, 3 + copies).value();
    for (std::int64_t y = 0; y < 3; ++y) png.putRow(img.row(y));
    png.repeatRow(copies);
    auto whole = GrayImage::uninitialized(50, 3 + copies).value();
    for (std::int64_t y = 0; y < 3 + copies; ++y) std::memcpy(whole.row(y), img.row(std::min<std::int64_t>(y, 2)), 50);
    EXPECT_EQ(oracle::imageData(png.finish().value()).rows, oracle::filteredRows(whole)) << copies;
  }
  // Every row must be given before the file ends.
  auto png = PngStream::start(4, 2).value();
  const std::uint8_t row[4] = {9, 9, 9, 9};
  png.putRow(row);
  EXPECT_TRUE(png.finish().error().is(ErrPNGCompress));
}

// A thread keeps the last small image's buffers for the next image; what
// they held before must not show in the next file.
TEST(PngStreamTest, SameFileWhateverCameBeforeOnTheThread) {
  // Module rows on two grids with copies, a row of runs between.
  const auto probe = [] {
    auto png = PngStream::start(90, 40).value();
    std::mt19937 rng(5);
    for (int band = 0; band < 4; ++band) {
      std::vector<std::uint8_t> samples(20 + band % 2);
      for (auto& v : samples) v = rng() % 2 == 0 ? 255 : 0;
      png.putModules(samples.data(), samples.size(), 4, band % 2 == 0 ? 3 : 0);
      png.repeatRow(8);
    }
    const ByteRun runs[3] = {{30, 0}, {30, 255}, {30, 7}};
    png.putRuns(runs);
    png.repeatRow(3);
    return png.finish().value();
  };
  std::vector<std::uint8_t> fresh;
  std::thread([&] { fresh = probe(); }).join();

  const std::vector<std::function<void()>> before = {
      // Rows of many runs, and wider rows of one-pixel modules.
      [] { encodePNG(randomImage(60, 8, 4)).value(); },
      [] {
        auto png = PngStream::start(600, 3).value();
        std::vector<std::uint8_t> samples(590);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 3 == 0 ? 0 : 255;
        for (int y = 0; y < 3; ++y) png.putModules(samples.data(), samples.size(), 1, 5);
        png.finish().value();
      },
      // Left before its last row.
      [] {
        auto png = PngStream::start(90, 10).value();
        const std::uint8_t samples[3] = {0, 255, 0};
        png.putModules(samples, 3, 30, 0);
      },
      // Too large to be kept.
      [] { encodePNG(randomImage(20'000, 2, 6)).value(); },
  };
  for (std::size_t k = 0; k < before.size(); ++k) {
    before[k]();
    EXPECT_EQ(probe(), fresh) << "after case " << k;
  }
}

TEST(EncodePNGTest, SameBytesFromFourThreadsAtOnce) {
  const auto img = randomImage(300, 200, 21);
  const auto want = encode(img);
  std::array<std::vector<std::uint8_t>, 4> got;
  std::vector<std::thread> threads;
  for (auto& g : got) {
    threads.emplace_back([&img, &g] {
      for (int i = 0; i < 5; ++i) g = encodePNG(img).value();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, want);
}

}  // namespace
}  // namespace markforge::barcode
