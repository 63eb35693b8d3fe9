// Fuzz target: the command-line flag parser with both flag sets, the
// generate subcommand's (one per row of the symbology table) and the
// server's.
//
// Input: a flag-set byte, a mode byte, then the arguments separated by NUL.
// Properties:
//  - Parsed writes nothing and leaves as args() a tail of the arguments;
//  - Help writes the usage listing alone (and, when the set ends the process,
//    asks for status 0);
//  - Fault writes one fault line in one of the documented forms (a quoted
//    value never breaks it; a name is written as given), then the usage
//    listing (and asks for status 2);
//  - the usage listing shows the defaults, whatever was parsed;
//  - an accepted integer reads back from its decimal form.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "barcode/symbology.hpp"
#include "cli/flags.hpp"
#include "cli/generate.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace markforge;
using cli::FlagSet;

struct Targets {
  cli::GenerateFlags generate;
  std::string exitToken;
  std::int64_t port = 0;
  bool version = false;
};

// The server's flags.
void defineServer(FlagSet& fs, Targets& t) {
  fs.intVar(&t.port, "port", 8787, "listen port");
  fs.boolVar(&t.version, "version", false, "print version and exit");
  fs.stringVar(&t.exitToken, "exit-token", "", "token required as ?token= on POST /exit (random if empty)");
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A quoted text as quote() writes it: one line of printable characters.
bool quotedLine(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return false;
  for (const char c : q) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// One of the parser's five fault lines. A flag's name and a bad argument
// are written unchanged, so they must come from one of the arguments; a
// value is quoted and so always stays on one line.
bool faultLine(std::string_view line, const std::vector<std::string>& args) {
  const auto fromArgs = [&](std::string_view s) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a.find(s) != std::string::npos; });
  };
  for (const std::string_view prefix : {"flag provided but not defined: -", "flag needs an argument: -"}) {
    if (startsWith(line, prefix)) return fromArgs(line.substr(prefix.size()));
  }
  if (startsWith(line, "bad flag syntax: -")) return fromArgs(line.substr(17));
  if (line.find('\n') != std::string_view::npos) return false;
  if (startsWith(line, "invalid boolean value \"")) {
    const std::size_t f = line.rfind("\" for -");
    return f != std::string_view::npos && quotedLine(line.substr(22, f + 1 - 22)) && endsWith(line, ": parse error");
  }
  if (startsWith(line, "invalid value \"")) {
    const std::size_t f = line.rfind("\" for flag -");
    return f != std::string_view::npos && quotedLine(line.substr(14, f + 1 - 14)) &&
           (endsWith(line, ": parse error") || endsWith(line, ": value out of range"));
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes in(data, size);
  const std::uint8_t which = in.next();
  const bool exitOnError = (in.next() & 1) != 0;
  const std::string_view rest = in.rest();
  std::vector<std::string> args;
  if (!rest.empty()) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size() && args.size() < 64; ++i) {
      if (i == rest.size() || rest[i] == '\0') {
        args.emplace_back(rest.substr(start, i - start));
        start = i + 1;
      }
    }
  }

  // One flag set per symbology of the table, then the server's.
  const auto table = barcode::symbologies();
  const std::size_t pick = which % (table.size() + 1);
  const bool server = pick == table.size();
  Targets t;
  FlagSet fs(server ? std::string("markforge") : "generate " + std::string(table[pick].name),
             exitOnError ? cli::ErrorHandling::ExitOnError : cli::ErrorHandling::ContinueOnError);
  if (server) {
    defineServer(fs, t);
  } else {
    cli::defineGenerateFlags(fs, table[pick], t.generate);
  }
  std::string written;
  int writes = 0;
  std::optional<int> exitStatus;
  fs.setOutput([&](std::string_view s) {
    written.append(s);
    ++writes;
  });
  fs.setExit([&](int status) { exitStatus = status; });

  const std::string usage = fs.usage();
  FUZZ_CHECK(startsWith(usage, "Usage of " + fs.name() + ":\n"));
  const cli::ParseOutcome outcome = fs.parse(args);
  FUZZ_CHECK(fs.usage() == usage);

  switch (outcome) {
    case cli::ParseOutcome::Parsed: {
      FUZZ_CHECK(writes == 0 && !exitStatus);
      const auto& tail = fs.args();
      FUZZ_CHECK(tail.size() <= args.size());
      FUZZ_CHECK(std::equal(tail.begin(), tail.end(), args.end() - static_cast<std::ptrdiff_t>(tail.size())));
      // Parsing stops at a non-flag: whatever is left starts with one.
      if (!tail.empty() && (tail.size() == args.size() || args[args.size() - tail.size() - 1] != "--")) {
        FUZZ_CHECK(tail[0].size() < 2 || tail[0][0] != '-');
      }
      break;
    }
    case cli::ParseOutcome::Help:
      FUZZ_CHECK(written == usage && writes == 1);
      FUZZ_CHECK(exitOnError ? exitStatus == 0 : !exitStatus);
      break;
    case cli::ParseOutcome::Fault: {
      FUZZ_CHECK(writes == 1 && endsWith(written, "\n" + usage));
      const std::string_view line(written.data(), written.size() - usage.size() - 1);
      FUZZ_CHECK_MSG(faultLine(line, args), line);
      FUZZ_CHECK(exitOnError ? exitStatus == 2 : !exitStatus);
      break;
    }
  }

  // Integers: whatever parses reads back from its decimal form.
  for (const std::string& a : args) {
    const std::size_t eq = a.find('=');
    const std::string_view value = eq == std::string::npos ? std::string_view(a) : std::string_view(a).substr(eq + 1);
    const cli::IntParse p = cli::parseInt(value);
    if (p.error != cli::IntParseError::None) continue;
    const cli::IntParse back = cli::parseInt(std::to_string(p.value));
    FUZZ_CHECK(back.error == cli::IntParseError::None && back.value == p.value);
  }
  return 0;
}
