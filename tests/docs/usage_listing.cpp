/*
 * Runs the built executable and turns the usage text it writes on standard error into flags and
 * symbology names. The names compiled into the symbology table are returned in the same form, so
 * that the two lists can be compared.
 */
#include "usage_listing.hpp"

#include <sstream>

#include "barcode/symbology.hpp"
#include "run.hpp"

namespace markforge::docs {

std::optional<std::vector<FlagUsage>> parseUsage(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line;
  if (!std::getline(in, line) || !line.starts_with("Usage of ") || !line.ends_with(":")) return std::nullopt;
  std::vector<FlagUsage> flags;
  while (std::getline(in, line)) {
    // Parsing is strict: a blank line, or a second line of help, makes the whole text count as no
    // listing.
    if (!line.starts_with("  -")) return std::nullopt;
    FlagUsage f;
    const std::string decl = line.substr(3);
    const std::size_t space = decl.find(' ');
    f.name = decl.substr(0, space);
    if (space != std::string::npos) f.kind = decl.substr(space + 1);
    if (!std::getline(in, line) || !line.starts_with("    \t")) return std::nullopt;
    f.help = line.substr(5);
    if (line.ends_with(")")) {
      // For "pixels (default 4)", at is 6; the marker takes 10 characters and the closing bracket
      // one, leaving 18 - 6 - 11 = 1 character, "4". The help is then cut to "pixels".
      const std::size_t at = f.help.rfind(" (default ");
      if (at != std::string::npos) {
        std::string value = f.help.substr(at + 10, f.help.size() - at - 11);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        f.defaultValue = value;
        f.help.resize(at);
      }
    }
    flags.push_back(std::move(f));
  }
  return flags;
}

std::vector<std::string> parseSymbologies(std::string_view text) {
  constexpr std::string_view head = "symbologies: ";
  std::vector<std::string> names;
  const std::size_t at = text.find(head);
  if (at == std::string_view::npos) return names;
  std::string_view rest = text.substr(at + head.size());
  rest = rest.substr(0, rest.find('\n'));
  while (!rest.empty()) {
    const std::size_t comma = rest.find(", ");
    names.emplace_back(rest.substr(0, comma));
    // The last name has no comma after it. Without this break, npos + 2 would wrap round to 1 and
    // the loop would go on inside that name.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 2);
  }
  return names;
}

UsageRun executableUsage(const std::vector<std::string>& args) {
  std::vector<std::string> argv{MARKFORGE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv);
  UsageRun u{r.status, std::move(r.err), {}};
  if (auto flags = parseUsage(u.err)) u.flags = std::move(*flags);
  return u;
}

std::vector<std::string> offeredSymbologies() {
  std::vector<std::string> names;
  for (const barcode::Symbology& sym : barcode::symbologies()) names.emplace_back(sym.name);
  return names;
}

std::vector<std::string> listedSymbologies() { return parseSymbologies(run({MARKFORGE_EXE, "generate"}).err); }

}  // namespace markforge::docs
