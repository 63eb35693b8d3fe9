// The process entry: "generate" as the first argument runs the one-shot
// subcommand; anything else starts the HTTP service.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/generate.hpp"
#include "cli/serve.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MARKFORGE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MARKFORGE_ASAN 1
#endif
#ifdef MARKFORGE_ASAN
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "generate") {
    // A one-shot run reads its arguments in place.
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    const int status = markforge::cli::runGenerate(args);
#ifdef MARKFORGE_ASAN
    __lsan_do_leak_check();  // the check std::exit would have run
#endif
    // Every byte went out through write(2) and the output file is closed:
    // the run ends here, without the statics' destructors and exit
    // handlers, whose code pages a short run would otherwise map only to
    // leave.
    std::_Exit(status);
  }
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  markforge::cli::runServe(argc > 0 ? argv[0] : "markforge", args);
}
