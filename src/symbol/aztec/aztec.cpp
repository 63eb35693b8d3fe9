#include "symbol/aztec/aztec.hpp"

#include <string>
#include <vector>

#include "symbol/aztec/error_correction.hpp"
#include "symbol/aztec/high_level.hpp"
#include "symbol/aztec/matrix.hpp"
#include "symbol/aztec/symbol_choice.hpp"

namespace markforge::symbol::aztec {

Result<Symbol> encode(std::string_view bytes, int minEccPercent, int layers) {
  if (minEccPercent < 0 || minEccPercent > 100) {
    return Error("invalid aztec error correction percentage " + std::to_string(minEccPercent));
  }
  if (layers < 0 || layers > kMaxLayers) return Error("invalid aztec layer count " + std::to_string(layers));
  // No byte costs less than 2.5 bits (a Punct pair is 5 bits), so a longer
  // text cannot fit even the largest symbol; refusing it here keeps the
  // search bounded.
  if ((bytes.size() * 5 + 1) / 2 > static_cast<std::size_t>(layerCapacity(false, kMaxLayers))) return tooLargeError();

  const Encodation data = encodeHighLevel(bytes);
  std::vector<std::uint16_t> words;
  auto spec = chooseSymbol(data, minEccPercent, layers, words);
  if (!spec) return spec.error();
  addErrorCorrection(*spec, words);
  Symbol sym = drawSymbol(*spec, words, modeMessage(*spec));
  sym.content.assign(bytes);
  return sym;
}

}  // namespace markforge::symbol::aztec
