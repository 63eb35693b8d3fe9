// Fuzz target: the PNG row compressor.
//
// Input: two bytes of row stride (little-endian; 0 is read as 1), a mode
// byte, then the data. Mode bit 0 set: the data is (count, value) pairs, each
// a run of count + 1 bytes, followed by (count, distance) copies when mode
// bit 1 is set, so that short inputs reach long runs, whole-row repeats and
// the block and stored-piece boundaries. Mode bit 2 set: the data goes in as
// rows of `stride` bytes, runs of equal rows as copies of the first, the way
// PngStream gives them; otherwise as bytes, all at once.
// Properties:
//  - the stream starts 78 9C, fits zlibCompressBound, and libdeflate
//    inflates it, to its very last byte, into exactly the data;
//  - data that does not compress grows by at most 0.1% plus a few bytes.
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "barcode/deflate.hpp"
#include "fuzz_support.hpp"

using markforge::Result;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes expand(markforge::fuzz::Bytes& in, bool copies) {
  Bytes out;
  const auto rest = in.rest();
  // Up to 4 MiB: enough for many blocks and stored pieces, small enough
  // for hundreds of runs a second.
  constexpr std::size_t kMaxExpanded = std::size_t{4} << 20;
  for (std::size_t i = 0; i + 1 < rest.size() && out.size() < kMaxExpanded; i += 2) {
    const std::size_t count = static_cast<std::uint8_t>(rest[i]) + std::size_t{1};
    const std::uint8_t second = static_cast<std::uint8_t>(rest[i + 1]);
    if (copies && count % 2 == 0 && !out.empty()) {
      // count × 64 bytes copied from (second + 1) × 37 bytes back (or less).
      const std::size_t dist = std::min<std::size_t>(out.size(), (second + std::size_t{1}) * 37);
      for (std::size_t k = 0; k < count * 64; ++k) out.push_back(out[out.size() - dist]);
    } else {
      out.insert(out.end(), count * (copies ? 3 : 1), second);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  markforge::fuzz::Bytes in(data, size);
  std::size_t stride = in.next();
  stride |= std::size_t{in.next()} << 8;
  if (stride == 0) stride = 1;
  const std::uint8_t mode = in.next();
  Bytes raw;
  if (mode & 1) {
    raw = expand(in, (mode & 2) != 0);
  } else {
    const auto rest = in.rest();
    raw.assign(rest.begin(), rest.end());
  }

  Bytes stream(markforge::barcode::zlibCompressBound(raw.size()));
  Result<std::size_t> n = std::size_t{0};
  if (mode & 4) {
    // As PngStream gives rows: rows of `stride` bytes, a row equal to the
    // one before as copies of it, the others as runs.
    struct ToMemory final : markforge::barcode::ByteSink {
      explicit ToMemory(std::uint8_t* o) : at(o) {}
      void write(const std::uint8_t* p, std::size_t k) override {
        std::copy(p, p + k, at);
        at += k;
      }
      std::uint8_t* at;
    } sink(stream.data());
    auto z = markforge::barcode::ZlibStream::start(sink).value();
    std::vector<markforge::barcode::ByteRun> runs;
    for (std::size_t y = 0; y < raw.size();) {
      const std::size_t len = std::min(stride, raw.size() - y);
      std::uint64_t same = 0;
      while (y + (same + 2) * len <= raw.size() &&
             std::equal(raw.begin() + static_cast<std::ptrdiff_t>(y),
                        raw.begin() + static_cast<std::ptrdiff_t>(y + len),
                        raw.begin() + static_cast<std::ptrdiff_t>(y + (same + 1) * len)))
        ++same;
      runs.clear();
      markforge::barcode::appendRunsOf(runs, raw.data() + y, len);
      z.append(runs);
      if (same > 0) z.appendCopies(runs, same);
      y += (same + 1) * len;
    }
    z.finish();
    n = static_cast<std::size_t>(sink.at - stream.data());
  } else {
    n = markforge::barcode::zlibCompress(raw.data(), raw.size(), stream.data());
  }
  FUZZ_CHECK(n.ok());
  FUZZ_CHECK(*n >= 6 && *n <= stream.size());
  FUZZ_CHECK(stream[0] == 0x78 && stream[1] == 0x9C);
  FUZZ_CHECK(*n <= raw.size() + raw.size() / 1000 + 16);

  Bytes back(raw.size() + 1);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  FUZZ_CHECK(d != nullptr);
  std::size_t used = 0;
  std::size_t got = 0;
  const auto r = libdeflate_zlib_decompress_ex(d, stream.data(), *n, back.data(), back.size(), &used, &got);
  libdeflate_free_decompressor(d);
  FUZZ_CHECK(r == LIBDEFLATE_SUCCESS);
  FUZZ_CHECK(used == *n);
  FUZZ_CHECK(got == raw.size());
  back.resize(got);
  FUZZ_CHECK(back == raw);
  return 0;
}
