// The process entry: "generate" as the first argument runs the one-shot
// subcommand; anything else starts the HTTP service.
#include <string>
#include <string_view>
#include <vector>

#include "cli/generate.hpp"
#include "cli/serve.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "generate") {
    // A one-shot run reads its arguments in place.
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    return markforge::cli::runGenerate(args);
  }
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  markforge::cli::runServe(argc > 0 ? argv[0] : "markforge", args);
}
