// The flag usage listings the built executable prints, read back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace markforge::docs {

struct FlagUsage {
  std::string name;  // without the dash
  std::string kind;  // "string", "int", or empty for a boolean
  std::string help;
  std::string defaultValue;  // as printed after "(default ", quotes removed; empty when none
};

// Parses "Usage of NAME:" and its two lines per flag; nullopt when `text`
// is not a usage listing.
std::optional<std::vector<FlagUsage>> parseUsage(std::string_view text);

// The symbology names from the "symbologies: a, b, c" line of generate's usage.
std::vector<std::string> parseSymbologies(std::string_view text);

// The built executable's usage listing for `args` (e.g. {"generate", "qr",
// "-h"}): its exit status, what it wrote on standard error, and the flags.
struct UsageRun {
  int status = -1;
  std::string err;
  std::vector<FlagUsage> flags;  // empty when err holds no usage listing
};
UsageRun executableUsage(const std::vector<std::string>& args);

// The symbologies generate offers: the rows of the symbology table.
std::vector<std::string> offeredSymbologies();

// The symbologies the built executable's generate usage line lists.
std::vector<std::string> listedSymbologies();

}  // namespace markforge::docs
