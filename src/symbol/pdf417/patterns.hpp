// Bar/space patterns of PDF417 (ISO/IEC 15438): the start and stop patterns
// and the symbol characters of the three clusters. Every pattern is an
// integer whose bits are its modules from left to right, most significant
// first, 1 = bar.
#pragma once

#include <cstdint>

namespace markforge::symbol::pdf417 {

inline constexpr int kClusterCount = 3;      // clusters 0, 3 and 6, in this order
inline constexpr int kCodewordValues = 929;  // codeword values 0..928
inline constexpr int kCodewordModules = 17;

// Start 81111113 (17 modules) and stop 711311121 (18 modules).
inline constexpr int kStartModules = 17;
inline constexpr std::uint32_t kStartPattern = 0b11111111010101000u;
inline constexpr int kStopModules = 18;
inline constexpr std::uint32_t kStopPattern = 0b111111101000101001u;

// [cluster / 3][value]; ISO/IEC 15438, Annex A (generated table).
extern const std::uint32_t kCodewordPatterns[kClusterCount][kCodewordValues];

}  // namespace markforge::symbol::pdf417
