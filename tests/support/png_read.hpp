// Test helper: reads PNG bytes back with libpng, and lists the chunk types in
// file order by walking the chunk structure directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace markforge::testing {

struct DecodedPng {
  bool ok = false;
  std::string error;  // libpng's complaint when ok is false
  int width = 0;
  int height = 0;
  int bitDepth = 0;
  int colorType = 0;
  int interlace = 0;
  std::vector<std::uint8_t> gray;       // width * height samples, row-major
  std::vector<std::string> chunkTypes;  // e.g. IHDR, IDAT, IDAT, IEND
  std::vector<std::uint32_t> chunkLengths;

  std::uint8_t at(int x, int y) const {
    return gray[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};

DecodedPng readPng(const std::vector<std::uint8_t>& bytes);

}  // namespace markforge::testing
