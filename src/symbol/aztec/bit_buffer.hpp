// A growable string of bits, packed into 64-bit words, first bit highest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace markforge::symbol::aztec {

class BitBuffer {
 public:
  void reserve(std::size_t bits) { words_.reserve((bits + 63) / 64); }
  std::size_t size() const { return size_; }

  // Appends the low `count` bits of `value` (1 <= count <= 32), highest first.
  void append(std::uint32_t value, int count) {
    const int used = static_cast<int>(size_ & 63);
    if (used == 0) words_.push_back(0);
    const std::uint64_t v = value & ((std::uint64_t{1} << count) - 1);
    const int room = 64 - used;
    if (count <= room) {
      words_.back() |= v << (room - count);
    } else {
      words_.back() |= v >> (count - room);
      words_.push_back(v << (64 - (count - room)));
    }
    size_ += static_cast<std::size_t>(count);
  }

  bool bit(std::size_t pos) const { return ((words_[pos >> 6] >> (63 - (pos & 63))) & 1u) != 0; }

  // `count` bits (1 <= count <= 32) from `pos`, first bit highest; the bits
  // must lie inside the buffer.
  std::uint32_t read(std::size_t pos, int count) const {
    const int offset = static_cast<int>(pos & 63);
    const std::size_t w = pos >> 6;
    std::uint64_t v = words_[w] << offset;
    if (offset + count > 64) v |= words_[w + 1] >> (64 - offset);
    return static_cast<std::uint32_t>(v >> (64 - count));
  }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t size_ = 0;
};

}  // namespace markforge::symbol::aztec
