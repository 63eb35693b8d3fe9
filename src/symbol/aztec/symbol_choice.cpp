#include "symbol/aztec/symbol_choice.hpp"

#include <algorithm>

namespace markforge::symbol::aztec {

namespace {

// Pad ones from this count on read as B/S and a full 5-bit length.
constexpr int kRiskyPadOnes = 10;
constexpr unsigned kPadLatch = 30;  // D/L in Upper and Lower, P/L in Mixed

// The codeword for wordBits-1 leading bits: the complement of an all-equal
// head, else `next`.
unsigned stuffed(unsigned head, int wordBits, unsigned next) {
  const unsigned ones = (1u << (wordBits - 1)) - 1;
  if (head == ones) return head << 1;
  if (head == 0) return 1;
  return (head << 1) | next;
}

}  // namespace

void stuffBits(const BitBuffer& bits, int wordBits, Mode finalMode, std::vector<std::uint16_t>& words) {
  words.clear();
  words.reserve(bits.size() / static_cast<std::size_t>(wordBits - 1) + 1);
  const int head = wordBits - 1;
  const unsigned ones = (1u << head) - 1;
  const std::size_t n = bits.size();
  std::size_t i = 0;
  while (n - i >= static_cast<std::size_t>(wordBits)) {
    const unsigned word = bits.read(i, head);
    i += static_cast<std::size_t>(head);
    const bool equal = word == 0 || word == ones;
    words.push_back(static_cast<std::uint16_t>(stuffed(word, wordBits, equal ? 0 : bits.bit(i) ? 1 : 0)));
    if (!equal) ++i;
  }
  if (i < n) {
    // The tail, at most wordBits-1 bits, filled with ones.
    const int take = static_cast<int>(n - i);
    const int fill = head - take;
    unsigned word = (bits.read(i, take) << fill) | ((1u << fill) - 1);
    // Pad ones the reader sees: the fill, and the last bit unless stuffing
    // makes it a complement.
    const int padOnes = fill + (word == ones || word == 0 ? 0 : 1);
    const bool characterMode = finalMode == Upper || finalMode == Lower || finalMode == Mixed;
    if (characterMode && padOnes >= kRiskyPadOnes) {
      word = (bits.read(i, take) << fill) | (kPadLatch << (fill - 5)) | ((1u << (fill - 5)) - 1);
    }
    words.push_back(static_cast<std::uint16_t>(stuffed(word, wordBits, 1)));
  }
  if (words.empty()) {
    // An empty text still needs one data codeword: a pad word of ones.
    words.push_back(static_cast<std::uint16_t>(ones << 1));
  }
}

Error tooLargeError() { return Error("Data too large for an aztec code"); }

Result<SymbolSpec> chooseSymbol(const Encodation& data, int minEccPercent, int layers,
                                std::vector<std::uint16_t>& words) {
  const auto dataBits = static_cast<long long>(data.bits.size());
  const long long needed = dataBits + dataBits * minEccPercent / 100 + 11;
  int stuffedFor = 0;  // codeword size `words` was stuffed for
  // Candidates in order: compact 1..4, then full-range 4..32.
  for (int candidate = 0; candidate < kMaxCompactLayers + kMaxLayers - 3; ++candidate) {
    const bool compact = candidate < kMaxCompactLayers;
    const int count = compact ? candidate + 1 : candidate - kMaxCompactLayers + 4;
    if (layers > 0 && count != layers) continue;
    const int wordBits = wordBitsFor(count);
    const int capacity = layerCapacity(compact, count);
    const int usable = capacity - capacity % wordBits;
    if (needed > usable) continue;  // stuffing only lengthens the data
    if (stuffedFor != wordBits) {
      stuffBits(data.bits, wordBits, data.finalMode, words);
      stuffedFor = wordBits;
    }
    const auto dataWords = static_cast<long long>(words.size());
    if (dataWords * wordBits + needed - dataBits > usable) continue;
    if (compact && dataWords > kMaxCompactDataWords) continue;
    return SymbolSpec{compact, count, wordBits, capacity / wordBits, static_cast<int>(dataWords)};
  }
  return tooLargeError();
}

}  // namespace markforge::symbol::aztec
