// Modules as the bytes of a Symbol (1 = dark), made eight at a time from the
// bits of a pattern.
#pragma once

#include <bit>
#include <cstdint>

namespace markforge::symbol {

namespace detail {

// Copies the byte into each byte of a word, keeps in byte i the bit that
// `select` picks there, and adds 0x7F to every byte, which carries a set bit
// to the top of its byte; that top bit becomes the byte's value.
inline std::uint64_t spreadByte(std::uint64_t bits, std::uint64_t select) {
  std::uint64_t v = ((bits * 0x0101010101010101ull) & select) + 0x7F7F7F7F7F7F7F7Full;
  v = (v >> 7) & 0x0101010101010101ull;
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

}  // namespace detail

// The eight modules of the low byte of `bits` in memory order, to be stored
// as eight bytes: module i from bit i.
inline std::uint64_t modulesFromLowBits(std::uint64_t bits) { return detail::spreadByte(bits, 0x8040201008040201ull); }

// The same with module i from bit 7 - i: the byte's most significant bit first.
inline std::uint64_t modulesFromHighBits(std::uint64_t bits) { return detail::spreadByte(bits, 0x0102040810204080ull); }

}  // namespace markforge::symbol
