#include "symbol/pdf417/error_correction.hpp"

#include "symbol/reed_solomon.hpp"

namespace markforge::symbol::pdf417 {

void computeErrorCorrection(std::span<const std::uint16_t> data, std::span<std::uint16_t> ec) {
  // The standard's check codewords are the complemented remainder, which is
  // what rs::encode yields for the prime field.
  rs::encode(rs::pdf417Field(), data, ec);
}

}  // namespace markforge::symbol::pdf417
