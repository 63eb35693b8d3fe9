// The process entry: "generate" as the first argument runs the one-shot
// subcommand; anything else starts the HTTP service.
#include <string>
#include <vector>

#include "cli/generate.hpp"
#include "cli/serve.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!args.empty() && args[0] == "generate") {
    return markforge::cli::runGenerate(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  markforge::cli::runServe(argc > 0 ? argv[0] : "markforge", args);
}
