// The blocks: each block's symbols coded with a dynamic Huffman code, the
// fixed code or not at all (stored), whichever is smallest (RFC 1951, 3.2.3
// to 3.2.7).
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "barcode/deflate_internal.hpp"

namespace markforge::barcode::deflate {

namespace {

// RFC 1951, 3.2.7: the order in which the code-length code's lengths are sent.
constexpr std::array<std::uint8_t, kCodeLenCodes> kCodeLenOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};
// Extra bits of the code-length symbols 16, 17 and 18.
constexpr std::array<unsigned, 3> kRepeatExtra = {2, 3, 7};

// The fixed Huffman code (RFC 1951, 3.2.6): its lengths, and its canonical
// codes bit-reversed and packed for writing.
constexpr auto kFixedLitLenBits = [] {
  std::array<std::uint8_t, 288> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  return t;
}();
constexpr unsigned kFixedDistBits = 5;

constexpr std::uint16_t reversed(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned b = 0; b < len; ++b) r |= ((code >> b) & 1u) << (len - 1 - b);
  return static_cast<std::uint16_t>(r);
}
constexpr auto kFixedLitLen = [] {
  // First codes per length: 7 bits from 0 (256..279), 8 bits from 0x30
  // (0..143) and 0xC0 (280..287), 9 bits from 0x190 (144..255).
  std::array<std::uint32_t, kLitLenCodes> t{};
  for (unsigned s = 0; s < kLitLenCodes; ++s) {
    const unsigned code = s < 144 ? 0x30 + s : s < 256 ? 0x190 + (s - 144) : s < 280 ? s - 256 : 0xC0 + (s - 280);
    const unsigned extra = s >= kFirstLengthCode ? kLengthExtra[s - kFirstLengthCode] : 0;
    t[s] = packCode(reversed(code, kFixedLitLenBits[s]), kFixedLitLenBits[s], extra);
  }
  return t;
}();
constexpr auto kFixedDist = [] {
  std::array<std::uint32_t, kNoDistance + 1> t{};
  for (unsigned s = 0; s < kDistCodes; ++s) t[s] = packCode(reversed(s, kFixedDistBits), kFixedDistBits, kDistExtra[s]);
  return t;
}();

// A block's dynamic code and its header (RFC 1951, 3.2.7): the two codes'
// lengths, run-length coded as one sequence with 16 (repeat the previous
// length 3–6 times), 17 (3–10 zeros) and 18 (11–138 zeros), and the code
// of that coding.
struct DynamicCode {
  std::array<std::uint8_t, kLitLenCodes> litLens;
  std::array<std::uint8_t, kDistCodes> distLens;
  unsigned hlit = 0;
  unsigned hdist = 0;
  std::array<std::uint8_t, kLitLenCodes + kDistCodes> items;
  std::array<std::uint8_t, kLitLenCodes + kDistCodes> itemExtra;
  unsigned itemCount = 0;
  std::array<std::uint32_t, kCodeLenCodes> clFreq{};
  std::array<std::uint8_t, kCodeLenCodes> clLens;
  unsigned hclen = 0;
};

// Run-length codes the lengths seq[0, seqLen) into the code's items.
void codeLengthItems(const std::uint8_t* seq, unsigned seqLen, DynamicCode& code) {
  const auto item = [&](unsigned sym, unsigned extra) {
    code.items[code.itemCount] = static_cast<std::uint8_t>(sym);
    code.itemExtra[code.itemCount++] = static_cast<std::uint8_t>(extra);
    ++code.clFreq[sym];
  };
  for (unsigned i = 0; i < seqLen;) {
    const unsigned v = seq[i];
    unsigned run = 1;
    // Eight lengths at a time: most of the sequence is long runs of zeros.
    const std::uint64_t all = 0x0101010101010101u * v;
    while (std::endian::native == std::endian::little && i + run + 8 <= seqLen) {
      std::uint64_t eight;
      std::memcpy(&eight, seq + i + run, 8);
      const std::uint64_t diff = eight ^ all;
      if (diff != 0) {
        run += static_cast<unsigned>(std::countr_zero(diff)) / 8;
        break;
      }
      run += 8;
    }
    if (i + run + 8 > seqLen) {
      while (i + run < seqLen && seq[i + run] == v) ++run;
    }
    i += run;
    if (v == 0) {
      for (; run >= 11; run -= std::min(run, 138u)) item(18, std::min(run, 138u) - 11);
      if (run >= 3) {
        item(17, run - 3);
        run = 0;
      }
    } else {
      item(v, 0);
      for (--run; run >= 3; run -= std::min(run, 6u)) item(16, std::min(run, 6u) - 3);
    }
    for (; run > 0; --run) item(v, 0);
  }
}

