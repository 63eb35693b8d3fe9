// PDF417 error correction (ISO/IEC 15438): security levels 0..8 and their
// Reed-Solomon check codewords over GF(929).
#pragma once

#include <cstdint>
#include <span>

namespace markforge::symbol::pdf417 {

inline constexpr int kMaxSecurityLevel = 8;

// 2^(level + 1) check codewords: 2 at level 0 up to 512 at level 8.
constexpr int ecCodewordCount(int level) { return 2 << level; }

// Writes the check codewords for `data` (length descriptor, data and pads)
// into `ec`, whose size is ecCodewordCount(level).
void computeErrorCorrection(std::span<const std::uint16_t> data, std::span<std::uint16_t> ec);

}  // namespace markforge::symbol::pdf417
