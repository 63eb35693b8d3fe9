#include "symbol/datamatrix/datamatrix.hpp"

#include <string>

#include "symbol/datamatrix/blocks.hpp"
#include "symbol/datamatrix/codewords.hpp"
#include "symbol/datamatrix/placement.hpp"
#include "symbol/datamatrix/tables.hpp"

namespace markforge::symbol::datamatrix {

Result<Symbol> encode(std::string_view text) {
  // Every codeword holds at most two bytes, so a longer text cannot fit;
  // saying so early keeps a huge text from being encoded at all.
  if (text.size() > 2 * static_cast<std::size_t>(kMaxDataCodewords)) return Error("to much data to encode");
  std::vector<std::uint8_t> data = asciiCodewords(text);
  const int index = chooseSize(data.size());
  if (index < 0) return Error("to much data to encode");
  const SizeSpec& size = kSizes[static_cast<std::size_t>(index)];
  pad(data, size.data);
  const std::vector<std::uint8_t> codewords = withErrorCorrection(data, size);
  const std::vector<std::uint8_t> mapping = placeModules(codewords, size.mappingSize);
  return buildSymbol(mapping, size, std::string(text));
}

}  // namespace markforge::symbol::datamatrix
