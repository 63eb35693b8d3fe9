// A zlib stream compressor (RFC 1950 around RFC 1951 deflate) for PNG image
// data: filtered barcode rows, which are long runs of one byte (mostly zeros)
// between single bytes where a bar begins or ends, and rows equal to the row
// before. The input arrives as runs of one byte value, and the compressor
// works a run at a time: its history, its table of earlier positions and its
// match lengths count runs, not bytes.
//
// The compressor's files, in the order the data goes through them:
//
//   deflate_parse.cpp   the history of runs and the parser: greedy, the
//                       longest match of at most 258 bytes from the run of
//                       the byte before or from an earlier place where the
//                       next two runs recur (a small hash table of runs),
//                       the nearer on equal lengths; symbols and their
//                       frequencies gathered per block
//   deflate_copies.cpp  copies of a row (the rows a PNG repeats) coded from
//                       the row alone, without walking their runs
//   deflate_block.cpp   each block written in the cheapest of the dynamic
//                       Huffman code, the fixed code and stored
//   deflate_huffman.cpp length-limited Huffman code lengths and canonical
//                       codes
//   zlib_stream.cpp     the zlib header and the Adler-32 trailer (computed
//                       a run at a time), the set-up and end of a stream,
//                       and the entry points below
//
// deflate_internal.hpp holds what they share: the format's tables, the bit
// writer and the Compressor class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "result.hpp"

namespace markforge::barcode {

// The compressor could not be set up or did not finish.
inline constexpr SentinelError ErrPNGCompress{"png compression failed"};

// `length` (≥ 1) bytes of `value`.
struct ByteRun {
  std::size_t length = 0;
  std::uint8_t value = 0;
};

// Appends `length` bytes of `value` to `runs`: nothing when length is 0,
// the last run lengthened when it has that value.
inline void appendRun(std::vector<ByteRun>& runs, std::size_t length, std::uint8_t value) {
  if (length == 0) return;
  if (!runs.empty() && runs.back().value == value) {
    runs.back().length += length;
  } else {
    runs.push_back({length, value});
  }
}

// Appends the runs of data[0, n) to `runs` (the first one joined to the
// last one there when both have one value).
void appendRunsOf(std::vector<ByteRun>& runs, const std::uint8_t* data, std::size_t n);

// Where a stream's bytes go, in the order written.
class ByteSink {
 public:
  virtual void write(const std::uint8_t* data, std::size_t n) = 0;

 protected:
  ~ByteSink() = default;
};

namespace deflate {
class Compressor;
}

// A zlib stream (header 78 9C, deflate blocks, Adler-32) made as its input
// arrives; its bytes go to the sink in pieces of kPiece bytes, the last one
// shorter. Each block's symbols are coded with a dynamic Huffman code, the
// fixed code or not at all (stored), whichever is smallest. The working
// memory grows with the number of runs in the last 32 KiB of input, not
// with the input's length.
class ZlibStream {
 public:
  static constexpr std::size_t kPiece = 32768;

  // ErrPNGCompress when the working memory cannot be had.
  static Result<ZlibStream> start(ByteSink& sink);

  // The bytes of the runs, in order. Runs of length 0 are allowed and add
  // nothing.
  void append(std::span<const ByteRun> runs);
  // The bytes data[0, n).
  void appendBytes(const std::uint8_t* data, std::size_t n);
  // `count` copies of the row made of `row`'s runs. The copies after the
  // first few are coded from the row alone, without a look at their runs.
  void appendCopies(std::span<const ByteRun> row, std::uint64_t count);
  // Ends the stream; nothing may be appended after.
  void finish();

  ZlibStream(ZlibStream&&) noexcept;
  ZlibStream& operator=(ZlibStream&&) noexcept;
  ~ZlibStream();

 private:
  explicit ZlibStream(std::unique_ptr<deflate::Compressor> c);
  std::unique_ptr<deflate::Compressor> c_;
};

// The most bytes zlibCompress writes for `size` input bytes: the input
// stored, plus a few bytes per block and the stream's header and trailer.
std::size_t zlibCompressBound(std::size_t size);

// Compresses in[0, size) into one zlib stream (a ZlibStream) written to out,
// which must hold zlibCompressBound(size) bytes, and returns the stream's
// length; ErrPNGCompress when the working memory cannot be had.
Result<std::size_t> zlibCompress(const std::uint8_t* in, std::size_t size, std::uint8_t* out);

}  // namespace markforge::barcode
