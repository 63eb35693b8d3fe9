// PLACEHOLDER until the transport lands.
#include "cli/serve.hpp"

#include <cstdio>
#include <cstdlib>

namespace markforge::cli {

void runServe(const std::string&, const std::vector<std::string>&) {
  std::fputs("serve: not built yet\n", stderr);
  std::exit(1);
}

}  // namespace markforge::cli