void planDynamic(const std::uint32_t* litFreq, const std::uint32_t* distFreq, DynamicCode& code) {
  buildCodeLengths(litFreq, kLitLenCodes, kMaxCodeBits, code.litLens.data());
  buildCodeLengths(distFreq, kDistCodes, kMaxCodeBits, code.distLens.data());
  code.hlit = kLitLenCodes;
  while (code.litLens[code.hlit - 1] == 0) --code.hlit;  // ≥ 257: end-of-block has a code
  code.hdist = kDistCodes;
  while (code.hdist > 1 && code.distLens[code.hdist - 1] == 0) --code.hdist;

  std::array<std::uint8_t, kLitLenCodes + kDistCodes> seq;
  std::copy(code.litLens.begin(), code.litLens.begin() + code.hlit, seq.begin());
  std::copy(code.distLens.begin(), code.distLens.begin() + code.hdist, seq.begin() + code.hlit);
  codeLengthItems(seq.data(), code.hlit + code.hdist, code);
  buildCodeLengths(code.clFreq.data(), kCodeLenCodes, kMaxCodeLenBits, code.clLens.data());
  code.hclen = kCodeLenCodes;
  while (code.hclen > 4 && code.clLens[kCodeLenOrder[code.hclen - 1]] == 0) --code.hclen;
}

// The bits of the dynamic header.
std::uint64_t headerBits(const DynamicCode& code) {
  std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * code.hclen;
  for (unsigned s = 0; s < kCodeLenCodes; ++s) {
    bits += std::uint64_t{code.clFreq[s]} * (code.clLens[s] + (s >= 16 ? kRepeatExtra[s - 16] : 0));
  }
  return bits;
}

void writeDynamicHeader(BitWriter& out, const DynamicCode& code) {
  std::array<std::uint16_t, kCodeLenCodes> clCodes;
  buildCodes(code.clLens.data(), kCodeLenCodes, clCodes.data());
  BitWriter::Cursor w = out.begin();
  w.put(code.hlit - 257, 5);
  w.put(code.hdist - 1, 5);
  w.put(code.hclen - 4, 4);
  for (unsigned i = 0; i < code.hclen; ++i) w.put(code.clLens[kCodeLenOrder[i]], 3);
  for (unsigned i = 0; i < code.itemCount; ++i) {
    const unsigned sym = code.items[i];
    w.put(clCodes[sym], code.clLens[sym]);
    if (sym >= 16) w.put(code.itemExtra[i], kRepeatExtra[sym - 16]);
  }
  out.end(w);
}

}  // namespace

void Compressor::writeSymbols(const std::uint32_t* lit, const std::uint32_t* dist) {
  // One put per symbol, without a branch: a literal's distance slot is
  // kNoDistance, whose entry is zero bits. Each part is its packed code
  // with the extra bits above it.
  BitWriter::Cursor w = out_.begin();
  w.settle();
  const Symbol* symbols = symbols_.data();
  const std::size_t count = count_;
  struct Coded {
    Symbol symbol = ~Symbol{0};  // no symbol's: its code would be 511
    std::uint64_t bits = 0;
    unsigned count = 0;
  };
  Coded last, other;
  for (std::size_t i = 0; i < count; ++i) {
    const Symbol s = symbols[i];
    if (s != last.symbol) {
      std::swap(last, other);
      if (s != last.symbol) {
        const std::uint32_t l = lit[codeOf(s)];
        const std::uint32_t d = dist[distSlotOf(s)];
        const std::uint64_t lv = (l & 0xFFFF) | (std::uint64_t{lengthExtraOf(s)} << ((l >> 16) & 31));
        const std::uint64_t dv = (d & 0xFFFF) | (std::uint64_t{distExtraOf(s)} << ((d >> 16) & 31));
        last = {s, lv | (dv << (l >> 24)), (l >> 24) + (d >> 24)};
      }
    }
    w.putWide(last.bits, last.count);
  }
  w.putWide(lit[kEndOfBlock] & 0xFFFF, lit[kEndOfBlock] >> 24);
  out_.end(w);
}

