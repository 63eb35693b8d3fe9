#include "symbol/aztec/high_level.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "symbol/aztec/tables.hpp"

namespace markforge::symbol::aztec {
namespace {

// A binary shift holds 1..31 bytes with a 5-bit length (10 bits of
// overhead with B/S), or 32..2078 bytes with a zero length and an 11-bit
// extension (21 bits). Longer runs are several shifts in a row.
constexpr int kShortRunMax = 31;
constexpr int kLongRunMax = 2078;
constexpr int kShortRunOverhead = 5 + 5;
constexpr int kLongRunOverhead = 5 + 5 + 11;
// Unreachable; small enough that sums and the packing in settle() stay in
// range for any text the encoder accepts.
constexpr int kInfinity = 1 << 26;

enum Action : std::uint8_t {
  kStart,       // the empty prefix, in Upper mode
  kDirect,      // one byte in the current mode
  kShiftUpper,  // U/S and one Upper byte
  kShiftPunct,  // P/S and one Punct byte
  kPair,        // a Punct pair while latched to Punct
  kShiftPair,   // P/S and a Punct pair
  kBinary,      // B/S and a run of bytes
  kLatch,       // latch codes between two modes
};

// Where the cheapest way to stand at a position in a mode came from:
// `latchFrom` is the mode the last step arrived in (the same mode when no
// latch followed); the step into that mode, of kind `action`, began at byte
// `from`, and is told by the entry of `latchFrom` at this position.
struct Back {
  int from = 0;
  Action action = kStart;
  Mode latchFrom = Upper;
};

// The cheapest way to write one byte while latched to a mode: directly, or
// through U/S or P/S. Cost kInfinity when the mode cannot.
struct ByteSteps {
  std::array<std::array<int, kModeCount>, 256> cost{};
  std::array<std::array<Action, kModeCount>, 256> action{};
};

consteval ByteSteps makeByteSteps() {
  ByteSteps t;
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<std::size_t>(c);
    for (std::size_t m = 0; m < kModeCount; ++m) {
      const int width = kModeBits[m];
      int cost = kInfinity;
      Action action = kStart;
      if (kChars.code[m][b] >= 0) {
        cost = width;
        action = kDirect;
      } else if ((m == Lower || m == Digit) && kChars.code[Upper][b] >= 0) {
        cost = width + 5;
        action = kShiftUpper;
      } else if (m != Punct && kChars.code[Punct][b] >= 0) {
        cost = width + 5;
        action = kShiftPunct;
      }
      t.cost[b][m] = cost;
      t.action[b][m] = action;
    }
  }
  return t;
}

inline constexpr ByteSteps kByteSteps = makeByteSteps();

consteval std::array<std::array<int, kModeCount>, kModeCount> makeLatchBits() {
  std::array<std::array<int, kModeCount>, kModeCount> t{};
  for (std::size_t f = 0; f < kModeCount; ++f) {
    for (std::size_t m = 0; m < kModeCount; ++m) t[f][m] = kLatches[f][m].bits;
  }
  return t;
}

// Latch widths, zero on the diagonal.
inline constexpr auto kLatchBits = makeLatchBits();

// The minima of the last `Width` values pushed, for `Lanes` sequences pushed
// together (van Herk / Gil-Werman): values are cut into blocks of Width;
// the window is a suffix of the last full block, whose suffix minima are
// computed once when it fills, and a prefix of the current one. Constant
// time per value and free of data-dependent branches. The lanes of one
// position lie side by side and the counters ahead of the blocks, so a short
// text writes the first few hundred bytes of the blocks only (each fresh
// page costs a fault).
template <std::size_t Width, std::size_t Lanes>
class SlidingMin {
 public:
  using Values = std::array<std::uint64_t, Lanes>;

  Values push(const Values& v) {
    block_[fill_] = v;
    for (std::size_t k = 0; k < Lanes; ++k) prefix_[k] = std::min(prefix_[k], v[k]);
    ++fill_;
    Values result = prefix_;
    if (fill_ < Width && havePrevious_) {
      for (std::size_t k = 0; k < Lanes; ++k) result[k] = std::min(suffix_[fill_][k], prefix_[k]);
    }
    if (fill_ == Width) {
      Values m = kNone;
      for (std::size_t i = Width; i-- > 0;) {
        for (std::size_t k = 0; k < Lanes; ++k) m[k] = std::min(m[k], block_[i][k]);
        suffix_[i] = m;
      }
      havePrevious_ = true;
      fill_ = 0;
      prefix_ = kNone;
    }
    return result;
  }

