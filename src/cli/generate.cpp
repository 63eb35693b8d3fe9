#include "cli/generate.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <vector>

#include "sys_error.hpp"
#include "write_all.hpp"

namespace markforge::cli {

namespace {

using barcode::Kind;
using barcode::LevelRule;
using barcode::PngBytes;
using barcode::Symbology;

void printErr(std::string_view text) { (void)writeAll(STDERR_FILENO, text); }

// The one place a failure of the subcommand reaches the user: its message
// as one line on standard error, and the exit status.
int fail(const Error& err, int status) {
  std::string line(err.message());
  line += '\n';
  printErr(line);
  return status;
}

// "open <path>: <reason>" and the like; the path as given.
Error systemError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  msg += ' ';
  msg += path;
  msg += ": ";
  msg += errnoText(err);
  return Error(std::move(msg));
}

// Writes the PNG to standard output or to the file; the number of bytes
// written.
Result<std::size_t> writeOutput(const std::string& output, const PngBytes& png) {
  const std::string_view data(reinterpret_cast<const char*>(png.data()), png.size());
  // A pipe or FIFO without a reader is a write failure like any other: it
  // is reported with its reason and status 1 instead of killing the process
  // silently with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  if (output == "-") {
    if (const int err = writeAll(STDOUT_FILENO, data)) return systemError("write", "/dev/stdout", err);
    return data.size();
  }
  int fd;
  do {
    fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return systemError("open", output, errno);
  if (const int err = writeAll(fd, data)) {
    ::close(fd);
    return systemError("write", output, err);
  }
  // Linux releases the descriptor even when close reports an error, so it
  // is never retried.
  if (::close(fd) != 0 && errno != EINTR) return systemError("close", output, errno);
  return data.size();
}

// The checks between parsing and generating, in their order; each failure
// is a usage fault. The QR level is not among them: a bad one fails the
// generation (status 1) with the level parser's own words.
Result<barcode::GenerateOptions> checkFlags(const GenerateFlags& f, const Symbology& sym) {
  const barcode::GenerateOptions& opt = f.opt;
  if (opt.Text.empty()) return Error("--text is required");
  if (f.output.empty()) return Error("--output is required");
  if (opt.Module < 1 || opt.Quiet < 0 || opt.Size < 0 || (sym.kind == Kind::linear && opt.Height < 1)) {
    return Error("module and height must be >= 1, quiet and size >= 0");
  }
  // The flag's default is "2": an empty security level was typed as such.
  if (sym.level == LevelRule::pdf417Digit && (f.level.empty() || !parseLevel(sym.level, f.level))) {
    return Error("--level must be an integer between 0 and 8");
  }
  return opt;
}

}  // namespace

void defineGenerateFlags(FlagSet& fs, const Symbology& sym, GenerateFlags& into) {
  barcode::GenerateOptions& opt = into.opt;
  fs.stringVar(&opt.Text, "text", "", "text to encode (required)");
  fs.intVar(&opt.Module, "module", sym.module, "pixels per module (narrow-bar width for 1D)");
  fs.intVar(&opt.Quiet, "quiet", sym.quiet, "quiet zone in modules");
  fs.stringVar(&into.output, "output", "", "output file path, or \"-\" for stdout (required)");
  if (sym.kind == Kind::linear) {
    fs.intVar(&opt.Height, "height", sym.height, "bar height in px");
    fs.boolVar(&opt.Label, "label", false, "draw human-readable text below the bars");
  } else if (sym.kind == Kind::square) {
    fs.intVar(&opt.Size, "size", 0, "exact output edge length in px (overrides module)");
  }
  if (sym.fullASCII) fs.boolVar(&opt.FullASCII, "fullascii", false, "extended mode: encode lowercase etc. as +N pairs");
  switch (sym.level) {
    case LevelRule::qrLetters: fs.stringVar(&into.level, "level", "M", "error correction level (L/M/Q/H)"); break;
    case LevelRule::pdf417Digit: fs.stringVar(&into.level, "level", "2", "security level (0-8)"); break;
    case LevelRule::none: break;
  }
}

int generateUsage() {
  constexpr std::string_view kHead =
      "usage: markforge generate <symbology> --text <text> --output <path|->\nsymbologies: ";
  const std::span<const Symbology> all = barcode::symbologies();
  // The names are sorted on the stack (on the heap only past 16 of them), so
  // that the text is the one block this fault allocates.
  std::array<std::string_view, 16> onStack;
  std::vector<std::string_view> onHeap(all.size() > onStack.size() ? all.size() : 0);
  const std::span<std::string_view> names = onHeap.empty() ? std::span(onStack).first(all.size()) : std::span(onHeap);
  std::size_t size = kHead.size() + 1;
  for (std::size_t i = 0; i < all.size(); ++i) {
    names[i] = all[i].name;
    size += names[i].size() + 2;
  }
  std::sort(names.begin(), names.end());
  std::string text;
  text.reserve(size);
  text += kHead;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  text += '\n';
  printErr(text);
  return 2;
}

int runGenerate(std::span<const std::string_view> args) {
  if (args.empty() || args[0].starts_with('-')) return generateUsage();
  const std::string_view name = args[0];
  const Symbology* sym = barcode::findSymbology(name);
  if (sym == nullptr) {
    printErr("unknown symbology: " + std::string(name) + "\n");
    return generateUsage();
  }

  GenerateFlags flags;
  FlagSet fs("generate " + std::string(name), ErrorHandling::ContinueOnError);
  defineGenerateFlags(fs, *sym, flags);
  // Whatever follows the first non-flag argument is ignored.
  switch (fs.parse(args.subspan(1))) {
    case ParseOutcome::Parsed: break;
    case ParseOutcome::Help: return 0;
    case ParseOutcome::Fault: return 2;
  }

  Result<barcode::GenerateOptions> opt = checkFlags(flags, *sym);
  if (!opt) return fail(opt.error(), 2);
  const Result<barcode::Level> level = parseLevel(sym->level, flags.level);
  if (!level) return fail(level.error(), 1);
  opt->Level = *level;
  const Result<PngBytes> png = sym->gen(*opt);
  if (!png) return fail(png.error(), 1);
  const Result<std::size_t> written = writeOutput(flags.output, *png);
  if (!written) return fail(written.error(), 1);
  return 0;
}

}  // namespace markforge::cli