// The block's bytes as they came, from the runs the history still holds.
void Compressor::writeStored(std::uint64_t end, bool final) {
  std::uint64_t at = blockStart_;
  std::uint64_t r = end > at ? runAt(at) : 0;
  do {
    const std::uint64_t len = std::min<std::uint64_t>(end - at, kMaxStoredPiece);
    const bool last = at + len == end;
    out_.put(final && last ? 1 : 0, 3);
    out_.alignToByte();
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                                    static_cast<std::uint8_t>(~len), static_cast<std::uint8_t>(~len >> 8)};
    out_.putBytes(header, 4);
    for (const std::uint64_t stop = at + len; at < stop;) {
      while (endOf(r) <= at) ++r;
      const std::uint64_t n = std::min(endOf(r), stop) - at;
      out_.putRun(valueOf(r), static_cast<std::size_t>(n));
      at += n;
    }
  } while (at < end);
}

void Compressor::writeFixed(bool final) {
  out_.ensure(1024 + 6 * count_);
  out_.put((final ? 1 : 0) | (1 << 1), 3);
  writeSymbols(kFixedLitLen.data(), kFixedDist.data());
}

// Writes the block of the buffered symbols, which cover in[blockStart_, end),
// in the cheapest of the three block types.
void Compressor::endBlock(std::uint64_t end, bool final) {
  litFreq_[kEndOfBlock] = 1;
  DynamicCode code;
  planDynamic(litFreq_.data(), distFreq_.data(), code);

  // The length and distance codes' extra bits, the same in either code.
  std::uint64_t extraBits = 0;
  for (unsigned s = 0; s < kLengthExtra.size(); ++s)
    extraBits += std::uint64_t{litFreq_[kFirstLengthCode + s]} * kLengthExtra[s];
  for (unsigned s = 0; s < kDistCodes; ++s) extraBits += std::uint64_t{distFreq_[s]} * kDistExtra[s];
  std::uint64_t dynamicBits = headerBits(code) + extraBits;
  std::uint64_t fixedBits = 3 + extraBits;
  forEachNonZero(litFreq_.data(), kLitLenCodes, [&](unsigned s) {
    dynamicBits += std::uint64_t{litFreq_[s]} * code.litLens[s];
    fixedBits += std::uint64_t{litFreq_[s]} * kFixedLitLenBits[s];
  });
  forEachNonZero(distFreq_.data(), kDistCodes, [&](unsigned s) {
    dynamicBits += std::uint64_t{distFreq_[s]} * code.distLens[s];
    fixedBits += std::uint64_t{distFreq_[s]} * kFixedDistBits;
  });
  // Stored: a 3-bit header padded to a byte and LEN, NLEN per piece of up to
  // 65535 bytes; only the first piece's padding depends on where we are.
  const std::uint64_t bytes = end - blockStart_;
  const std::uint64_t pieces = bytes == 0 ? 1 : (bytes + kMaxStoredPiece - 1) / kMaxStoredPiece;
  const unsigned firstPad = (8 - (out_.pendingBits() + 3) % 8) % 8;
  const std::uint64_t storedBits = firstPad + pieces * (3 + 32) + (pieces - 1) * 5 + std::uint64_t{bytes} * 8;

  // Stored needs the block's bytes, which the history may no longer hold
  // for a long block or one across many repeated rows.
  const bool storable = blockStart_ >= historyStart() && blockStart_ >= gapEnd_ && end <= this->end();
  if (storable && storedBits <= dynamicBits && storedBits <= fixedBits) {
    out_.ensure(static_cast<std::size_t>(bytes + 5 * pieces + 8));
    writeStored(end, final);
  } else if (fixedBits <= dynamicBits) {
    writeFixed(final);
  } else {
    out_.ensure(1024 + 6 * count_);
    out_.put((final ? 1 : 0) | (2 << 1), 3);
    writeDynamicHeader(out_, code);
    // Only the used symbols' entries are set, and only those are read.
    std::array<std::uint32_t, kLitLenCodes> lit;
    std::array<std::uint32_t, kNoDistance + 1> dist{};
    packCodes(code.litLens.data(), kLitLenCodes, kFirstLengthCode, kLengthExtra.data(), lit.data());
    packCodes(code.distLens.data(), kDistCodes, 0, kDistExtra.data(), dist.data());
    writeSymbols(lit.data(), dist.data());
  }

  blockStart_ = end;
  count_ = 0;
  litFreq_.fill(0);
  distFreq_.fill(0);
  out_.drain(*sink_, false);
}

}  // namespace markforge::barcode::deflate