 private:
  static constexpr Values kNone = [] {
    Values v{};
    v.fill(std::numeric_limits<std::uint64_t>::max());
    return v;
  }();

  Values prefix_ = kNone;
  std::size_t fill_ = 0;
  bool havePrevious_ = false;
  std::array<Values, Width> block_;
  std::array<Values, Width> suffix_;
};

// A binary run start as one comparable value: the cost key best(i) - 8 i
// (biased to stay positive) above the position i.
constexpr std::uint64_t packStart(int key, int i) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(key + (1 << 30))) << 32) |
         static_cast<std::uint32_t>(i);
}
constexpr int startKey(std::uint64_t packed) { return static_cast<int>(packed >> 32) - (1 << 30); }
constexpr int startIndex(std::uint64_t packed) { return static_cast<int>(packed & 0xFFFFFFFFu); }

struct Step {
  Action action;
  Mode mode;  // the mode the step is written in; for a latch, its target
  Mode from;  // for a latch, its source
  int begin;  // first byte
  int end;    // one past the last byte
};

void writeStep(const Step& step, const unsigned char* s, BitBuffer& out) {
  const int width = kModeBits[step.mode];
  // A latch may stand at the end of the text, where there is no byte.
  const unsigned char c = step.action == kLatch ? 0 : s[step.begin];
  switch (step.action) {
    case kStart: break;
    case kLatch: {
      const Latch& latch = kLatches[step.from][step.mode];
      for (std::size_t k = 0; k < static_cast<std::size_t>(latch.count); ++k)
        out.append(latch.codes[k], latch.widths[k]);
      break;
    }
    case kDirect: out.append(static_cast<unsigned>(kChars.code[step.mode][c]), width); break;
    case kShiftUpper:
      out.append(step.mode == Lower ? kUpperShiftLower : kUpperShiftDigit, width);
      out.append(static_cast<unsigned>(kChars.code[Upper][c]), 5);
      break;
    case kShiftPunct:
      out.append(kPunctShift, width);
      out.append(static_cast<unsigned>(kChars.code[Punct][c]), 5);
      break;
    case kShiftPair: out.append(kPunctShift, width); [[fallthrough]];
    case kPair: out.append(static_cast<unsigned>(punctPair(c, s[step.begin + 1])), 5); break;
    case kBinary: {
      const int length = step.end - step.begin;
      out.append(kBinaryShift, 5);
      if (length <= kShortRunMax) {
        out.append(static_cast<unsigned>(length), 5);
      } else {
        out.append(0, 5);
        out.append(static_cast<unsigned>(length - kShortRunMax), 11);
      }
      for (int i = step.begin; i < step.end; ++i) out.append(s[i], 8);
      break;
    }
  }
}

using Costs = std::array<int, kModeCount>;
using Links = std::array<Back, kModeCount>;

// Adds the latches: each mode takes the cheapest arrival plus latch. Cost
// and source mode are packed into one integer, so the minimum is a
// branch-free comparison.
void settle(const Costs& arrival, Costs& to, Links& links) {
  Costs packed;
  packed.fill(std::numeric_limits<int>::max());
  for (std::size_t f = 0; f < kModeCount; ++f) {
    const int from = arrival[f] * 8 + static_cast<int>(f);
    for (std::size_t m = 0; m < kModeCount; ++m) packed[m] = std::min(packed[m], from + kLatchBits[f][m] * 8);
  }
  for (std::size_t m = 0; m < kModeCount; ++m) {
    to[m] = packed[m] >> 3;
    links[m].latchFrom = static_cast<Mode>(packed[m] & 7);
  }
}

// Binary runs can start from Upper, Lower and Mixed only.
constexpr std::array<Mode, 3> kBinaryModes = {Upper, Lower, Mixed};

// The shortest encodation of every prefix of a text: best[j][m] the fewest
// bits that encode text[0, j) and end in mode m, back[j][m] how. Each
// position depends only on the two before it and on the window minima, so
// the search is linear in the text.
class CostSearch {
 public:
  CostSearch(const unsigned char* s, int n)
      : s_(s),
        best_(static_cast<std::size_t>(n) + 1),
        back_(static_cast<std::size_t>(n) + 1),
        windows_(std::make_unique_for_overwrite<Windows>()) {
    Costs arrival;
    arrival.fill(kInfinity);
    arrival[Upper] = 0;
    settle(arrival, best_[0], back_[0]);
    for (int j = 1; j <= n; ++j) step(j);
  }
  const Costs& best(int j) const { return best_[static_cast<std::size_t>(j)]; }
  const Links& back(int j) const { return back_[static_cast<std::size_t>(j)]; }

