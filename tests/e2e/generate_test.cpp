/*
 * Runs the built executable's generate command as a child process and holds its exit status,
 * standard output, standard error and written files to exact expected values. Most failing command
 * lines go through expectOutcome, which also requires an empty standard output. Successful runs
 * are compared byte for byte with a PNG that the same library generator makes inside the test
 * process, so what is under test is the command's parsing, defaults and output handling, not the
 * picture itself. The usage texts are put together from shared pieces, and TempDir gives tests
 * that touch the disk a directory of their own.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "barcode/generator.hpp"
#include "barcode/raster.hpp"
#include "e2e/process.hpp"

namespace markforge::testing {
namespace {

using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// Puts the executable and the word generate in front of args, so {"qr", "-h"} runs as "markforge
// generate qr -h". Callers pass only what follows the subcommand.
Captured generate(const Args& args, const SpawnOptions& options = {}) {
  Args argv{MARKFORGE_EXE, "generate"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, options);
}

// Runs generate and checks its status and standard error; nothing may reach
// standard output.
void expectOutcome(const Args& args, int status, const std::string& err, const SpawnOptions& options = {}) {
  // The cases run in loops, so the trace adds the arguments to a failure message; without it a
  // failure would not tell which command line was at fault.
  SCOPED_TRACE(::testing::PrintToString(args));
  const Captured r = generate(args, options);
  // Checked apart from the status, so that a child ended by a signal is reported as such.
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, status);
  // The whole text must match, so a changed word, a missing newline or an extra line in the
  // command's messages fails here.
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.out, "");
}

// Built from an iterator range, so the zero bytes within a PNG are kept and the result compares
// directly with captured output or a file's content.
std::string asText(const barcode::PngBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The PNG the generator makes in this process for the same options.
std::string expectedPng(barcode::Generator gen, const barcode::GenerateOptions& opt) {
  // A generator error is recorded as a test failure and yields an empty string, so the error
  // result is never dereferenced and the caller's remaining checks still run.
  const Result<barcode::PngBytes> png = gen(opt);
  EXPECT_TRUE(png.ok());
  return png.ok() ? asText(*png) : std::string();
}

// Module 3, quiet 10 and height 80 repeat what the command uses when those flags are absent. If
// the command's EAN-13 defaults change, these must change with them.
barcode::GenerateOptions ean13Defaults(std::string text) {
  barcode::GenerateOptions o;
  o.Text = std::move(text);
  o.Module = 3;
  o.Quiet = 10;
  o.Height = 80;
  return o;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a
// mismatch with the expected PNG. Binary mode keeps the bytes as they are.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh directory for one test, removed afterwards.
class TempDir {
 public:
  // mkdtemp replaces the six X's in templ's own buffer, which is why the path is taken from templ
  // only after the call. If it fails, path_ stays empty.
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "markforge-e2e-XXXXXX").string();
    if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor, and the
  // empty check skips a directory that was never made.
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Printed when no valid symbology is given. The names are in alphabetical order, and a new
// symbology has to be added here as well.
const std::string kUsage =
    "usage: markforge generate <symbology> --text <text> --output <path|->\n"
    "symbologies: aztec, codabar, code128, code25, code39, code93, datamatrix, ean13, ean8, itf, pdf417, qr\n";

// Without a symbology in first place even -h and --help count as misuse: status 2, where help
// after a name gives 0. In the fourth case qr comes too late, because the first word is a flag.
TEST(GenerateCommandTest, MissingOrDashedSymbologyPrintsTheUsage) {
  for (const Args& args : {Args{}, Args{"-h"}, Args{"--help"}, Args{"-text", "x", "qr"}, Args{"-"}}) {
    expectOutcome(args, 2, kUsage);
  }
}

// Names match exactly: upper case, a trailing space and the shortened "ean" are all refused. The
// name is echoed unaltered, so an empty one leaves nothing after "unknown symbology: ".
TEST(GenerateCommandTest, UnknownSymbologyIsNamedBeforeTheUsage) {
  for (const std::string name : {"QR", "CODE128", "code128 ", "ean", "", "nope"}) {
    expectOutcome({name, "--text", "x", "--output", "-"}, 2, "unknown symbology: " + name + "\n" + kUsage);
  }
}

// The two listing lines of each flag, composed below in name order.
const std::string kFullASCII = "  -fullascii\n    \textended mode: encode lowercase etc. as +N pairs\n";
const std::string kHeight = "  -height int\n    \tbar height in px (default 80)\n";
const std::string kLabel = "  -label\n    \tdraw human-readable text below the bars\n";
const std::string kQrLevel = "  -level string\n    \terror correction level (L/M/Q/H) (default \"M\")\n";
const std::string kPdf417Level = "  -level string\n    \tsecurity level (0-8) (default \"2\")\n";
// Left open after "(default " because the number differs by symbology; each usage below closes it,
// as in kModule + "3)\n". kQuiet works the same way.
const std::string kModule = "  -module int\n    \tpixels per module (narrow-bar width for 1D) (default ";
const std::string kOutput = "  -output string\n    \toutput file path, or \"-\" for stdout (required)\n";
const std::string kQuiet = "  -quiet int\n    \tquiet zone in modules (default ";
const std::string kSize = "  -size int\n    \texact output edge length in px (overrides module)\n";
const std::string kText = "  -text string\n    \ttext to encode (required)\n";

// These constants are initialised in the order they are defined, so the pieces must stay above the
// usages that join them. The flags follow in name order, and a flag the symbology lacks is simply
// left out.
const std::string kCode39Usage = "Usage of generate code39:\n" + kFullASCII + kHeight + kLabel + kModule + "3)\n" +
                                 kOutput + kQuiet + "10)\n" + kText;
const std::string kItfUsage =
    "Usage of generate itf:\n" + kHeight + kLabel + kModule + "3)\n" + kOutput + kQuiet + "10)\n" + kText;
const std::string kPdf417Usage =
    "Usage of generate pdf417:\n" + kPdf417Level + kModule + "3)\n" + kOutput + kQuiet + "2)\n" + kText;
const std::string kQrUsage =
    "Usage of generate qr:\n" + kQrLevel + kModule + "10)\n" + kOutput + kQuiet + "4)\n" + kSize + kText;
const std::string kDataMatrixUsage =
    "Usage of generate datamatrix:\n" + kModule + "10)\n" + kOutput + kQuiet + "4)\n" + kSize + kText;

TEST(GenerateCommandTest, HelpAfterANameListsThatSymbologysFlags) {
  // Help is honoured after other valid flags, and it ends parsing at once: in the last case the
  // undefined -nope behind -h=1 is never reported.
  const std::pair<Args, std::string> cases[] = {
      {{"code39", "-h"}, kCode39Usage},
      {{"code39", "--text", "A", "-help"}, kCode39Usage},
      {{"pdf417", "--help"}, kPdf417Usage},
      {{"qr", "-h"}, kQrUsage},
      {{"datamatrix", "-module", "5", "-help"}, kDataMatrixUsage},
      {{"itf", "-h=1", "-nope"}, kItfUsage},
  };
  // The usage is expected on standard error even though help succeeds with status 0.
  for (const auto& [args, usage] : cases) expectOutcome(args, 0, usage);
}

// Flags a symbology does not offer do not exist for it.
TEST(GenerateCommandTest, FlagFaultPrintsTheLineAndTheUsage) {
  // Messages name the flag with one dash however it was typed. One or two dashes are accepted,
  // three are bad syntax. "3px" is not a number at all, while the twenty nines are one that
  // exceeds a 64-bit integer (about 9.2e18), hence two different reasons.
  const std::pair<Args, std::string> cases[] = {
      {{"itf", "-size", "5"}, "flag provided but not defined: -size\n" + kItfUsage},
      {{"itf", "-fullascii"}, "flag provided but not defined: -fullascii\n" + kItfUsage},
      {{"itf", "-level", "L"}, "flag provided but not defined: -level\n" + kItfUsage},
      {{"pdf417", "-size", "100"}, "flag provided but not defined: -size\n" + kPdf417Usage},
      {{"pdf417", "-height", "100"}, "flag provided but not defined: -height\n" + kPdf417Usage},
      {{"datamatrix", "-level", "L"}, "flag provided but not defined: -level\n" + kDataMatrixUsage},
      {{"qr", "-label"}, "flag provided but not defined: -label\n" + kQrUsage},
      {{"qr", "-height", "5"}, "flag provided but not defined: -height\n" + kQrUsage},
      {{"code39", "-module", "3px"}, "invalid value \"3px\" for flag -module: parse error\n" + kCode39Usage},
      {{"code39", "-height=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -height: value out of range\n" + kCode39Usage},
      {{"code39", "-label=yes"}, "invalid boolean value \"yes\" for -label: parse error\n" + kCode39Usage},
      {{"code39", "-text"}, "flag needs an argument: -text\n" + kCode39Usage},
      {{"code39", "---text=A"}, "bad flag syntax: ---text=A\n" + kCode39Usage},
  };
  for (const auto& [args, err] : cases) expectOutcome(args, 2, err);
}

TEST(GenerateCommandTest, ValidationStopsAtTheFirstFailure) {
  // The checks run in the order text, output, numeric ranges, PDF417 level, and only the first
  // failure is printed, without the usage. Cases with two faults pin that order: module 0 together
  // with level 9 reports the range.
  const std::string range = "module and height must be >= 1, quiet and size >= 0\n";
  const std::string level = "--level must be an integer between 0 and 8\n";
  // An empty -text= counts as missing. For the level, "08" and "+1" are refused although their
  // values lie between 0 and 8, so the spelling matters as well as the number.
  const std::pair<Args, std::string> cases[] = {
      {{"code128"}, "--text is required\n"},
      {{"code128", "-output", "-", "-module", "0"}, "--text is required\n"},
      {{"code128", "-text="}, "--text is required\n"},
      {{"code128", "-text", "A"}, "--output is required\n"},
      {{"code128", "-text", "A", "-module", "0"}, "--output is required\n"},
      // A stray word ends the flags: what follows it is never read.
      {{"code128", "-text", "A", "stray", "-output", "-"}, "--output is required\n"},
      {{"code128", "-text", "A", "--", "-output", "-"}, "--output is required\n"},
      {{"code128", "-text", "A", "-output", "-", "-module", "0"}, range},
      {{"code128", "-text", "A", "-output", "-", "-module", "-3"}, range},
      {{"code128", "-text", "A", "-output", "-", "-quiet", "-1"}, range},
      {{"code128", "-text", "A", "-output", "-", "-height", "0"}, range},
      {{"qr", "-text", "A", "-output", "-", "-size", "-1"}, range},
      {{"aztec", "-text", "A", "-output", "-", "-quiet", "-1"}, range},
      {{"pdf417", "-text", "A", "-output", "-", "-module", "0", "-level", "9"}, range},
      {{"pdf417", "-text", "A", "-output", "-", "-level", "9"}, level},
      {{"pdf417", "-text", "A", "-output", "-", "-level", "10"}, level},
      {{"pdf417", "-text", "A", "-output", "-", "-level", ""}, level},
      {{"pdf417", "-text", "A", "-output", "-", "-level", "08"}, level},
      {{"pdf417", "-text", "A", "-output", "-", "-level", "+1"}, level},
      {{"pdf417", "-text", "A", "-output", "-", "-level", "x"}, level},
  };
  for (const auto& [args, err] : cases) expectOutcome(args, 2, err);
}

TEST(GenerateCommandTest, GenerationErrorPrintsItsMessageWithStatusOne) {
  // The first twelve digits of 4006381333932 give the weighted sum 89, so the check digit must be
  // 1 and the final 2 is refused. Size 10 is too small because the smallest QR code, 21 modules
  // plus 4 quiet on each side, needs 29 pixels. Module 4611686018427387904 is 2^62; times quiet 4
  // it is 2^64, which wraps to 0 in 64 bits, yet the answer must still be "too large".
  const std::pair<Args, std::string> cases[] = {
      {{"code39", "-text", "abc", "-output", "-"}, "invalid data! try full ascii mode\n"},
      {{"ean13", "-text", "40063813339", "-output", "-"}, "ean13 needs 12 or 13 digits\n"},
      {{"ean13", "-text", "4006381333932", "-output", "-"}, "checksum missmatch\n"},
      {{"itf", "-text", "123", "-output", "-"}, "can only encode even number of digits in interleaved mode\n"},
      {{"qr", "-text", "A", "-output", "-", "-level", "X"}, "invalid level: X\n"},
      {{"qr", "-text", "A", "-output", "-", "-level", "m"}, "invalid level: m\n"},
      {{"qr", "-text", "A", "-output", "-", "-size", "10"}, std::string(barcode::ErrTooSmall.message()) + "\n"},
      {{"code128", "-text", std::string(80, '1'), "-output", "-", "-module", "100000"},
       std::string(barcode::ErrTooLarge.message()) + "\n"},
      {{"code128", "-text", "A", "-output", "-", "-module", "4611686018427387904", "-quiet", "4"},
       std::string(barcode::ErrTooLarge.message()) + "\n"},
  };
  for (const auto& [args, err] : cases) {
    // The child runs inside this empty directory, so a file created before the error, even one
    // named "-", would be found by the is_empty check.
    TempDir dir;
    expectOutcome(args, 1, err, SpawnOptions{dir.path().string()});
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(GenerateCommandTest, DashSendsOnlyThePngToStandardOutput) {
  // Twelve digits suffice; the generator adds the check digit.
  const Captured r = generate({"ean13", "--text", "400638133393", "--output", "-"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expectedPng(barcode::GenerateEAN13PNG, ean13Defaults("400638133393")));

  // Flags in every form, and a word after them that is ignored.
  barcode::GenerateOptions opt = ean13Defaults("9638507");
  // Every value differs from the default, so a flag that was dropped would change the picture.
  // 0x20 is 32, which shows that hexadecimal numbers are accepted.
  opt.Module = 2;
  opt.Quiet = 0;
  opt.Height = 0x20;
  opt.Label = true;
  // "ignored" ends the flags, so the -module 9 behind it must not replace the 2 given earlier.
  const Captured r2 = generate({"ean8", "-text=9638507", "--module", "2", "-quiet=0", "--height=0x20", "-label",
                                "-output", "-", "ignored", "-module", "9"});
  EXPECT_EQ(r2.status, 0);
  EXPECT_EQ(r2.err, "");
  EXPECT_EQ(r2.out, expectedPng(barcode::GenerateEAN8PNG, opt));
}

// Size 0 renders by module; the defaults come from the symbology's entry.
TEST(GenerateCommandTest, SquareCodesTakeTheirDefaults) {
  barcode::GenerateOptions opt;
  opt.Text = "square";
  opt.Module = 10;
  opt.Quiet = 4;
  opt.Level.qr = symbol::qr::Level::M;
  // The qr case passes -size 0 explicitly and is compared with options that leave Size unset, so
  // both must mean the same.
  const std::pair<Args, barcode::Generator> cases[] = {
      {{"qr", "-text", "square", "-output", "-", "-size", "0"}, barcode::GenerateQRPNG},
      {{"datamatrix", "-text", "square", "-output", "-"}, barcode::GenerateDataMatrixPNG},
      {{"aztec", "-text", "square", "-output", "-"}, barcode::GenerateAztecPNG},
  };
  for (const auto& [args, gen] : cases) {
    SCOPED_TRACE(args[0]);
    barcode::GenerateOptions o = opt;
    const Captured r = generate(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expectedPng(gen, o));
  }

  // PDF417: module 3, quiet 2, level 2.
  barcode::GenerateOptions p;
  p.Text = "stacked";
  p.Module = 3;
  p.Quiet = 2;
  p.Level.pdf417 = 2;
  const Captured r = generate({"pdf417", "-text", "stacked", "-output", "-"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expectedPng(barcode::GeneratePDF417PNG, p));
}

TEST(GenerateCommandTest, WritesANewFileUnderTheMask) {
  TempDir dir;
  // A new file is expected to ask for mode 0666 less the mask: 022 leaves 0644 and 077 leaves
  // 0600.
  const std::pair<int, fs::perms> cases[] = {
      {022, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read},
      {077, fs::perms::owner_read | fs::perms::owner_write},
  };
  for (const auto& [mask, perms] : cases) {
    // The mask goes into the name in decimal, so 022 gives mask18.png and 077 gives mask63.png;
    // each case thus creates a file of its own.
    const fs::path out = dir.path() / ("mask" + std::to_string(mask) + ".png");
    const Captured r = generate({"ean13", "-text", "400638133393", "-output", out.string()}, SpawnOptions{"", mask});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fs::status(out).permissions(), perms);
    EXPECT_EQ(readFile(out), expectedPng(barcode::GenerateEAN13PNG, ean13Defaults("400638133393")));
  }
}

TEST(GenerateCommandTest, TruncatesAnExistingLongerFile) {
  TempDir dir;
  const fs::path out = dir.path() / "old.png";
  // The temporary stream is closed at the end of this statement, so all 200000 bytes are in the
  // file before the child opens it. Without truncation the surplus x's would follow the PNG and
  // the comparison would fail.
  std::ofstream(out, std::ios::binary) << std::string(200000, 'x');
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write);
  const Captured r = generate({"ean13", "-text", "400638133393", "-output", out.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(out), expectedPng(barcode::GenerateEAN13PNG, ean13Defaults("400638133393")));
  EXPECT_EQ(fs::status(out).permissions(), fs::perms::owner_read | fs::perms::owner_write);  // kept
}

TEST(GenerateCommandTest, DotSlashDashIsAFileNamedDash) {
  TempDir dir;
  // Only a bare "-" means standard output. The relative path is resolved in the child's working
  // directory, which is why the file is looked for in dir.
  const Captured r = generate({"ean13", "-text", "400638133393", "-output", "./-"}, SpawnOptions{dir.path().string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(dir.path() / "-"), expectedPng(barcode::GenerateEAN13PNG, ean13Defaults("400638133393")));
}

TEST(GenerateCommandTest, OutputFailureNamesTheOperationPathAndReason) {
  TempDir dir;
  // The three cases fail at different points: a missing parent directory and a directory as target
  // fail on opening, while /dev/full opens normally and refuses the write.
  const std::pair<std::string, std::string> cases[] = {
      {"/no/such/dir/x.png", "open /no/such/dir/x.png: no such file or directory\n"},
      {dir.path().string(), "open " + dir.path().string() + ": is a directory\n"},
      {"/dev/full", "write /dev/full: no space left on device\n"},
  };
  for (const auto& [path, err] : cases) {
    expectOutcome({"ean13", "-text", "400638133393", "-output", path}, 1, err);
  }

  // Standard output that cannot take the PNG is named /dev/stdout.
  const Captured r =
      run({"/bin/sh", "-c", "exec \"$0\" generate ean13 -text 400638133393 -output - >/dev/full", MARKFORGE_EXE});
  // The shell receives the executable's path as $0, and exec replaces the shell with it, so this
  // status is the command's own.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "write /dev/stdout: no space left on device\n");
}

TEST(GenerateCommandTest, StandardOutputWithoutAReaderIsAWriteFailure) {
  // The pipe's read end is closed before the child exists, so no reader can
  // ever drain it and the first write fails with EPIPE.
  int fds[2];
  // Pipe and fork are done by hand because the read end has to be gone before the command starts.
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  TempDir dir;
  // Standard error goes to a file, so the parent can simply wait for the child and read the
  // message afterwards.
  const std::string errPath = (dir.path() / "err").string();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child only redirects and executes. If execl fails, _exit ends it with 127, which the
  // status check rejects, without flushing stdio buffers copied from the test process.
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(errFd, STDERR_FILENO);
    ::execl(MARKFORGE_EXE, MARKFORGE_EXE, "generate", "ean13", "-text", "400638133393", "-output", "-",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // By default, writing to a pipe without a reader kills a process with SIGPIPE. A normal exit
  // shows that the command got the error back and could report it.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(readFile(errPath), "write /dev/stdout: broken pipe\n");
}

}  // namespace
}  // namespace markforge::testing
