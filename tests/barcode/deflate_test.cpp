#include "barcode/deflate.hpp"
#include "barcode/deflate_internal.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <numeric>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "barcode/generator.hpp"
#include "barcode/png.hpp"
#include "barcode/raster.hpp"
#include "support/oracle.hpp"
#include "support/png_read.hpp"
#include "symbol/symbol.hpp"

namespace markforge::barcode {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes compress(const Bytes& in) {
  Bytes out(zlibCompressBound(in.size()));
  const auto n = zlibCompress(in.data(), in.size(), out.data());
  EXPECT_TRUE(n.ok());
  out.resize(n.ok() ? *n : 0);
  return out;
}

// Inflates with libdeflate, which also checks the header, the Adler-32 and
// that the stream ends exactly where its data does.
::testing::AssertionResult inflatesTo(const Bytes& stream, const Bytes& want) {
  if (stream.size() < 6 || stream[0] != 0x78 || stream[1] != 0x9C)
    return ::testing::AssertionFailure() << "no 78 9C header";
  Bytes back(want.size() + 1);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t used = 0;
  std::size_t got = 0;
  const auto r = libdeflate_zlib_decompress_ex(d, stream.data(), stream.size(), back.data(), back.size(), &used, &got);
  libdeflate_free_decompressor(d);
  if (r != LIBDEFLATE_SUCCESS) return ::testing::AssertionFailure() << "libdeflate result " << r;
  if (used != stream.size())
    return ::testing::AssertionFailure() << "stream of " << stream.size() << " bytes ends at " << used;
  back.resize(got);
  if (back != want) {
    const auto at = std::mismatch(back.begin(), back.end(), want.begin(), want.end());
    return ::testing::AssertionFailure() << "inflated " << got << " bytes of " << want.size()
                                         << ", first difference at " << (at.first - back.begin());
  }
  return ::testing::AssertionSuccess();
}

// A sink that keeps what a stream writes, and the size of each piece.
struct Collect final : ByteSink {
  void write(const std::uint8_t* data, std::size_t n) override {
    sizes.push_back(n);
    bytes.insert(bytes.end(), data, data + n);
  }
  Bytes bytes;
  std::vector<std::size_t> sizes;
};

Bytes randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

// A byte, then a run of `len` bytes of another value.
Bytes runAfterAByte(std::size_t len) {
  Bytes b(len + 1, 5);
  b[0] = 1;
  return b;
}

Bytes repeated(std::size_t n, const Bytes& pattern) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = pattern[i % pattern.size()];
  return b;
}

std::vector<ByteRun> runsOf(const Bytes& b) {
  std::vector<ByteRun> runs;
  appendRunsOf(runs, b.data(), b.size());
  return runs;
}

// Rows of `stride` bytes: a filter-type byte, then `width` samples; some rows
// new, the rest copies of the row before or two rows before.
Bytes rowsLike(std::size_t width, std::size_t height, unsigned seed, int percentNew) {
  std::mt19937 rng(seed);
  const std::size_t stride = width + 1;
  Bytes b(stride * height);
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* row = b.data() + y * stride;
    const int pick = static_cast<int>(rng() % 100);
    if (y >= 2 && pick >= percentNew + (100 - percentNew) / 2) {
      std::memcpy(row, row - 2 * stride, stride);
    } else if (y >= 1 && pick >= percentNew) {
      std::memcpy(row, row - stride, stride);
    } else {
      row[0] = static_cast<std::uint8_t>(rng() % 5);
      std::uint8_t v = 0;
      for (std::size_t x = 1; x < stride; ++x) {
        if (rng() % 8 == 0) v = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : (v ? 0 : 255));
        row[x] = v;
      }
    }
  }
  return b;
}

// The filtered rows encodePNG made for an image (the IDAT stream inflated).
Bytes filteredRows(const std::vector<std::uint8_t>& png, std::size_t width, std::size_t height) {
  Bytes stream;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t len =
        (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) | (std::size_t{png[at + 2]} << 8) | png[at + 3];
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0)
      stream.insert(stream.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    png.begin() + static_cast<std::ptrdiff_t>(at + 8 + len));
    at += 12 + len;
  }
  Bytes rows(height * (width + 1));
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  const auto r = libdeflate_zlib_decompress(d, stream.data(), stream.size(), rows.data(), rows.size(), &got);
  libdeflate_free_decompressor(d);
  EXPECT_EQ(r, LIBDEFLATE_SUCCESS);
  EXPECT_EQ(got, rows.size());
  return rows;
}

// The length of a PNG file's zlib stream: its IDAT chunks' payloads.
std::size_t idatBytes(const std::vector<std::uint8_t>& png) {
  std::size_t total = 0;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t len =
        (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) | (std::size_t{png[at + 2]} << 8) | png[at + 3];
    if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) total += len;
    at += 12 + len;
  }
  return total;
}

std::size_t libdeflateSize(const Bytes& in) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  Bytes out(libdeflate_zlib_compress_bound(c, in.size()));
  const std::size_t n = libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  return n;
}

struct Input {
  std::string name;
  std::function<Bytes()> make;
};

