// The floor of starting a C++ process: a program that does no work but is
// linked like markforge (the C++ runtime and libdeflate really loaded and
// initialised), built with the same compiler and options.
#include <libdeflate.h>

#include <string>

int main(int argc, char** argv) {
  const std::string name = argc > 0 ? argv[0] : "";
  // Never taken; keeps libdeflate among the libraries the program loads.
  if (argc > 1000) return static_cast<int>(libdeflate_crc32(0, name.data(), name.size()) & 1);
  return name.empty() ? 1 : 0;
}
