#include "symbol/pdf417/compaction.hpp"

#include <array>
#include <cstddef>

namespace markforge::symbol::pdf417 {
namespace {

// ---- Character classes and runs ------------------------------------------

constexpr bool isDigit(unsigned char b) { return b >= '0' && b <= '9'; }
constexpr bool isTextChar(unsigned char b) { return b == '\t' || b == '\n' || b == '\r' || (b >= 32 && b <= 126); }

constexpr std::size_t kMinNumericRun = 13;
constexpr std::size_t kMinTextRun = 5;

// For every position: how many digits follow one another from there, and how
// long a text run starting there is.
struct RunLengths {
  std::uint32_t digits;
  std::uint32_t text;
};

std::vector<RunLengths> measureRuns(std::string_view text) {
  const std::size_t n = text.size();
  std::vector<RunLengths> runs(n + 1, RunLengths{0, 0});
  for (std::size_t i = n; i-- > 0;) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (isDigit(b)) {
      runs[i].digits = runs[i + 1].digits + 1;
      // A digit run is part of a text run only while it is short; a long one
      // goes into numeric compaction and so ends the text run before it.
      const std::uint32_t d = runs[i].digits;
      runs[i].text = d >= kMinNumericRun ? 0 : d + runs[i + d].text;
    } else if (isTextChar(b)) {
      runs[i].text = runs[i + 1].text + 1;
    }
  }
  return runs;
}

// ---- Numeric compaction ----------------------------------------------------

constexpr std::size_t kNumericGroup = 44;

// Each group of up to 44 digits, with a 1 put in front, is written in base 900,
// most significant codeword first (at most 15 codewords).
void appendNumeric(std::string_view digits, std::vector<std::uint16_t>& out) {
  for (std::size_t at = 0; at < digits.size(); at += kNumericGroup) {
    const std::string_view group = digits.substr(at, kNumericGroup);
    std::array<std::uint16_t, 15> limbs{};  // base 900, least significant first
    std::size_t used = 1;
    limbs[0] = 1;
    for (char ch : group) {
      unsigned carry = static_cast<unsigned>(ch - '0');
      for (std::size_t k = 0; k < used; ++k) {
        const unsigned v = limbs[k] * 10u + carry;
        limbs[k] = static_cast<std::uint16_t>(v % 900);
        carry = v / 900;
      }
      if (carry != 0) limbs[used++] = static_cast<std::uint16_t>(carry);
    }
    while (used > 0) out.push_back(limbs[--used]);
  }
}

// ---- Byte compaction -------------------------------------------------------

// Six bytes, as a 48-bit number, become five base-900 codewords; with latch
// 901 the bytes left over after the last full group take one codeword each.
void appendBytes(std::string_view bytes, std::vector<std::uint16_t>& out) {
  out.push_back(bytes.size() % 6 == 0 ? kLatchByteSix : kLatchByte);
  std::size_t i = 0;
  for (; i + 6 <= bytes.size(); i += 6) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < 6; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[i + k]);
    std::array<std::uint16_t, 5> cw{};
    for (std::size_t k = 5; k-- > 0;) {
      cw[k] = static_cast<std::uint16_t>(v % 900);
      v /= 900;
    }
    out.insert(out.end(), cw.begin(), cw.end());
  }
  for (; i < bytes.size(); ++i) out.push_back(static_cast<unsigned char>(bytes[i]));
}

// ---- Text compaction -------------------------------------------------------

enum SubMode : std::size_t { kAlpha, kLower, kMixed, kPunct };

// Sub-mode character values, ISO/IEC 15438 (text compaction character set).
// Alpha and Lower hold the letters (0..25) and space (26).
constexpr std::string_view kMixedChars = "0123456789&\r\t,:#-.$/+%*=^";         // values 0..24
constexpr std::string_view kPunctChars = ";<>@[\\]_`~!\r\t,:\n-.$/\"|*()?{}'";  // values 0..28

// Sub-mode control values.
constexpr int kAlphaLatchLower = 27, kAlphaLatchMixed = 28;
constexpr int kLowerShiftAlpha = 27, kLowerLatchMixed = 28;
constexpr int kMixedLatchPunct = 25, kMixedLatchLower = 27, kMixedLatchAlpha = 28;
constexpr int kPunctLatchAlpha = 29;
constexpr int kShiftPunct = 29;  // in Alpha, Lower and Mixed
constexpr int kSpace = 26;       // in Alpha, Lower and Mixed

struct TextTable {
  std::array<std::array<std::int8_t, 128>, 4> value{};  // -1: not in the sub-mode
};

constexpr TextTable makeTextTable() {
  TextTable t;
  for (auto& sub : t.value) sub.fill(-1);
  for (int i = 0; i < 26; ++i) {
    t.value[kAlpha][static_cast<std::size_t>('A' + i)] = static_cast<std::int8_t>(i);
    t.value[kLower][static_cast<std::size_t>('a' + i)] = static_cast<std::int8_t>(i);
  }
  t.value[kAlpha][' '] = t.value[kLower][' '] = t.value[kMixed][' '] = kSpace;
  for (std::size_t i = 0; i < kMixedChars.size(); ++i) {
    t.value[kMixed][static_cast<std::size_t>(kMixedChars[i])] = static_cast<std::int8_t>(i);
  }
  for (std::size_t i = 0; i < kPunctChars.size(); ++i) {
    t.value[kPunct][static_cast<std::size_t>(kPunctChars[i])] = static_cast<std::int8_t>(i);
  }
  return t;
}

