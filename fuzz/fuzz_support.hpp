// Shared pieces of the fuzz targets: a failed property aborts with a message
// (libFuzzer then saves the input), a response writer that records what a
// handler sends, and the JSON error body the service answers with.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/request.hpp"

#define FUZZ_CHECK(cond)                                                                 \
  do {                                                                                   \
    if (!(cond)) ::markforge::fuzz::fail(__FILE__, __LINE__, #cond, std::string_view()); \
  } while (false)

// As FUZZ_CHECK, with a text that helps to read the failure.
#define FUZZ_CHECK_MSG(cond, detail)                                           \
  do {                                                                         \
    if (!(cond)) ::markforge::fuzz::fail(__FILE__, __LINE__, #cond, (detail)); \
  } while (false)

namespace markforge::fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* cond, std::string_view detail) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, cond);
  if (!detail.empty()) std::fprintf(stderr, "  detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Reads the fuzzer's bytes from the front: a few header bytes, then the rest.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // The next byte, or 0 once the input is used up.
  std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string_view rest() {
    const std::string_view r(reinterpret_cast<const char*>(data_) + pos_, size_ - pos_);
    pos_ = size_;
    return r;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Records one answer as a handler gives it.
class RecordingWriter final : public http::ResponseWriter {
 public:
  http::Header& header() override { return header_; }
  void writeHeader(int s) override {
    ++statusCalls;
    if (status == 0) status = s;
  }
  void write(std::string_view b) override {
    if (status == 0) status = 200;
    ++writes;
    body.append(b);
  }
  void flush() override { ++flushes; }

  std::string headerValue(std::string_view name) const {
    const std::string* v = header_.get(name);
    return v == nullptr ? std::string() : *v;
  }

  int status = 0;
  int statusCalls = 0;
  int writes = 0;
  int flushes = 0;
  std::string body;

 private:
  http::Header header_;
};

// Length of the valid UTF-8 sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF) that starts at s[i], or 0.
inline std::size_t utf8Length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// The error body for a message that needs no JSON escaping (every message
// the service writes itself is plain printable ASCII without quotes).
inline std::string plainErrorBody(std::string_view msg) {
  return "{\"error\":\"" + std::string(msg) + "\",\"ok\":false}\n";
}

}  // namespace markforge::fuzz
