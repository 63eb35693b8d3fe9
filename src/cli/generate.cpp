#include "cli/generate.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "cli/flags.hpp"
#include "sys_error.hpp"
#include "write_all.hpp"

namespace markforge::cli {

namespace {

using namespace barcode;

// Sorted by name: the usage line lists them in this order.
constexpr std::array kSymbologies = {
    Symbology{"aztec", GenerateAztecPNG, 10, 4, false, false},
    Symbology{"codabar", GenerateCodabarPNG, 3, 10, true, false},
    Symbology{"code128", GenerateCode128PNG, 3, 10, true, false},
    Symbology{"code25", GenerateCode25PNG, 3, 10, true, false},
    Symbology{"code39", GenerateCode39PNG, 3, 10, true, true},
    Symbology{"code93", GenerateCode93PNG, 3, 10, true, true},
    Symbology{"datamatrix", GenerateDataMatrixPNG, 10, 4, false, false},
    Symbology{"ean13", GenerateEAN13PNG, 3, 10, true, false},
    Symbology{"ean8", GenerateEAN8PNG, 3, 10, true, false},
    Symbology{"itf", GenerateITFPNG, 3, 10, true, false},
    Symbology{"pdf417", GeneratePDF417PNG, 3, 2, false, false},
    Symbology{"qr", GenerateQRPNG, 10, 4, false, false},
};
static_assert(std::is_sorted(kSymbologies.begin(), kSymbologies.end(),
                             [](const Symbology& a, const Symbology& b) { return a.name < b.name; }));

void printErr(std::string_view text) { (void)writeAll(STDERR_FILENO, text); }

const Symbology* lookup(std::string_view name) {
  const auto it = std::find_if(kSymbologies.begin(), kSymbologies.end(),
                               [&](const Symbology& s) { return s.name == name; });
  return it == kSymbologies.end() ? nullptr : &*it;
}

// "open <path>: <reason>" and the like; the path as given.
std::string systemError(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  msg += ' ';
  msg += path;
  msg += ": ";
  msg += errnoText(err);
  return msg;
}

// Writes the PNG to standard output or to the file; returns the failure
// message, or an empty text.
std::string writeOutput(const std::string& output, const PngBytes& png) {
  const std::string_view data(reinterpret_cast<const char*>(png.data()), png.size());
  // A pipe or FIFO without a reader is a write failure like any other: it
  // is reported with its reason and status 1 instead of killing the process
  // silently with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  if (output == "-") {
    if (const int err = writeAll(STDOUT_FILENO, data)) return systemError("write", "/dev/stdout", err);
    return {};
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
  return {};
}

}  // namespace

std::span<const Symbology> symbologies() { return kSymbologies; }

int generateUsage() {
  std::string text = "usage: markforge generate <symbology> --text <text> --output <path|->\nsymbologies: ";
  for (std::size_t i = 0; i < kSymbologies.size(); ++i) {
    if (i > 0) text += ", ";
    text += kSymbologies[i].name;
  }
  text += '\n';
  printErr(text);
  return 2;
}

int runGenerate(const std::vector<std::string>& args) {
  if (args.empty() || args[0].starts_with('-')) return generateUsage();
  const std::string& name = args[0];
  const Symbology* sym = lookup(name);
  if (sym == nullptr) {
    printErr("unknown symbology: " + name + "\n");
    return generateUsage();
  }

  GenerateOptions opt;
  std::string output;
  FlagSet fs("generate " + name, ErrorHandling::ContinueOnError);
  fs.stringVar(&opt.Text, "text", "", "text to encode (required)");
  fs.intVar(&opt.Module, "module", sym->module, "pixels per module (narrow-bar width for 1D)");
  fs.intVar(&opt.Quiet, "quiet", sym->quiet, "quiet zone in modules");
  fs.stringVar(&output, "output", "", "output file path, or \"-\" for stdout (required)");
  if (sym->oneD) {
    fs.intVar(&opt.Height, "height", 80, "bar height in px");
    fs.boolVar(&opt.Label, "label", false, "draw human-readable text below the bars");
  } else if (name != "pdf417") {
    fs.intVar(&opt.Size, "size", 0, "exact output edge length in px (overrides module)");
  }
  if (sym->fullASCII) fs.boolVar(&opt.FullASCII, "fullascii", false, "extended mode: encode lowercase etc. as +N pairs");
  if (name == "qr") fs.stringVar(&opt.Level, "level", "M", "error correction level (L/M/Q/H)");
  if (name == "pdf417") fs.stringVar(&opt.Level, "level", "2", "security level (0-8)");

  // Whatever follows the first non-flag argument is ignored.
  switch (fs.parse(std::vector<std::string>(args.begin() + 1, args.end()))) {
    case ParseOutcome::Parsed: break;
    case ParseOutcome::Help: return 0;
    case ParseOutcome::Fault: return 2;
  }

  const char* invalid = nullptr;
  if (opt.Text.empty()) {
    invalid = "--text is required\n";
  } else if (output.empty()) {
    invalid = "--output is required\n";
  } else if (opt.Module < 1 || opt.Quiet < 0 || opt.Size < 0 || (sym->oneD && opt.Height < 1)) {
    invalid = "module and height must be >= 1, quiet and size >= 0\n";
  } else if (name == "pdf417" && !(opt.Level.size() == 1 && opt.Level[0] >= '0' && opt.Level[0] <= '8')) {
    invalid = "--level must be an integer between 0 and 8\n";
  }
  if (invalid != nullptr) {
    printErr(invalid);
    return 2;
  }

  Result<PngBytes> png = sym->gen(opt);
  if (!png) {
    printErr(png.error().message() + "\n");
    return 1;
  }
  if (const std::string failure = writeOutput(output, *png); !failure.empty()) {
    printErr(failure + "\n");
    return 1;
  }
  return 0;
}

}  // namespace markforge::cli
