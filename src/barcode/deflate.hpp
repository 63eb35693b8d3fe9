// A zlib stream compressor (RFC 1950 around RFC 1951 deflate) for PNG image
// data: rows of filtered samples, most of them all zeros or equal to the row
// before, with long runs of one value.
//
// The compressor's files, in the order the data goes through them:
//
//   deflate_match.cpp   the buffer of recent input and the parser: runs of
//                       one byte, the same column one and two rows up, a
//                       small hash table; greedy with one step of lazy
//                       evaluation; symbols and their frequencies gathered
//                       per block
//   deflate_copies.cpp  copies of a row (the rows a PNG repeats) coded from
//                       the row alone, by the choices the parser would make
//                       on them, without reading or searching them
//   deflate_block.cpp   each block written in the cheapest of the dynamic
//                       Huffman code, the fixed code and stored
//   deflate_huffman.cpp length-limited Huffman code lengths and canonical
//                       codes
//   zlib_stream.cpp     the zlib header and Adler-32 trailer, the set-up and
//                       end of a stream, and the entry points below
//
// deflate_internal.hpp holds what they share: the format's tables, the bit
// writer and the Compressor class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "result.hpp"

namespace markforge::barcode {

// The compressor could not be set up or did not finish.
inline constexpr SentinelError ErrPNGCompress{"png compression failed"};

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
// shorter. `stride` is the length of one row (width + 1 for filtered PNG
// rows): besides runs of one value and a small hash table, matches are sought
// at the same column one and two rows up. Any stride of at least 1 gives a
// valid stream; a good one gives a small one. Each block's symbols are coded
// with a dynamic Huffman code, the fixed code or not at all (stored),
// whichever is smallest. The working memory is about 115 KiB whatever the
// input's length, of which a small image writes about half.
class ZlibStream {
 public:
  static constexpr std::size_t kPiece = 32768;

  // ErrPNGCompress when the working memory cannot be had.
  static Result<ZlibStream> start(std::size_t stride, ByteSink& sink);

  void append(const std::uint8_t* data, std::size_t n);
  // `count` copies of row[0, stride). In rows no wider than the window the
  // copies after the first are one match a row up, neither read nor searched.
  void appendCopies(const std::uint8_t* row, std::uint64_t count);
  // Ends the stream; nothing may be appended after.
  void finish();

  ZlibStream(ZlibStream&&) noexcept;
  ZlibStream& operator=(ZlibStream&&) noexcept;
  ~ZlibStream();

 private:
  explicit ZlibStream(std::unique_ptr<deflate::Compressor> c);
  std::unique_ptr<deflate::Compressor> c_;
};

// The most bytes zlibCompressRows writes for `size` input bytes: the input
// stored, plus a few bytes per block and the stream's header and trailer.
std::size_t zlibCompressBound(std::size_t size);

// Compresses in[0, size) into one zlib stream (a ZlibStream with the
// stride) written to out, which must hold zlibCompressBound(size) bytes, and
// returns the stream's length; ErrPNGCompress when the working memory cannot
// be had.
Result<std::size_t> zlibCompressRows(const std::uint8_t* in, std::size_t size, std::size_t stride, std::uint8_t* out);

}  // namespace markforge::barcode
