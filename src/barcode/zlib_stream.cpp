// The zlib stream (RFC 1950) around the deflate blocks: header, Adler-32
// trailer, the compressor's set-up and end, and the public entry points.
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "barcode/deflate_internal.hpp"

namespace markforge::barcode {

namespace deflate {

namespace {

constexpr std::uint32_t kAdlerBase = 65521;

}  // namespace

// A byte x takes (A, B) to (A + x, B + A + x). A row of n bytes with sum S
// and weighted sum T = Σ (n − i)·x_i takes it to (A + S, B + n·A + T), and
// its own checksum (from (1, 0)) is (1 + S, n + T). `count` copies then take
// it to (A + count·S, B + count·n·A + n·S·count(count − 1)/2 + count·T).
std::uint32_t adlerOfCopies(std::uint32_t adler, std::uint32_t rowAdler, std::size_t n, std::uint64_t count) {
  constexpr std::uint64_t m = kAdlerBase;
  const std::uint64_t a = adler & 0xFFFF;
  const std::uint64_t b = adler >> 16;
  const std::uint64_t len = n % m;
  const std::uint64_t sum = ((rowAdler & 0xFFFF) + m - 1) % m;
  const std::uint64_t weighted = ((rowAdler >> 16) + m - len) % m;
  const std::uint64_t k = count % m;
  // count(count − 1)/2, the even factor halved first.
  const std::uint64_t pairs = count % 2 == 0 ? (count / 2 % m) * ((count - 1) % m) % m : k * ((count - 1) / 2 % m) % m;
  const std::uint64_t a2 = (a + k * sum) % m;
  const std::uint64_t b2 = (b + k * len % m * a + len * sum % m * pairs + k * weighted) % m;
  return static_cast<std::uint32_t>((b2 << 16) | a2);
}

std::uint32_t adlerUpdate(std::uint32_t adler, const std::uint8_t* data, std::size_t n) {
  return libdeflate_adler32(adler, data, n);
}

void BitWriter::drain(ByteSink& sink, bool all) {
  std::size_t done = 0;
  while (pos_ - done >= ZlibStream::kPiece) {
    sink.write(buf_.get() + done, ZlibStream::kPiece);
    done += ZlibStream::kPiece;
  }
  if (all && pos_ > done) {
    sink.write(buf_.get() + done, pos_ - done);
    done = pos_;
  }
  if (done > 0) {
    std::memmove(buf_.get(), buf_.get() + done, pos_ - done);
    pos_ -= done;
  }
}

Compressor::Compressor(std::size_t stride, ByteSink& sink)
    : stride_(stride),
      stride1_(stride >= 2 && stride <= kWindow ? stride : 0),
      stride2_(stride1_ != 0 && 2 * stride <= kWindow ? 2 * stride : 0),
      history_(std::clamp(std::max(stride1_, stride2_) + kMaxMatch, kHistory, kWindow)),
      capacity_(history_ + kSlideStep + 2 * kLookahead),
      sink_(sink) {
  out_.ensure(16);
  out_.put(0x78, 8);  // deflate, 32 KiB window
  out_.put(0x9C, 8);  // default level; the header's check bits make 0x789C a multiple of 31
}

void Compressor::finish() {
  parse(end_);
  endBlock(end_, true);
  out_.ensure(8);
  out_.alignToByte();
  const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
                                   static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
  out_.putBytes(trailer, 4);
  out_.drain(sink_, true);
}

// ---- ZlibStream ----

}  // namespace deflate

ZlibStream::ZlibStream(std::unique_ptr<deflate::Compressor> c) : c_(std::move(c)) {}
ZlibStream::ZlibStream(ZlibStream&&) noexcept = default;
ZlibStream& ZlibStream::operator=(ZlibStream&&) noexcept = default;
ZlibStream::~ZlibStream() = default;

Result<ZlibStream> ZlibStream::start(std::size_t stride, ByteSink& sink) {
  std::unique_ptr<deflate::Compressor> c(new (std::nothrow) deflate::Compressor(stride, sink));
  if (!c) return ErrPNGCompress;
  return ZlibStream(std::move(c));
}

void ZlibStream::append(const std::uint8_t* data, std::size_t n) { c_->append(data, n); }
void ZlibStream::appendCopies(const std::uint8_t* row, std::uint64_t count) { c_->appendCopies(row, count); }
void ZlibStream::finish() { c_->finish(); }

std::size_t zlibCompressBound(std::size_t size) {
  // Each block costs at most its bytes stored. Blocks end after
  // deflate::kBlockSymbols symbols of at least one byte each, stored pieces after
  // 65535 bytes; each piece adds at most 6 bytes (header bits, padding, LEN,
  // NLEN). Then the 2-byte header, the 4-byte trailer, and slack.
  const std::size_t pieces = size / deflate::kBlockSymbols + size / deflate::kMaxStoredPiece + 2;
  return size + 6 * pieces + 16;
}

Result<std::size_t> zlibCompressRows(const std::uint8_t* in, std::size_t size, std::size_t stride, std::uint8_t* out) {
  struct ToMemory final : ByteSink {
    explicit ToMemory(std::uint8_t* o) : at(o) {}
    void write(const std::uint8_t* data, std::size_t n) override {
      std::memcpy(at, data, n);
      at += n;
    }
    std::uint8_t* at;
  } sink(out);
  auto stream = ZlibStream::start(stride, sink);
  if (!stream) return stream.error();
  stream->append(in, size);
  stream->finish();
  return static_cast<std::size_t>(sink.at - out);
}

}  // namespace markforge::barcode
