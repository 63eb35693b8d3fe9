/*
 * Hands out a fixed list of request targets kept in a function-local static, so the list is built
 * once, on the first call, and later calls return a reference to the same read-only vector.
 */
#include "e2e/route_samples.hpp"

namespace markforge::testing {

const std::vector<std::string>& barcodeRouteSamples() {
  static const std::vector<std::string> targets = {
      "/datamatrix?text=markforge%20route&module=3",
      "/qr?text=https%3A%2F%2Fexample.com%2F%3Fa%3D1%26b%3D2&level=Q&size=200",
      "/aztec?text=markforge+route&quiet=2",
      "/pdf417?text=markforge%20route&level=3",
      "/code128?text=MF-128%2Fx&label=1",
      "/code39?text=MARKFORGE&height=60",
      "/code93?text=markforge&fullascii=1&label=1",
      "/codabar?text=A12345B",
      "/itf?text=12345678&label=1",
      "/code25?text=12345",
      "/ean13?text=400638133393",
      "/ean8?text=9638507",
  };
  return targets;
}

}  // namespace markforge::testing
