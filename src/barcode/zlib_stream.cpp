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

// n(n + 1)/2 modulo m, the even factor halved first.
static std::uint64_t triangle(std::uint64_t n, std::uint64_t m) {
  return n % 2 == 0 ? (n / 2 % m) * ((n + 1) % m) % m : (n % m) * ((n + 1) / 2 % m) % m;
}

void Adler32::longRun(std::uint64_t n, std::uint8_t v) {
  reduce();
  const std::uint64_t k = n % kBase;
  b_ = (b_ + k * a_ + v * triangle(n, kBase)) % kBase;
  a_ = (a_ + k * v) % kBase;
}

void Adler32::bytes(const std::uint8_t* data, std::size_t n) {
  const std::uint32_t v = libdeflate_adler32(value(), data, n);
  a_ = v & 0xFFFF;
  b_ = v >> 16;
}

// A row of n bytes with sum S and weighted sum T = Σ (n − i)·x_i takes
// (A, B) to (A + S, B + n·A + T), and its own checksum (from (1, 0)) is
// (1 + S, n + T). `count` copies then take it to (A + count·S,
// B + count·n·A + n·S·count(count − 1)/2 + count·T).
void Adler32::copies(std::uint32_t rowAdler, std::uint64_t length, std::uint64_t count) {
  if (count == 0) return;
  reduce();
  constexpr std::uint64_t m = kBase;
  const std::uint64_t len = length % m;
  const std::uint64_t sum = ((rowAdler & 0xFFFF) + m - 1) % m;
  const std::uint64_t weighted = ((rowAdler >> 16) + m - len) % m;
  const std::uint64_t k = count % m;
  const std::uint64_t pairs = triangle(count - 1, m);
  // Every factor is below 2^16, so each term below 2^48 and the sum far
  // below 2^64: one reduction for all.
  const std::uint64_t a2 = (a_ + k * sum) % m;
  b_ = (b_ + k * len * a_ + len * sum * pairs + k * weighted) % m;
  a_ = a2;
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

Compressor::Compressor(ByteSink& sink) : sink_(&sink) {
  // Room for the runs of a small image from the start: each doubling costs
  // an allocation and a copy.
  runs_.reserve(2048);
  restart(sink);
}

void Compressor::restart(ByteSink& sink) {
  sink_ = &sink;
  final_ = false;
  first_ = 0;
  p_ = 0;
  run_ = 0;
  inserted_ = 0;
  solidFrom_ = 0;
  gapEnd_ = 0;
  bandStart_ = 0;
  bandEnd_ = 0;
  bandRow_.clear();
  blockStart_ = 0;
  count_ = 0;
  adler_ = Adler32{};
  runs_.assign(1, Run{0, 0});
  litFreq_.fill(0);
  distFreq_.fill(0);
  std::memset(head_.data(), 0, sizeof head_);
  out_.clear();
  out_.ensure(4096);  // a small image's output
  out_.put(0x78, 8);  // deflate, 32 KiB window
  out_.put(0x9C, 8);  // default level; the header's check bits make 0x789C a multiple of 31
}

void Compressor::finish() {
  final_ = true;
  parse();
  endBlock(end(), true);
  out_.ensure(8);
  out_.alignToByte();
  const std::uint32_t adler = adler_.value();
  const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                   static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
  out_.putBytes(trailer, 4);
  out_.drain(*sink_, true);
}

}  // namespace deflate

namespace {

// The compressor of the last small stream on this thread, for the next one:
// a small image then allocates neither the compressor nor its first buffers
// (about 80 KiB) and finds them warm in the cache. The service's threads
// are a fixed set, so these are a few at most.
thread_local std::unique_ptr<deflate::Compressor> tSpare;

// Keeps c as the spare when there is none and it is small; frees it otherwise.
void giveBack(std::unique_ptr<deflate::Compressor> c) {
  if (c && !tSpare && c->worthKeeping()) tSpare = std::move(c);
}

}  // namespace

ZlibStream::ZlibStream(std::unique_ptr<deflate::Compressor> c) : c_(std::move(c)) {}
ZlibStream::ZlibStream(ZlibStream&&) noexcept = default;
ZlibStream& ZlibStream::operator=(ZlibStream&& other) noexcept {
  if (this != &other) {
    giveBack(std::move(c_));
    c_ = std::move(other.c_);
  }
  return *this;
}
ZlibStream::~ZlibStream() { giveBack(std::move(c_)); }

Result<ZlibStream> ZlibStream::start(ByteSink& sink) {
  if (tSpare) {
    std::unique_ptr<deflate::Compressor> c = std::move(tSpare);
    c->restart(sink);
    return ZlibStream(std::move(c));
  }
  std::unique_ptr<deflate::Compressor> c(new (std::nothrow) deflate::Compressor(sink));
  if (!c) return ErrPNGCompress;
  return ZlibStream(std::move(c));
}

void ZlibStream::append(std::span<const ByteRun> runs) { c_->append(runs); }
void ZlibStream::appendBytes(const std::uint8_t* data, std::size_t n) { c_->appendBytes(data, n); }
void ZlibStream::appendCopies(std::span<const ByteRun> row, std::uint64_t count) { c_->appendCopies(row, count); }
void ZlibStream::finish() { c_->finish(); }

void appendRunsOf(std::vector<ByteRun>& runs, const std::uint8_t* data, std::size_t n) {
  for (std::size_t at = 0; at < n;) {
    std::size_t e = at + 1;
    while (e < n && data[e] == data[at]) ++e;
    appendRun(runs, e - at, data[at]);
    at = e;
  }
}

std::size_t zlibCompressBound(std::size_t size) {
  // Each block costs at most its bytes stored. Blocks end after
  // deflate::kBlockSymbols symbols of at least one byte each, stored pieces after
  // 65535 bytes; each piece adds at most 6 bytes (header bits, padding, LEN,
  // NLEN). Then the 2-byte header, the 4-byte trailer, and slack.
  const std::size_t pieces = size / deflate::kBlockSymbols + size / deflate::kMaxStoredPiece + 2;
  return size + 6 * pieces + 16;
}

Result<std::size_t> zlibCompress(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
  struct ToMemory final : ByteSink {
    explicit ToMemory(std::uint8_t* o) : at(o) {}
    void write(const std::uint8_t* data, std::size_t n) override {
      std::memcpy(at, data, n);
      at += n;
    }
    std::uint8_t* at;
  } sink(out);
  auto stream = ZlibStream::start(sink);
  if (!stream) return stream.error();
  stream->appendBytes(in, size);
  stream->finish();
  return static_cast<std::size_t>(sink.at - out);
}

}  // namespace markforge::barcode
