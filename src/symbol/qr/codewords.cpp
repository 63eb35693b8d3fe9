/*
 * Turns a text into the data part of a QR symbol. chooseMode picks the densest mode that covers
 * the whole text, chooseVersion uses dataBits and countBits to find a version with room, and
 * dataCodewords then writes the bits through a BitWriter. The bit totals in dataBits must agree
 * with what the put functions write, because the writer stores into a buffer of fixed size without
 * checking its bounds.
 */
#include "symbol/qr/codewords.hpp"

#include <algorithm>
#include <array>
#include <cassert>

#include "symbol/qr/tables.hpp"

namespace markforge::symbol::qr {

namespace {

constexpr int kModeIndicatorBits = 4;

// ISO/IEC 18004, Table 5: the value of each alphanumeric character, -1 for
// bytes outside the set.
constexpr std::array<std::int8_t, 256> kAlphanumeric = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  constexpr std::string_view chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
  for (std::size_t i = 0; i < chars.size(); ++i) t[static_cast<unsigned char>(chars[i])] = static_cast<std::int8_t>(i);
  return t;
}();

// The cast keeps bytes from 128 up from becoming negative indices where char is signed.
int alphanumericValue(char c) { return kAlphanumeric[static_cast<unsigned char>(c)]; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ISO/IEC 18004, Table 2: mode indicators.
unsigned modeIndicator(Mode mode) {
  switch (mode) {
    case Mode::Numeric: return 0b0001;
    case Mode::Alphanumeric: return 0b0010;
    case Mode::Byte: break;
  }
  return 0b0100;
}

// Appends bits most significant first to a preallocated buffer; finish()
// writes the last partial byte.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // 0 <= count <= 24; value < 2^count.
  void put(unsigned value, int count) {
    // Bits already written stay above the pending ones; the cast to one byte drops them on output.
    pending_ = (pending_ << count) | value;
    pendingBits_ += count;
    while (pendingBits_ >= 8) {
      pendingBits_ -= 8;
      out_[bytes_++] = static_cast<std::uint8_t>(pending_ >> pendingBits_);
    }
  }
  // Leaves bytes_ and pendingBits_ as they are, so position() still gives the exact bit count
  // afterwards.
  void finish() {
    if (pendingBits_ > 0) out_[bytes_] = static_cast<std::uint8_t>(pending_ << (8 - pendingBits_));
  }
  std::size_t position() const { return 8 * bytes_ + static_cast<std::size_t>(pendingBits_); }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t pending_ = 0;  // only the low pendingBits_ bits are still to write
  int pendingBits_ = 0;
  std::size_t bytes_ = 0;
};

void putNumeric(BitWriter& w, std::string_view text) {
  std::size_t i = 0;
  // Three digits fit 10 bits (999 < 1024), two fit 7 and one fits 4: "12345" becomes 123 in 10
  // bits and 45 in 7.
  for (; i + 3 <= text.size(); i += 3) {
    w.put(static_cast<unsigned>((text[i] - '0') * 100 + (text[i + 1] - '0') * 10 + (text[i + 2] - '0')), 10);
  }
  if (text.size() - i == 2) {
    w.put(static_cast<unsigned>((text[i] - '0') * 10 + (text[i + 1] - '0')), 7);
  } else if (text.size() - i == 1) {
    w.put(static_cast<unsigned>(text[i] - '0'), 4);
  }
}

void putAlphanumeric(BitWriter& w, std::string_view text) {
  std::size_t i = 0;
  for (; i + 2 <= text.size(); i += 2) {
    // The largest pair is 45 * 44 + 44 = 2024, below 2^11; "AC" gives 45 * 10 + 12 = 462.
    w.put(static_cast<unsigned>(45 * alphanumericValue(text[i]) + alphanumericValue(text[i + 1])), 11);
  }
  if (i < text.size()) w.put(static_cast<unsigned>(alphanumericValue(text[i])), 6);
}

void putBytes(BitWriter& w, std::string_view text) {
  for (char c : text) w.put(static_cast<unsigned char>(c), 8);
}

}  // namespace

Mode chooseMode(std::string_view text) {
  bool numeric = true;
  for (char c : text) {
    if (isDigit(c)) continue;
    numeric = false;
    // One byte outside the set settles the mode, so the scan stops here.
    if (alphanumericValue(c) < 0) return Mode::Byte;
  }
  return numeric ? Mode::Numeric : Mode::Alphanumeric;
}

int countBits(Mode mode, int version) {
  // The indicator widens at versions 10 and 27; byte mode widens only at 10.
  const int range = version <= 9 ? 0 : version <= 26 ? 1 : 2;
  switch (mode) {
    case Mode::Numeric: return 10 + 2 * range;
    case Mode::Alphanumeric: return 9 + 2 * range;
    case Mode::Byte: break;
  }
  return range == 0 ? 8 : 16;
}

std::size_t dataBits(Mode mode, std::size_t length) {
  switch (mode) {
    case Mode::Numeric: return 10 * (length / 3) + (length % 3 == 2 ? 7 : length % 3 == 1 ? 4 : 0);
    case Mode::Alphanumeric: return 11 * (length / 2) + 6 * (length % 2);
    case Mode::Byte: break;
  }
  return 8 * length;
}

int chooseVersion(Mode mode, std::size_t length, Level level) {
  const std::size_t payload = dataBits(mode, length);
  for (int v = kMinVersion; v <= kMaxVersion; ++v) {
    // Recomputed per version because the count indicator grows. Eleven alphanumeric characters at
    // version 1 need 4 + 9 + 61 = 74 bits, hence 10 codewords.
    const std::size_t needed = kModeIndicatorBits + static_cast<std::size_t>(countBits(mode, v)) + payload;
    if (needed <= 8 * static_cast<std::size_t>(blockSpec(v, level).dataCodewords())) return v;
  }
  return 0;
}

std::vector<std::uint8_t> dataCodewords(std::string_view text, Mode mode, int version, Level level) {
  const std::size_t capacity = static_cast<std::size_t>(blockSpec(version, level).dataCodewords());
  std::vector<std::uint8_t> out(capacity, 0);
  BitWriter w(out);
  w.put(modeIndicator(mode), kModeIndicatorBits);
  w.put(static_cast<unsigned>(text.size()), countBits(mode, version));
  switch (mode) {
    case Mode::Numeric: putNumeric(w, text); break;
    case Mode::Alphanumeric: putAlphanumeric(w, text); break;
    case Mode::Byte: putBytes(w, text); break;
  }
  assert(w.position() <= 8 * capacity);
  w.finish();
  // The terminator (up to four zero bits) and the zero bits up to the byte
  // boundary are already zero in the buffer; what follows is pad codewords.
  const std::size_t terminated = std::min(w.position() + 4, 8 * capacity);
  std::uint8_t pad = 236;
  // Rounds up to the first untouched byte: 74 bits plus the terminator make 78, so pads start at
  // index 10. Near capacity the terminator is cut short and no pad follows.
  for (std::size_t i = (terminated + 7) / 8; i < capacity; ++i) {
    out[i] = pad;
    pad = pad == 236 ? 17 : 236;
  }
  return out;
}

}  // namespace markforge::symbol::qr