constexpr TextTable kText = makeTextTable();

// Only text characters (all below 128) reach these.
int valueIn(SubMode m, unsigned char c) { return kText.value[m][c]; }
bool isIn(SubMode m, int c) { return c >= 0 && kText.value[m][static_cast<std::size_t>(c)] >= 0; }

// Packs sub-mode values two to a codeword, 30 * first + second.
class PairWriter {
 public:
  explicit PairWriter(std::vector<std::uint16_t>& out) : out_(out) {}
  void put(int v) {
    if (pending_ < 0) {
      pending_ = v;
    } else {
      out_.push_back(static_cast<std::uint16_t>(30 * pending_ + v));
      pending_ = -1;
    }
  }
  // A lone last value is completed with 29, which a reader ignores there.
  void finish() {
    if (pending_ >= 0) put(kShiftPunct);
  }

 private:
  std::vector<std::uint16_t>& out_;
  int pending_ = -1;
};

// Greedy sub-mode choice: stay in the current sub-mode while it holds the
// character; shift for a single character when the one after it belongs to
// the current sub-mode again, latch otherwise. Every text run starts in Alpha.
void appendText(std::string_view run, std::vector<std::uint16_t>& out) {
  PairWriter w(out);
  SubMode mode = kAlpha;
  for (std::size_t i = 0; i < run.size(); ++i) {
    const auto c = static_cast<unsigned char>(run[i]);
    if (mode == kPunct && !isIn(kPunct, c)) {
      w.put(kPunctLatchAlpha);
      mode = kAlpha;
    }
    if (isIn(mode, c)) {
      w.put(valueIn(mode, c));
      continue;
    }
    const int next = i + 1 < run.size() ? static_cast<unsigned char>(run[i + 1]) : -1;
    const bool nextStays = next < 0 || isIn(mode, next);
    if (c >= 'A' && c <= 'Z') {  // from Lower or Mixed
      if (mode == kLower && !(next >= 'A' && next <= 'Z')) {
        w.put(kLowerShiftAlpha);
        w.put(valueIn(kAlpha, c));
        continue;
      }
      if (mode == kLower) w.put(kLowerLatchMixed);
      w.put(kMixedLatchAlpha);
      mode = kAlpha;
    } else if (c >= 'a' && c <= 'z') {  // from Alpha or Mixed: both latch with 27
      static_assert(kAlphaLatchLower == kMixedLatchLower);
      w.put(kAlphaLatchLower);
      mode = kLower;
    } else if (isIn(kMixed, c) && !(isIn(kPunct, c) && nextStays)) {  // from Alpha or Lower
      static_assert(kAlphaLatchMixed == kLowerLatchMixed);
      w.put(kAlphaLatchMixed);
      mode = kMixed;
    } else if (!nextStays && isIn(kPunct, next)) {  // a run of punctuation: latch
      if (mode != kMixed) w.put(kAlphaLatchMixed);
      w.put(kMixedLatchPunct);
      mode = kPunct;
    } else {  // a single punctuation character: shift
      w.put(kShiftPunct);
      w.put(valueIn(kPunct, c));
      continue;
    }
    w.put(valueIn(mode, c));
  }
  w.finish();
}

}  // namespace

void compact(std::string_view text, std::vector<std::uint16_t>& out) {
  const std::vector<RunLengths> runs = measureRuns(text);
  const std::size_t n = text.size();
  const auto numericStarts = [&](std::size_t p) {
    return runs[p].digits >= kMinNumericRun || (runs[p].digits > 0 && p + runs[p].digits == n);
  };
  const auto textStarts = [&](std::size_t p) {
    return runs[p].text >= kMinTextRun || (runs[p].text > 0 && p + runs[p].text == n);
  };

  bool inText = true;  // text compaction is in force at the start
  std::size_t pos = 0;
  while (pos < n) {
    if (numericStarts(pos)) {
      out.push_back(kLatchNumeric);
      appendNumeric(text.substr(pos, runs[pos].digits), out);
      pos += runs[pos].digits;
      inText = false;
    } else if (textStarts(pos)) {
      if (!inText) out.push_back(kLatchText);
      appendText(text.substr(pos, runs[pos].text), out);
      pos += runs[pos].text;
      inText = true;
    } else {
      // Byte compaction always latches (no shift 913): a lone byte inside text
      // costs one codeword more, and the sub-mode rules stay simple.
      std::size_t end = pos + 1;
      while (end < n && !numericStarts(end) && !textStarts(end)) ++end;
      appendBytes(text.substr(pos, end - pos), out);
      pos = end;
      inText = false;
    }
  }
}

}  // namespace markforge::symbol::pdf417
