// PLACEHOLDER until the flag parser and the generators land.
#include "cli/generate.hpp"

#include <cstdio>

namespace markforge::cli {

int runGenerate(const std::vector<std::string>&) {
  std::fputs("generate: not built yet\n", stderr);
  return 2;
}

}  // namespace markforge::cli