TEST(ZlibCompressRowsTest, InflatesToTheInput) {
  const std::vector<Input> inputs = {
      {"empty", [] { return Bytes{}; }},
      {"one byte", [] { return Bytes{42}; }},
      {"two bytes",
       [] {
         return Bytes{0, 0};
       }},
      {"three equal bytes",
       [] {
         return Bytes{7, 7, 7};
       }},
      {"four equal bytes",
       [] {
         return Bytes{7, 7, 7, 7};
       }},
      {"short text", [] { return Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'd'}; }},
      {"zeros 1 MB", [] { return Bytes(1 << 20, 0); }},
      {"0xFF 100 KB", [] { return Bytes(100'000, 0xFF); }},
      {"random 100 KB", [] { return randomBytes(100'000, 1); }},
      {"period 3",
       [] {
         return repeated(50'000, {1, 2, 3});
       }},
      {"period 7",
       [] {
         return repeated(50'000, {9, 0, 0, 4, 0, 255, 1});
       }},
      {"period 1000", [] { return repeated(60'000, randomBytes(1000, 2)); }},
      {"run of 257", [] { return runAfterAByte(257); }},
      {"run of 258", [] { return runAfterAByte(258); }},
      {"run of 259", [] { return runAfterAByte(259); }},
      {"run of 516", [] { return runAfterAByte(516); }},
      {"runs of 3..300 of alternating values",
       [] {
         Bytes b;
         for (std::size_t len = 3; len <= 300; ++len)
           b.insert(b.end(), len, static_cast<std::uint8_t>(len & 1 ? 0 : 255));
         return b;
       }},
      {"zeros 32767", [] { return Bytes(32767, 0); }},
      {"zeros 32768", [] { return Bytes(32768, 0); }},
      {"zeros 32769", [] { return Bytes(32769, 0); }},
      {"random 8191 (one block's symbols)", [] { return randomBytes(8191, 3); }},
      {"random 8192", [] { return randomBytes(8192, 4); }},
      {"random 8193", [] { return randomBytes(8193, 5); }},
      {"random 65535 (one stored piece)", [] { return randomBytes(65535, 6); }},
      {"random 65536", [] { return randomBytes(65536, 7); }},
      {"random 200000", [] { return randomBytes(200'000, 8); }},
      {"a random block copied 40000 bytes on (out of reach)",
       [] {
         Bytes b = randomBytes(100'000, 9);
         std::copy(b.begin(), b.begin() + 20'000, b.begin() + 40'000);
         return b;
       }},
      {"random then zeros then random",
       [] {
         Bytes b = randomBytes(30'000, 10);
         b.resize(90'000, 0);
         const Bytes tail = randomBytes(30'000, 11);
         std::copy(tail.begin(), tail.end(), b.begin() + 60'000);
         return b;
       }},
      {"rows of width 1", [] { return rowsLike(1, 5000, 12, 30); }},
      {"rows of width 100", [] { return rowsLike(100, 3000, 13, 20); }},
      {"rows of width 257", [] { return rowsLike(257, 500, 14, 20); }},
      {"rows of width 258", [] { return rowsLike(258, 500, 15, 20); }},
      {"rows of width 16384 (two rows out of reach)", [] { return rowsLike(16384, 40, 16, 30); }},
      {"rows of width 40000 (one row out of reach)", [] { return rowsLike(40000, 20, 17, 30); }},
      {"rows of width 100, more of them new", [] { return rowsLike(100, 3000, 18, 20); }},
      {"identical rows of width 20000", [] { return rowsLike(20000, 60, 19, 1); }},
  };
  for (const Input& in : inputs) {
    const Bytes data = in.make();
    const Bytes stream = compress(data);
    EXPECT_TRUE(inflatesTo(stream, data)) << in.name;
    EXPECT_LE(stream.size(), zlibCompressBound(data.size())) << in.name;
  }
}

// Pieces that barcode rows are made of and that pull each path of the
// matcher in turn: runs, copies from near and far back, whole rows from one
// and two rows up, noise; cut at random and compressed with a random stride.
TEST(ZlibCompressRowsTest, RandomStreamsInflateToTheirInput) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 300; ++round) {
    const std::size_t stride = 1 + rng() % (round % 3 == 0 ? 40'000 : 600);
    const std::size_t target = rng() % (round % 10 == 0 ? 400'000 : 20'000);
    Bytes b;
    b.reserve(target + 70'000);
    while (b.size() < target) {
      const std::size_t len = 1 + rng() % (rng() % 4 == 0 ? 3000 : 300);
      switch (rng() % 6) {
        case 0: b.insert(b.end(), len, static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 0)); break;
        case 1: {
          const Bytes noise = randomBytes(len, static_cast<unsigned>(rng()));
          b.insert(b.end(), noise.begin(), noise.end());
          break;
        }
        case 2:
        case 3: {
          const std::size_t back = stride * (1 + rng() % 2);
          if (b.size() < back) break;
          for (std::size_t i = 0; i < len; ++i) b.push_back(b[b.size() - back]);
          break;
        }
        default: {
          if (b.empty()) break;
          const std::size_t dist = 1 + rng() % std::min<std::size_t>(b.size(), 40'000);
          for (std::size_t i = 0; i < len; ++i) b.push_back(b[b.size() - dist]);
          break;
        }
      }
    }
    b.resize(target);
    const Bytes stream = compress(b);
    ASSERT_TRUE(inflatesTo(stream, b)) << "round " << round << ", " << b.size() << " bytes, stride " << stride;
    ASSERT_LE(stream.size(), zlibCompressBound(b.size()));
  }
}

// A stream made piece by piece, with rows given once and then as copies
// (one match a row up in rows the window reaches, appended one by one in
// wider ones), inflates to the same bytes as the whole input given at once;
// its pieces reach the sink at 32768 bytes each, the last one shorter.
TEST(ZlibStreamTest, PiecesAndCopiesInflateToTheirInput) {
  std::mt19937 rng(77);
  for (int round = 0; round < 120; ++round) {
    const std::size_t stride = 1 + rng() % (round % 4 == 0 ? 70'000 : round % 4 == 1 ? 300 : 20'000);
    Collect sink;
    auto stream = ZlibStream::start(sink).value();
    Bytes want;
    const int pieces = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < pieces; ++k) {
      Bytes row = rng() % 3 == 0 ? randomBytes(stride, static_cast<unsigned>(rng())) : Bytes(stride, 0);
      if (rng() % 2 == 0) row[0] = 2;
      if (rng() % 3 == 0) {
        // Up to about 3 MB of copies: enough to pass the buffer many times.
        const std::uint64_t copies = rng() % (rng() % 4 == 0 ? std::max<std::size_t>(5, 3'000'000 / stride) : 5);
        stream.appendCopies(runsOf(row), copies);
        for (std::uint64_t c = 0; c < copies; ++c) want.insert(want.end(), row.begin(), row.end());
      } else {
        const std::size_t n = rng() % (2 * stride + 1);
        const Bytes bytes = randomBytes(n, static_cast<unsigned>(rng()));
        const Bytes& piece = rng() % 2 == 0 ? bytes : Bytes(n, static_cast<std::uint8_t>(rng() % 2 * 255));
        if (rng() % 2 == 0) {
          stream.appendBytes(piece.data(), piece.size());
        } else {
          stream.append(runsOf(piece));
        }
        want.insert(want.end(), piece.begin(), piece.end());
      }
    }
    stream.finish();
    ASSERT_TRUE(inflatesTo(sink.bytes, want))
        << "round " << round << ", stride " << stride << ", " << want.size() << " bytes";
    for (std::size_t i = 0; i + 1 < sink.sizes.size(); ++i) ASSERT_EQ(sink.sizes[i], ZlibStream::kPiece);
    ASSERT_LE(sink.sizes.back(), ZlibStream::kPiece);
  }
}

// Copies of a row the way PNG gives rows equal to the one above (filter
// type 2, then zeros) cost a few bytes each, narrow or wider than the window.
TEST(ZlibStreamTest, CopiesOfAnEqualRowCostAFewBytesEach) {
  struct Count final : ByteSink {
    void write(const std::uint8_t*, std::size_t n) override { total += n; }
    std::size_t total = 0;
  } sink;
  for (const std::size_t width : {100, 3700, 65535}) {
    sink.total = 0;
    Bytes row(width + 1, 0);
    row[0] = 2;
    auto stream = ZlibStream::start(sink).value();
    const std::uint64_t copies = 1'000'000'000 / width;
    stream.appendCopies(runsOf(row), copies);
    stream.finish();
    // About two bits per 258-byte match, the least a deflate match costs.
    EXPECT_LE(static_cast<double>(sink.total) / static_cast<double>(copies), 3 + static_cast<double>(width) / 258 * 0.3)
        << width;
  }
}

// The copies of a row of one byte and zeros (the rows PNG gives as equal to
// the row above) have a shortcut of their own; it must choose what the
// general coding of copies chooses, so that both give the same stream. The
// same row with an empty run in it takes the general way.
TEST(ZlibStreamTest, CopiesOfTheCommonRowCodeAsAnyRowsCopies) {
  std::mt19937 rng(19);
  for (const std::size_t zeros : {1, 2, 100, 256, 257, 258, 259, 330, 515, 516, 600, 3000}) {
    for (const std::uint64_t copies : {1, 2, 3, 9, 40, 200}) {
      // Bands of a row and its copies, as a PNG of module rows makes them;
      // the same copies again come within reach of the earlier ones.
      Collect common, general;
      auto a = ZlibStream::start(common).value();
      auto b = ZlibStream::start(general).value();
      Bytes want;
      for (int band = 0; band < 3; ++band) {
        const Bytes row = rowsLike(zeros, 1, static_cast<unsigned>(rng()), 100);
        a.append(runsOf(row));
        b.append(runsOf(row));
        const ByteRun lead{1, 2};
        const ByteRun rest{zeros, 0};
        const ByteRun commonRow[2] = {lead, rest};
        const ByteRun generalRow[3] = {lead, {0, 0}, rest};
        a.appendCopies(commonRow, copies);
        b.appendCopies(generalRow, copies);
        want.insert(want.end(), row.begin(), row.end());
        for (std::uint64_t c = 0; c < copies; ++c) {
          want.push_back(2);
          want.insert(want.end(), zeros, 0);
        }
      }
      a.finish();
      b.finish();
      ASSERT_TRUE(inflatesTo(common.bytes, want)) << zeros << " zeros, " << copies << " copies";
      EXPECT_EQ(common.bytes, general.bytes) << zeros << " zeros, " << copies << " copies";
    }
  }
}

// A stream's bytes do not depend on what the thread compressed before it:
// a stream finished, one left unfinished, one of copies of the same row,
// one of copies past the window, or a large one whose memory is not kept.
TEST(ZlibStreamTest, SameBytesWhateverCameBeforeOnTheThread) {
  const Bytes rows = rowsLike(240, 60, 5, 30);
  const Bytes noise = randomBytes(20'000, 3);
  Bytes row(241, 0);
  row[0] = 2;
  // Rows, copies of a row, then bytes; and noise (stored blocks), then
  // copies of the same row.
  const auto rowsThenCopies = [&](ZlibStream& stream, Bytes& want) {
    stream.append(runsOf(rows));
    stream.appendCopies(runsOf(row), 40);
    stream.appendBytes(rows.data(), 500);
    want = rows;
    for (int c = 0; c < 40; ++c) want.insert(want.end(), row.begin(), row.end());
    want.insert(want.end(), rows.begin(), rows.begin() + 500);
  };
  const auto noiseThenCopies = [&](ZlibStream& stream, Bytes& want) {
    stream.appendBytes(noise.data(), noise.size());
    stream.appendCopies(runsOf(row), 30);
    want = noise;
    for (int c = 0; c < 30; ++c) want.insert(want.end(), row.begin(), row.end());
  };
  using Fill = std::function<void(ZlibStream&, Bytes&)>;
  const auto streamOf = [](const Fill& fill, bool finish = true) {
    Collect sink;
    auto stream = ZlibStream::start(sink).value();
    Bytes want;
    fill(stream, want);
    if (finish) stream.finish();
    return std::make_pair(sink.bytes, want);
  };
  const std::vector<Fill> probes = {rowsThenCopies, noiseThenCopies};
  std::vector<Bytes> fresh;
  for (const Fill& probe : probes) {
    const auto [bytes, want] = streamOf(probe);
    ASSERT_TRUE(inflatesTo(bytes, want));
    fresh.push_back(bytes);
  }

  const std::vector<std::function<void()>> before = {
      [&] { streamOf(rowsThenCopies); },
      [&] { streamOf(noiseThenCopies, false); },
      [&] { streamOf([&](ZlibStream& z, Bytes&) { z.appendCopies(runsOf(row), 35); }, false); },
      [&] { streamOf([&](ZlibStream& z, Bytes&) { z.appendCopies(runsOf(row), 100'000); }); },
      [&] {
        Bytes wide(3001, 0);
        wide[0] = 2;
        streamOf([&](ZlibStream& z, Bytes&) { z.appendCopies(runsOf(wide), 60); });
      },
      [&] { compress(randomBytes(3'000'000, 9)); },
  };
  for (std::size_t k = 0; k < before.size(); ++k) {
    for (std::size_t i = 0; i < probes.size(); ++i) {
      before[k]();
      EXPECT_EQ(streamOf(probes[i]).first, fresh[i]) << "probe " << i << " after case " << k;
    }
  }
}

TEST(ZlibCompressRowsTest, IncompressibleInputGrowsByAtMostATenthOfAPercent) {
  for (const std::size_t n : {std::size_t{100'000}, std::size_t{1} << 20, std::size_t{5'000'000}}) {
    const Bytes data = randomBytes(n, static_cast<unsigned>(n));
    const Bytes stream = compress(data);
    EXPECT_TRUE(inflatesTo(stream, data));
    EXPECT_LE(stream.size(), n + n / 1000) << n;
  }
}

// The rows encodePNG produces for barcode images at the service's usual
// settings compress at least about as well as with libdeflate at level 6
// (at most 5% larger).
TEST(ZlibCompressRowsTest, BarcodeRowsAsSmallAsLibdeflateLevel6) {
  struct Image {
    std::string name;
    std::function<Result<std::vector<std::uint8_t>>()> png;
  };
  const auto opts = [](std::string text, std::int64_t module, std::int64_t quiet, std::int64_t height, bool label) {
    GenerateOptions o;
    o.Text = std::move(text);
    o.Module = module;
    o.Quiet = quiet;
    o.Height = height;
    o.Label = label;
    return o;
  };
  const std::vector<Image> images = {
      {"qr", [&] { return GenerateQRPNG(opts("https://example.com/p/8f3a", 10, 4, 0, false)); }},
      {"datamatrix", [&] { return GenerateDataMatrixPNG(opts("SN 4711-0815-2024", 10, 4, 0, false)); }},
      {"aztec", [&] { return GenerateAztecPNG(opts("TKT 2024-06-01 FRA-MUC 14A ADULT", 10, 4, 0, false)); }},
      {"pdf417",
       [&] { return GeneratePDF417PNG(opts("Erika Mustermann, Heidestr. 17, 51147 Koeln", 3, 2, 0, false)); }},
      {"code128 labelled", [&] { return GenerateCode128PNG(opts("MF-2024-000123", 3, 10, 80, true)); }},
      {"code39 labelled", [&] { return GenerateCode39PNG(opts("CODE39 TEST", 3, 10, 80, true)); }},
      {"ean13 labelled", [&] { return GenerateEAN13PNG(opts("400638133393", 3, 10, 80, true)); }},
      {"itf", [&] { return GenerateITFPNG(opts("12345678", 3, 10, 80, false)); }},
      {"codabar, tall and wide", [&] { return GenerateCodabarPNG(opts("A4015612345678B", 12, 10, 2000, true)); }},
  };
  for (const Image& image : images) {
    const auto png = image.png();
    ASSERT_TRUE(png.ok()) << image.name << ": " << png.error().message();
    const auto decoded = testing::readPng(*png);
    ASSERT_TRUE(decoded.ok) << image.name;
    const std::size_t width = static_cast<std::size_t>(decoded.width);
    const Bytes rows = filteredRows(*png, width, static_cast<std::size_t>(decoded.height));
    const Bytes ours = compress(rows);
    EXPECT_TRUE(inflatesTo(ours, rows)) << image.name;
    const std::size_t theirs = libdeflateSize(rows);
    EXPECT_LE(static_cast<double>(ours.size()), 1.05 * static_cast<double>(theirs)) << image.name;
    // The PNG's own stream, its repeated rows coded as copies, too.
    const std::size_t streamed = idatBytes(*png);
    EXPECT_LE(static_cast<double>(streamed), 1.05 * static_cast<double>(theirs)) << image.name;
  }
}

TEST(ZlibCompressRowsTest, BarcodeAtThePixelLimit) {
  symbol::Symbol grid(177, 177);
  std::mt19937 rng(40);
  for (auto& m : grid.modules) m = rng() & 1;
  const auto img = oracle::blockImage(grid, 22, 22, 101).value();
  ASSERT_EQ(img.width(), 4096);
  const auto png = oracle::encodePNG(img);
  ASSERT_TRUE(png.ok());
  const Bytes rows = filteredRows(*png, 4096, 4096);
  const Bytes ours = compress(rows);
  EXPECT_TRUE(inflatesTo(ours, rows));
  EXPECT_LE(static_cast<double>(ours.size()), 1.05 * static_cast<double>(libdeflateSize(rows)));
}

// The writer's wide puts (up to 48 bits: the longest length code and its
// extra bits joined with the longest distance code and its own), between
// narrow ones from any pending count and around empty ones, keep every bit
// in order; a stretch of them long enough to grow the buffer while another
// part is still pending.
TEST(BitWriterTest, WidePutsKeepEveryBitInOrder) {
  std::mt19937_64 rng(7);
  deflate::BitWriter out;
  std::vector<bool> want;
  const auto expect = [&](std::uint64_t v, unsigned n) {
    for (unsigned b = 0; b < n; ++b) want.push_back(((v >> b) & 1u) != 0);
  };
  const auto bits = [&](unsigned n) { return n == 0 ? 0 : rng() >> (64 - n); };
  for (int stretch = 0; stretch < 200; ++stretch) {
    const unsigned narrow = static_cast<unsigned>(rng() % 4);
    const std::size_t wide = stretch % 50 == 49 ? 5000 : static_cast<std::size_t>(rng() % 40);
    out.ensure(16 + 4 * narrow + 6 * wide);
    for (unsigned i = 0; i < narrow; ++i) {
      const unsigned n = static_cast<unsigned>(rng() % 33);
      const std::uint64_t v = bits(n);
      out.put(v, n);
      expect(v, n);
    }
    deflate::BitWriter::Cursor w = out.begin();
    w.settle();
    for (std::size_t i = 0; i < wide; ++i) {
      const unsigned n = i % 7 == 0 ? 48 : static_cast<unsigned>(rng() % 49);
      const std::uint64_t v = bits(n);
      w.putWide(v, n);
      expect(v, n);
    }
    out.end(w);
  }
  out.alignToByte();
  Collect sink;
  out.drain(sink, true);
  ASSERT_EQ(sink.bytes.size(), (want.size() + 7) / 8);
  for (std::size_t b = 0; b < want.size(); ++b) {
    ASSERT_EQ(((sink.bytes[b / 8] >> (b % 8)) & 1u) != 0, want[b]) << "bit " << b;
  }
}

// Code lengths: never over the limit, a complete code (Kraft sum exactly
// one), and a more frequent symbol never with a longer code; frequencies
// that grow like Fibonacci numbers give Huffman codes far over 15 bits.
TEST(BuildCodeLengthsTest, LimitedCompleteAndOrdered) {
  struct Case {
    std::string name;
    std::vector<std::uint32_t> freq;
    unsigned limit;
  };
  std::vector<Case> cases;
  std::vector<std::uint32_t> fib(286, 0);
  std::uint32_t a = 1, b = 1;
  for (unsigned i = 0; i < 30; ++i) {
    fib[i * 9] = a;
    b = std::exchange(a, a + b);
  }
  cases.push_back({"Fibonacci, 15 bits", fib, 15});
  std::vector<std::uint32_t> fib19(19, 0);
  a = 1, b = 1;
  for (unsigned i = 0; i < 19; ++i) {
    fib19[i] = a;
    b = std::exchange(a, a + b);
  }
  cases.push_back({"Fibonacci, 19 symbols, 7 bits", fib19, 7});
  cases.push_back({"one used symbol", std::vector<std::uint32_t>{0, 0, 5, 0}, 15});
  cases.push_back({"one used symbol, the first", std::vector<std::uint32_t>{5, 0, 0}, 15});
  cases.push_back({"none used", std::vector<std::uint32_t>(30, 0), 15});
  cases.push_back({"all equal, 286", std::vector<std::uint32_t>(286, 1), 15});
  cases.push_back({"all equal, 19 symbols at 7 bits", std::vector<std::uint32_t>(19, 3), 7});
  std::mt19937 rng(5);
  for (int i = 0; i < 50; ++i) {
    std::vector<std::uint32_t> f(i % 2 ? 286 : 19);
    for (auto& v : f) v = rng() % 4 == 0 ? 0 : (1u << (rng() % 20)) + rng() % 100;
    cases.push_back({"random " + std::to_string(i), f, i % 2 ? 15u : 7u});
  }
  for (const Case& c : cases) {
    const unsigned n = static_cast<unsigned>(c.freq.size());
    std::vector<std::uint8_t> lens(n, 99);
    deflate::buildCodeLengths(c.freq.data(), n, c.limit, lens.data());
    std::uint64_t kraft = 0;
    unsigned coded = 0;
    for (unsigned s = 0; s < n; ++s) {
      ASSERT_LE(lens[s], c.limit) << c.name << ", symbol " << s;
      if (c.freq[s] > 0) {
        EXPECT_GT(lens[s], 0) << c.name << ", symbol " << s;
      }
      if (lens[s] > 0) {
        ++coded;
        kraft += std::uint64_t{1} << (c.limit - lens[s]);
      }
      for (unsigned t = 0; t < n; ++t) {
        if (c.freq[s] > c.freq[t] && c.freq[t] > 0) {
          EXPECT_LE(lens[s], lens[t]) << c.name << ", symbols " << s << ", " << t;
        }
      }
    }
    EXPECT_GE(coded, 2u) << c.name;
    EXPECT_EQ(kraft, std::uint64_t{1} << c.limit) << c.name;
  }
}

// Where the limit does not bind, the lengths cost exactly as many bits as a
// Huffman code's (the sum of the weights of all merged nodes).
TEST(BuildCodeLengthsTest, OptimalWhenTheLimitDoesNotBind) {
  std::mt19937 rng(11);
  for (int round = 0; round < 100; ++round) {
    std::vector<std::uint32_t> freq(2 + rng() % 285);
    // Weights within a factor of ten keep a Huffman code of 287 symbols under 13 bits.
    for (auto& v : freq) v = rng() % 5 == 0 ? 0 : 100 + rng() % 901;
    freq[0] = freq[1] = 100;
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> queue;
    for (const auto v : freq) {
      if (v > 0) queue.push(v);
    }
    std::uint64_t huffman = 0;
    while (queue.size() > 1) {
      const std::uint64_t x = queue.top();
      queue.pop();
      const std::uint64_t y = queue.top();
      queue.pop();
      huffman += x + y;
      queue.push(x + y);
    }
    std::vector<std::uint8_t> lens(freq.size());
    deflate::buildCodeLengths(freq.data(), static_cast<unsigned>(freq.size()), 15, lens.data());
    std::uint64_t cost = 0;
    for (std::size_t s = 0; s < freq.size(); ++s) cost += std::uint64_t{freq[s]} * lens[s];
    EXPECT_EQ(cost, huffman) << "round " << round;
  }
}

// A small inflater (RFC 1951) for the test below: it reads the stream symbol
// by symbol and keeps how each match length was coded, which a general
// inflater does not tell.
class SymbolReader {
 public:
  struct LengthCode {
    unsigned code, extra, length;
  };

  explicit SymbolReader(const Bytes& zlib) : in_(zlib) {}

  // Inflates the zlib stream; false with a reason on any malformed part.
  bool run() {
    if (in_.size() < 6) return fail("too short");
    pos_ = 16;  // the two header bytes
    for (bool last = false; !last;) {
      last = bits(1) == 1;
      const unsigned type = bits(2);
      if (type == 0) {
        pos_ = (pos_ + 7) / 8 * 8;
        const unsigned len = bits(16), nlen = bits(16);
        if ((len ^ 0xFFFF) != nlen) return fail("stored length");
        for (unsigned i = 0; i < len; ++i) out.push_back(static_cast<std::uint8_t>(bits(8)));
      } else if (type == 1) {
        std::vector<std::uint8_t> lens(288 + 30, 5);
        std::fill(lens.begin(), lens.begin() + 144, 8);
        std::fill(lens.begin() + 144, lens.begin() + 256, 9);
        std::fill(lens.begin() + 256, lens.begin() + 280, 7);
        std::fill(lens.begin() + 280, lens.begin() + 288, 8);
        if (!block(lens, 288)) return false;
      } else if (type == 2) {
        const unsigned nlit = bits(5) + 257, ndist = bits(5) + 1, nclen = bits(4) + 4;
        static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::vector<std::uint8_t> clens(19, 0);
        for (unsigned i = 0; i < nclen; ++i) clens[kOrder[i]] = static_cast<std::uint8_t>(bits(3));
        const Code clen(clens.data(), 19);
        std::vector<std::uint8_t> lens;
        while (lens.size() < nlit + ndist && !overrun_) {
          const int sym = clen.decode(*this);
          if (sym < 16) {
            lens.push_back(static_cast<std::uint8_t>(sym));
            continue;
          }
          if (sym == 16 && lens.empty()) return fail("repeat without a length");
          const std::uint8_t value = sym == 16 ? lens.back() : 0;
          const unsigned times = sym == 16 ? 3 + bits(2) : sym == 17 ? 3 + bits(3) : 11 + bits(7);
          lens.insert(lens.end(), times, value);
        }
        if (lens.size() != nlit + ndist) return fail("code lengths overrun");
        if (!block(lens, nlit)) return false;
      } else {
        return fail("block type 3");
      }
      if (overrun_) return fail("stream ends inside a block");
      ++blocks[type];
    }
    return true;
  }

  Bytes out;
  std::vector<LengthCode> lengthCodes;
  std::vector<std::size_t> distances;  // of each match, in order
  int blocks[3] = {0, 0, 0};           // stored, fixed, dynamic
  std::string error;

 private:
  // A canonical prefix code, decoded bit by bit.
  class Code {
   public:
    Code(const std::uint8_t* lens, unsigned n) {
      for (unsigned s = 0; s < n; ++s) ++count_[lens[s]];
      count_[0] = 0;
      unsigned offs[16] = {0};
      for (int l = 1; l < 16; ++l) offs[l] = offs[l - 1] + count_[l - 1];
      symbols_.resize(n);
      for (unsigned s = 0; s < n; ++s) {
        if (lens[s] != 0) symbols_[offs[lens[s]]++] = static_cast<int>(s);
      }
    }
    int decode(SymbolReader& r) const {
      int code = 0, first = 0, index = 0;
      for (int l = 1; l < 16; ++l) {
        code |= static_cast<int>(r.bits(1));
        const int count = static_cast<int>(count_[l]);
        if (code - first < count) return symbols_[static_cast<std::size_t>(index + code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
      }
      r.overrun_ = true;  // no such code
      return 0;
    }

   private:
    unsigned count_[16] = {0};
    std::vector<int> symbols_;
  };

  // One block's symbols, with literal/length lengths lens[0, nlit) and
  // distance lengths after them.
  bool block(const std::vector<std::uint8_t>& lens, unsigned nlit) {
    static constexpr unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    const Code lit(lens.data(), nlit);
    const Code dist(lens.data() + nlit, static_cast<unsigned>(lens.size()) - nlit);
    while (!overrun_) {
      const int sym = lit.decode(*this);
      if (sym < 256) {
        out.push_back(static_cast<std::uint8_t>(sym));
        continue;
      }
      if (sym == 256) return true;
      if (sym > 285) return fail("length code above 285");
      const unsigned code = static_cast<unsigned>(sym);
      const unsigned extra = bits(kLengthExtra[code - 257]);
      const unsigned length = kLengthBase[code - 257] + extra;
      lengthCodes.push_back({code, extra, length});
      const int d = dist.decode(*this);
      if (d > 29) return fail("distance code above 29");
      const unsigned dextra = d < 4 ? 0 : static_cast<unsigned>(d / 2 - 1);
      const unsigned dbase = d < 4 ? static_cast<unsigned>(d) + 1 : ((2u + static_cast<unsigned>(d % 2)) << dextra) + 1;
      const std::size_t distance = dbase + bits(dextra);
      if (distance > out.size()) return fail("distance before the start");
      distances.push_back(distance);
      for (unsigned i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    }
    return fail("stream ends inside a block");
  }

  unsigned bits(unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i, ++pos_) {
      if (pos_ / 8 >= in_.size()) {
        overrun_ = true;
        return 0;
      }
      v |= ((in_[pos_ / 8] >> (pos_ % 8)) & 1u) << i;
    }
    return v;
  }

  bool fail(const char* why) {
    error = why;
    return false;
  }

  const Bytes& in_;
  std::size_t pos_ = 0;
  bool overrun_ = false;
};

TEST(ZlibCompressRowsTest, MatchOf258BytesIsLengthCode285) {
  // RFC 1951, 3.2.5: length 258 has code 285 of its own; code 284 covers 227
  // to 257 (284 with extra bits 31 would also spell 258, but inflaters may
  // refuse it). Long runs of one value give whole 258-byte matches, in a
  // small stream (fixed code) and in large ones (dynamic code).
  struct Case {
    const char* what;
    Bytes input;
  };
  Bytes rows(300 * 1001, 0);  // white rows with a black bar, as barcode images are
  for (std::size_t y = 0; y < 300; ++y)
    std::fill_n(rows.begin() + static_cast<std::ptrdiff_t>(y * 1001 + 400), 300, 255);
  const Case cases[] = {
      {"one run of 260", Bytes(260, 0)},
      {"a long run", Bytes(100000, 7)},
      {"a run of 50000", Bytes(50000, 0)},
      {"rows of a barcode image", rows},
  };
  int fixedBlocks = 0, dynamicBlocks = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stream(zlibCompressBound(c.input.size()));
    const auto n = zlibCompress(c.input.data(), c.input.size(), stream.data());
    ASSERT_TRUE(n.ok());
    stream.resize(*n);
    SymbolReader reader(stream);
    ASSERT_TRUE(reader.run()) << reader.error;
    ASSERT_EQ(reader.out, c.input);
    fixedBlocks += reader.blocks[1];
    dynamicBlocks += reader.blocks[2];
    int of258 = 0;
    std::string otherwise;
    for (const auto& l : reader.lengthCodes) {
      if (l.length != 258) continue;
      ++of258;
      if (l.code != 285 && otherwise.empty()) {
        otherwise = "code " + std::to_string(l.code) + " with extra bits " + std::to_string(l.extra);
      }
    }
    EXPECT_GT(of258, 0) << "no match of 258 bytes";
    EXPECT_EQ(otherwise, "") << "a match of 258 bytes was coded otherwise than as code 285";
  }
  EXPECT_GT(fixedBlocks, 0);
  EXPECT_GT(dynamicBlocks, 0);
}

TEST(ZlibCompressRowsTest, MatchFromARunsStartReachesIntoALongerEarlierRun) {
  // The second stretch of zeros and bytes 1 to 10 begins a run (after a 9)
  // and recurs at the end of the first, longer run of zeros: one match of
  // all twelve bytes, not a literal zero and a match of the rest.
  Bytes in = {7, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Bytes second = {9, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  in.insert(in.end(), second.begin(), second.end());
  Bytes stream(zlibCompressBound(in.size()));
  const auto n = zlibCompress(in.data(), in.size(), stream.data());
  ASSERT_TRUE(n.ok());
  stream.resize(*n);
  SymbolReader reader(stream);
  ASSERT_TRUE(reader.run()) << reader.error;
  ASSERT_EQ(reader.out, in);
  // The first run of zeros is a literal and a match a byte back.
  ASSERT_EQ(reader.lengthCodes.size(), 2u);
  EXPECT_EQ(reader.lengthCodes[1].length, 12u);
  EXPECT_EQ(reader.distances[1], 13u);
}

// A small image (a QR Code at module 10, 330 × 330: 110 KB of rows, most of
// them copies) writes only a few pages of the compressor's state: in a short
// process each page written costs about as much as the compression itself.
TEST(ZlibStreamTest, SmallImageWritesFewPagesOfItsState) {
  GenerateOptions o;
  o.Text = "https://example.com";
  o.Module = 10;
  o.Quiet = 4;
  const auto png = GenerateQRPNG(o);
  ASSERT_TRUE(png.ok());
  const auto decoded = testing::readPng(*png);
  ASSERT_TRUE(decoded.ok);
  const std::size_t stride = static_cast<std::size_t>(decoded.width) + 1;
  const std::size_t height = static_cast<std::size_t>(decoded.height);
  const Bytes rows = filteredRows(*png, stride - 1, height);
  ASSERT_EQ(rows.size(), stride * height);

  constexpr std::size_t kPage = 4096;
  constexpr std::uint8_t kUnwritten = 0xA5;
  const std::size_t size = (sizeof(deflate::Compressor) + kPage - 1) / kPage * kPage;
  std::unique_ptr<std::uint8_t, decltype(&std::free)> mem(static_cast<std::uint8_t*>(std::aligned_alloc(kPage, size)),
                                                          &std::free);
  ASSERT_NE(mem, nullptr);
  std::memset(mem.get(), kUnwritten, size);
  struct Discard final : ByteSink {
    void write(const std::uint8_t*, std::size_t) override {}
  } sink;
  auto* c = new (mem.get()) deflate::Compressor(sink);
  // As PngStream gives them: a run of equal rows as copies, the others as they are.
  for (std::size_t y = 0; y < height;) {
    const Bytes row(rows.begin() + static_cast<std::ptrdiff_t>(y * stride),
                    rows.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride));
    std::size_t same = 1;
    while (y + same < height && std::memcmp(rows.data() + (y + same) * stride, row.data(), stride) == 0) ++same;
    if (same > 1) {
      c->appendCopies(runsOf(row), same);
    } else {
      c->append(runsOf(row));
    }
    y += same;
  }
  c->finish();
  c->~Compressor();

  std::size_t written = 0;
  for (std::size_t at = 0; at < size; at += kPage) {
    const std::uint8_t* page = mem.get() + at;
    written += std::any_of(page, page + kPage, [](std::uint8_t v) { return v != kUnwritten; }) ? 1 : 0;
  }
  // The small members, the hash table's two pages and a page of symbols
  // (the history of runs lives on the heap, a few KiB of it).
  EXPECT_LE(written, 5u) << "of " << size / kPage << " pages";
}

// A run longer than the window, given a piece at a time, is still coded as
// whole 258-byte matches of the byte before: a run cut where a piece ends
// would take one more match at every piece, or one from far back.
TEST(ZlibStreamTest, RunsStayWholeAcrossThePiecesTheyCameIn) {
  for (const std::size_t piece : {std::size_t{1000}, std::size_t{65536}}) {
    SCOPED_TRACE(piece);
    Collect sink;
    auto stream = ZlibStream::start(sink).value();
    Bytes want{1};
    want.resize(1 + 258 * 4000, 0);
    for (std::size_t at = 0; at < want.size(); at += piece) {
      stream.appendBytes(want.data() + at, std::min(piece, want.size() - at));
    }
    stream.finish();
    SymbolReader reader(sink.bytes);
    ASSERT_TRUE(reader.run()) << reader.error;
    ASSERT_EQ(reader.out, want);
    EXPECT_LE(reader.lengthCodes.size(), (want.size() - 1) / 258 + 1);
    EXPECT_EQ(std::count(reader.distances.begin(), reader.distances.end(), 1), std::ssize(reader.distances))
        << "matches farther back than the byte before";
  }
}

// A match that runs into a run longer than the window, the parse stopping
// inside that run with thousands of runs behind it: the history then drops
// the runs the match passed over before the table has them, and the table
// must go on from the oldest run kept (the sanitizer builds catch a look
// before it). Twice, so that the second append parses on from there.
TEST(ZlibStreamTest, MatchIntoARunLongerThanTheWindow) {
  std::vector<ByteRun> runs;
  for (int k = 0; k < 4200; ++k) {
    runs.push_back({1, 5});
    runs.push_back({7, 0});
  }
  runs.push_back({100'000, 0});  // joins the last zeros
  runs.push_back({1, 3});
  Bytes once;
  for (const ByteRun& r : runs) once.insert(once.end(), r.length, r.value);
  Collect sink;
  auto stream = ZlibStream::start(sink).value();
  stream.append(runs);
  stream.append(runs);
  stream.finish();
  Bytes want = once;
  want.insert(want.end(), once.begin(), once.end());
  EXPECT_TRUE(inflatesTo(sink.bytes, want));
}

// The checksum is taken a run at a time, its sums reduced only now and then:
// runs that drive them fastest (long runs of the highest byte, thousands in
// one call, and runs past 65535 bytes) still give the Adler-32 of their
// bytes.
TEST(ZlibStreamTest, ChecksumOfManyLongRunsOfTheHighestByte) {
  struct Trailer final : ByteSink {
    void write(const std::uint8_t* data, std::size_t n) override {
      for (std::size_t i = 0; i < n; ++i) last = (last << 8) | data[i];
    }
    std::uint32_t last = 0;  // the last four bytes written
  };
  const Bytes high(200'000, 255);
  const Bytes low(200'000, 0);
  const std::vector<std::vector<ByteRun>> cases = {
      std::vector<ByteRun>(8000, ByteRun{65535, 255}),
      [] {
        std::vector<ByteRun> runs;
        for (int k = 0; k < 1500; ++k) {
          runs.push_back({65535, 255});
          runs.push_back({k % 7 == 0 ? std::size_t{70'000} : std::size_t{1}, 0});
        }
        return runs;
      }(),
      std::vector<ByteRun>{{200'000, 255}, {3, 0}, {65536, 255}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    Trailer sink;
    auto stream = ZlibStream::start(sink).value();
    stream.append(cases[c]);
    stream.append(cases[c]);
    stream.finish();
    std::uint32_t want = 1;
    for (int twice = 0; twice < 2; ++twice) {
      for (const ByteRun& r : cases[c]) want = libdeflate_adler32(want, (r.value ? high : low).data(), r.length);
    }
    EXPECT_EQ(sink.last, want) << "case " << c;
  }
}

}  // namespace
}  // namespace markforge::barcode
