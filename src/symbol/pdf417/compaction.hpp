// High-level encoding of PDF417 (ISO/IEC 15438): a text becomes data
// codewords through text, byte and numeric compaction.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace markforge::symbol::pdf417 {

// Mode latch codewords (ISO/IEC 15438).
inline constexpr std::uint16_t kLatchText = 900;
inline constexpr std::uint16_t kLatchByte = 901;  // byte count not a multiple of 6
inline constexpr std::uint16_t kLatchNumeric = 902;
inline constexpr std::uint16_t kLatchByteSix = 924;  // byte count a multiple of 6

// Appends the data codewords for `text` to `out`, without the length
// descriptor. Every byte value is accepted. The mode is chosen afresh at the
// start and after each run: a run of 13 or more digits, or digits up to the
// end, goes into numeric compaction; otherwise a run of at least 5 text
// characters (HT, LF, CR, 32..126; digits only while fewer than 13 follow
// one another), or text up to the end, into text compaction; otherwise the
// bytes up to the start of the next numeric or text run into byte
// compaction. Text compaction is in force at the start.
void compact(std::string_view text, std::vector<std::uint16_t>& out);

}  // namespace markforge::symbol::pdf417