 private:
  // One lane per mode a binary run can start from.
  using RunStarts = std::array<std::uint64_t, kBinaryModes.size()>;
  struct Windows {
    // Starts i of runs ending at j: j-31 <= i <= j-1 with the short length,
    // j-2078 <= i <= j-32 with the long one.
    SlidingMin<kShortRunMax, kBinaryModes.size()> shortRuns;
    SlidingMin<kLongRunMax - kShortRunMax, kBinaryModes.size()> longRuns;
  };

  // The arrivals at j: one byte in each mode, a punctuation pair, a binary run.
  void step(int j) {
    const auto uj = static_cast<std::size_t>(j);
    const Costs& before = best_[uj - 1];
    Links& links = back_[uj];
    const unsigned char c = s_[j - 1];
    const auto& stepCost = kByteSteps.cost[c];
    const auto& stepAction = kByteSteps.action[c];
    Costs arrival;
    for (std::size_t m = 0; m < kModeCount; ++m) {
      arrival[m] = before[m] + stepCost[m];
      links[m].action = stepAction[m];
      links[m].from = j - 1;
    }
    if (j >= 2) relaxPair(j, arrival, links);
    relaxBinary(j, arrival, links);
    settle(arrival, best_[uj], links);
  }

  void relaxPair(int j, Costs& arrival, Links& links) const {
    const int pair = punctPair(s_[j - 2], s_[j - 1]);
    if (pair < 0) return;
    const Costs& twoBefore = best_[static_cast<std::size_t>(j) - 2];
    for (std::size_t m = 0; m < kModeCount; ++m) {
      const int cost = twoBefore[m] + (m == Punct ? 5 : kModeBits[m] + 5);
      if (cost < arrival[m]) {
        arrival[m] = cost;
        links[m].action = m == Punct ? kPair : kShiftPair;
        links[m].from = j - 2;
      }
    }
  }

  void relaxBinary(int j, Costs& arrival, Links& links) {
    auto& [shortRuns, longRuns] = *windows_;
    const auto relaxRuns = [&](const RunStarts& starts, int overhead) {
      for (std::size_t k = 0; k < kBinaryModes.size(); ++k) {
        const Mode m = kBinaryModes[k];
        const int cost = startKey(starts[k]) + 8 * j + overhead;
        if (cost < arrival[m]) {
          arrival[m] = cost;
          links[m].action = kBinary;
          links[m].from = startIndex(starts[k]);
        }
      }
    };
    // The run starts at `start`, in each mode, as the windows take them.
    const auto startsAt = [&](int start) {
      const Costs& best = best_[static_cast<std::size_t>(start)];
      RunStarts starts;
      for (std::size_t k = 0; k < kBinaryModes.size(); ++k)
        starts[k] = packStart(best[kBinaryModes[k]] - 8 * start, start);
      return starts;
    };
    relaxRuns(shortRuns.push(startsAt(j - 1)), kShortRunOverhead);
    if (j > kShortRunMax) relaxRuns(longRuns.push(startsAt(j - kShortRunMax - 1)), kLongRunOverhead);
  }

  const unsigned char* s_;
  std::vector<Costs> best_;
  std::vector<Links> back_;
  std::unique_ptr<Windows> windows_;
};

// The steps of the cheapest encodation ending in mode `last`, from the end
// of the text back to its start.
std::vector<Step> stepsBack(const CostSearch& search, int n, Mode last) {
  std::vector<Step> steps;
  steps.reserve(static_cast<std::size_t>(n) + 1);
  Mode mode = last;
  for (int j = n;;) {
    const Links& links = search.back(j);
    if (links[mode].latchFrom != mode) {
      steps.push_back({kLatch, mode, links[mode].latchFrom, j, j});
      mode = links[mode].latchFrom;
    }
    const Back& arrived = links[mode];
    if (j == 0) break;
    steps.push_back({arrived.action, mode, mode, arrived.from, j});
    j = arrived.from;
  }
  return steps;
}

}  // namespace

Encodation encodeHighLevel(std::string_view text) {
  const int n = static_cast<int>(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const CostSearch search(s, n);

  // Walk back from the cheapest end, then write the steps in order.
  const Costs& last = search.best(n);
  const auto mode0 = static_cast<std::size_t>(std::min_element(last.begin(), last.end()) - last.begin());
  const std::vector<Step> steps = stepsBack(search, n, static_cast<Mode>(mode0));

  Encodation out;
  out.finalMode = static_cast<Mode>(mode0);
  out.bits.reserve(static_cast<std::size_t>(last[mode0]));
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) writeStep(*it, s, out.bits);
  return out;
}

}  // namespace markforge::symbol::aztec
