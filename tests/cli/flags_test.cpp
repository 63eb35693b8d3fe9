/*
 * Pins down how the command-line flag parser reads arguments, what it writes on faults and help,
 * and how integers are parsed and strings quoted. The parsing tests bind flags to local variables,
 * collect the output in a string and compare the ParseOutcome, the variables and the exact text. A
 * table row that parses builds its own FlagSet, so values and output cannot leak between rows. The
 * exit policy is checked twice: with a replaced exit function, and in a death test where the
 * process really ends. The last tests call parseInt and quote directly.
 */
#include "cli/flags.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace markforge::cli {
namespace {

using Args = std::vector<std::string>;

// A flag set with one flag of each kind, its output captured.
struct Harness {
  std::string text;
  std::int64_t n = 0;
  bool b = false;
  std::string out;
  FlagSet fs{"test", ErrorHandling::ContinueOnError};

  // The flag set is given the addresses of the members, and the output callback captures this, so
  // a copied Harness would still write into the original. Tests build it in place and never copy
  // it.
  Harness() {
    fs.stringVar(&text, "text", "dflt", "a text");
    fs.intVar(&n, "n", 7, "a number");
    fs.boolVar(&b, "b", false, "a switch");
    fs.setOutput([this](std::string_view s) { out += s; });
  }
};

// Sorted by name, not by order of definition. The switch has no type word and, being false by
// default, no default note; the text default is quoted, the number is not.
constexpr const char* kHarnessUsage =
    "Usage of test:\n"
    "  -b\n"
    "    \ta switch\n"
    "  -n int\n"
    "    \ta number (default 7)\n"
    "  -text string\n"
    "    \ta text (default \"dflt\")\n";

struct ValueCase {
  Args args;
  std::string text;
  std::int64_t n;
  bool b;
  // What args() must return: the words from the point where flag parsing stopped. A "--" that ends
  // the flags is dropped, a lone "-" is kept.
  Args rest;
};

TEST(FlagSetTest, ParsesFormsIntoValuesAndLeavesTheRest) {
  // Some rows worked out: "-0x_1F" is minus hexadecimal 1F, so -31. "--text=a=b" splits at the
  // first "=" only, which leaves "a=b". In "-b -- --" the first "--" ends the flags and the second
  // is left over as an ordinary word.
  const ValueCase cases[] = {
      {{}, "dflt", 7, false, {}},
      {{"-text", "hi"}, "hi", 7, false, {}},
      {{"--text", "hi"}, "hi", 7, false, {}},
      {{"-text=hi"}, "hi", 7, false, {}},
      {{"--text=a=b"}, "a=b", 7, false, {}},
      {{"-text="}, "", 7, false, {}},
      {{"-text", "-n"}, "-n", 7, false, {}},  // the next argument is the value, dash or not
      {{"-text", ""}, "", 7, false, {}},
      {{"-n", "42"}, "dflt", 42, false, {}},
      {{"--n=-0x_1F"}, "dflt", -31, false, {}},
      {{"-b"}, "dflt", 7, true, {}},
      {{"--b"}, "dflt", 7, true, {}},
      {{"-b=True", "-b=0"}, "dflt", 7, false, {}},
      {{"-b=t"}, "dflt", 7, true, {}},
      {{"-b", "false"}, "dflt", 7, true, {"false"}},                         // a separate word is no boolean value
      {{"-n", "1", "-n", "2", "-text", "x", "-text=y"}, "y", 2, false, {}},  // last one wins
      {{"--", "-n", "3"}, "dflt", 7, false, {"-n", "3"}},
      {{"-n", "3", "--"}, "dflt", 3, false, {}},
      {{"-", "-n", "3"}, "dflt", 7, false, {"-", "-n", "3"}},
      {{"-n", "3", "word", "-text", "x"}, "dflt", 3, false, {"word", "-text", "x"}},
      {{"-b", "--", "--"}, "dflt", 7, true, {"--"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Harness h;
    EXPECT_EQ(h.fs.parse(c.args), ParseOutcome::Parsed);
    EXPECT_EQ(h.text, c.text);
    EXPECT_EQ(h.n, c.n);
    EXPECT_EQ(h.b, c.b);
    EXPECT_EQ(h.fs.args(), c.rest);
    // A successful parse is silent.
    EXPECT_EQ(h.out, "");
  }
}

TEST(FlagSetTest, FaultWritesOneLineThenTheUsage) {
  // Messages name the flag with one dash however it was typed, so "--nope=1" is reported as -nope,
  // while a syntax fault repeats the argument whole. In "-n --" the "--" is taken as the value of
  // -n and does not end the flags.
  const std::pair<Args, std::string> cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1", "-n", "3"}, "flag provided but not defined: -nope"},
      {{"-N"}, "flag provided but not defined: -N"},  // names are case-sensitive
      {{"-n"}, "flag needs an argument: -n"},
      {{"-n", "5", "--text"}, "flag needs an argument: -text"},
      {{"-n", "abc"}, "invalid value \"abc\" for flag -n: parse error"},
      {{"-n", "--"}, "invalid value \"--\" for flag -n: parse error"},
      {{"-n="}, "invalid value \"\" for flag -n: parse error"},
      {{"-n=9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -n: value out of range"},
      {{"-n", "1\t\"\\\xff"}, "invalid value \"1\\t\\\"\\\\\\xff\" for flag -n: parse error"},
      {{"-b=yes"}, "invalid boolean value \"yes\" for -b: parse error"},
      {{"-b="}, "invalid boolean value \"\" for -b: parse error"},
      {{"-b=TRUE ", "-n", "1"}, "invalid boolean value \"TRUE \" for -b: parse error"},
      {{"---n"}, "bad flag syntax: ---n"},
      {{"----"}, "bad flag syntax: ----"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-n", "1", "---text=x"}, "bad flag syntax: ---text=x"},
  };
  for (const auto& [args, line] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Harness h;
    EXPECT_EQ(h.fs.parse(args), ParseOutcome::Fault);
    // Full equality also shows that parsing stops at the first fault: a second report would make
    // the output longer.
    EXPECT_EQ(h.out, line + "\n" + kHarnessUsage);
  }
}

TEST(FlagSetTest, ValuesSetBeforeAFaultStaySet) {
  Harness h;
  // Arguments are applied from left to right with no rollback. Here -n and -b have taken effect
  // when -nope fails, and -text, which comes after it, is never reached.
  EXPECT_EQ(h.fs.parse({"-n", "9", "-b", "-nope", "-text", "x"}), ParseOutcome::Fault);
  EXPECT_EQ(h.n, 9);
  EXPECT_TRUE(h.b);
  EXPECT_EQ(h.text, "dflt");
}

TEST(FlagSetTest, HelpWritesTheUsageAlone) {
  // A value attached to the help flag makes no difference, so "-h=0" still asks for help. In the
  // last row help ends the parse before the undefined -nope can become a fault.
  for (const Args& args : {Args{"-h"}, Args{"--h"}, Args{"-help"}, Args{"--help"}, Args{"-h=0"}, Args{"--help=x"},
                           Args{"-n", "3", "-help", "-nope"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Harness h;
    EXPECT_EQ(h.fs.parse(args), ParseOutcome::Help);
    EXPECT_EQ(h.out, kHarnessUsage);
  }
}

TEST(FlagSetTest, DefinedHelpFlagIsAnOrdinaryFlag) {
  bool h = false;
  std::string out;
  FlagSet fs("x", ErrorHandling::ContinueOnError);
  fs.boolVar(&h, "h", false, "mine");
  fs.setOutput([&](std::string_view s) { out += s; });
  EXPECT_EQ(fs.parse({"-h"}), ParseOutcome::Parsed);
  EXPECT_TRUE(h);
  // Defining "h" takes over that name alone; "-help" still asks for the usage.
  EXPECT_EQ(fs.parse({"-help"}), ParseOutcome::Help);
  // The output has gathered over both parses, so this also shows that the first one wrote nothing.
  EXPECT_EQ(out, "Usage of x:\n  -h\n    \tmine\n");
}

TEST(FlagSetTest, UsageShowsOnlyNonZeroDefaults) {
  std::string s1, s2;
  std::int64_t i1 = 0, i2 = 0;
  bool b1 = false, b2 = false;
  FlagSet fs("generate qr", ErrorHandling::ContinueOnError);
  // Defined out of order: the listing sorts by name.
  fs.stringVar(&s1, "zeta", "", "empty text");
  // The quotes and the line break in this default must come out escaped, which keeps the listing
  // entry on one line.
  fs.stringVar(&s2, "alpha", "a \"q\"\n", "quoted");
  fs.intVar(&i1, "mid", 0, "zero int");
  fs.intVar(&i2, "neg", -5, "negative int");
  fs.boolVar(&b1, "off", false, "false bool");
  fs.boolVar(&b2, "on", true, "true bool");
  EXPECT_EQ(fs.usage(),
            "Usage of generate qr:\n"
            "  -alpha string\n"
            "    \tquoted (default \"a \\\"q\\\"\\n\")\n"
            "  -mid int\n"
            "    \tzero int\n"
            "  -neg int\n"
            "    \tnegative int (default -5)\n"
            "  -off\n"
            "    \tfalse bool\n"
            "  -on\n"
            "    \ttrue bool (default true)\n"
            "  -zeta string\n"
            "    \tempty text\n");
  // No parse has run, so these values show that defining a flag already stores its default in the
  // target.
  EXPECT_EQ(s2, "a \"q\"\n");
  EXPECT_EQ(i2, -5);
  EXPECT_TRUE(b2);
}

// A name defined again replaces its flag: one line in the listing, and the
// value goes to the later target.
TEST(FlagSetTest, RedefinedFlagReplacesTheFirst) {
  std::int64_t first = 0, second = 0;
  FlagSet fs("x", ErrorHandling::ContinueOnError);
  fs.intVar(&first, "n", 1, "first");
  fs.intVar(&second, "n", 2, "second");
  EXPECT_EQ(fs.usage(), "Usage of x:\n  -n int\n    \tsecond (default 2)\n");
  EXPECT_EQ(fs.parse({"-n", "9"}), ParseOutcome::Parsed);
  // The first target keeps the default it got when its flag was defined; the parse no longer
  // reaches it.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 9);
}

TEST(FlagSetTest, ExitOnErrorEndsWithTwoAfterAFaultAndZeroAfterHelp) {
  struct Case {
    Args args;
    int status;  // -1: exit not called
  };
  const Case cases[] = {{{"-n", "x"}, 2}, {{"-nope"}, 2}, {{"-h"}, 0}, {{"--help"}, 0}, {{"-n", "3", "rest"}, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::int64_t n = 0;
    int status = -1;
    std::string out;
    FlagSet fs("./markforge", ErrorHandling::ExitOnError);
    fs.intVar(&n, "n", 0, "a number");
    fs.setOutput([&](std::string_view s) { out += s; });
    fs.setExit([&](int st) { status = st; });
    (void)fs.parse(c.args);
    EXPECT_EQ(status, c.status);
    // Text is written exactly when exit is called; the row with a leftover word does neither.
    EXPECT_EQ(out.empty(), c.status == -1);
  }
}

TEST(FlagSetDeathTest, ExitOnErrorReallyEndsTheProcess) {
  // EXPECT_EXIT runs this in a child process, so ending it leaves the test run alive. No output is
  // set here, and the patterns below are matched against the child's standard error.
  const auto run = [](const Args& args) {
    std::int64_t port = 0;
    FlagSet fs("./markforge", ErrorHandling::ExitOnError);
    fs.intVar(&port, "port", 8787, "listen port");
    (void)fs.parse(args);
    // The status differs from both expected ones, so a parse that returned would fail the check.
    std::exit(7);  // not reached when parse ends the process
  };
  EXPECT_EXIT(run({"-port", "x"}), ::testing::ExitedWithCode(2),
              "invalid value \"x\" for flag -port: parse error\nUsage of ./markforge:\n  -port int\n");
  EXPECT_EXIT(run({"-help"}), ::testing::ExitedWithCode(0), "^Usage of ./markforge:\n");
}

TEST(ParseIntTest, AcceptsSignsBasesAndUnderscores) {
  // The negative side reaches one further than the positive: 0x8000000000000000 is accepted only
  // with a minus sign.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A leading 0 alone means octal, so "017" is 1*8+7 = 15. "0x2253" is 8192+512+80+3 = 8787.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"8787", 8787},
      {"0x2253", 8787},
      {"0X2253", 8787},
      {"0xfF", 255},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"00", 0},
      {"0b101", 5},
      {"-0B101", -5},
      {"1_000_000", 1000000},
      {"0x_1F", 31},
      {"0_7", 7},
      {"-1_0", -10},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"0x7fffffffffffffff", kMax},
      {"-0x8000000000000000", kMin},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    const IntParse p = parseInt(text);
    EXPECT_EQ(p.error, IntParseError::None);
    EXPECT_EQ(p.value, value);
  }
}

TEST(ParseIntTest, TellsSyntaxFromRangeFaults) {
  // An underscore must stand between two digits or between a base prefix and a digit, so "0x_1F"
  // parses but "0x_" and "1__2" do not. A prefix needs at least one digit, and "08" fails because
  // 8 is no octal digit.
  const char* syntax[] = {"",    "+",   "-",   "0x", "0b", "0o",  "0O",  "_1",  "1_",  "1__2", "_",    "0x_",  "08",
                          "0b2", "0o8", "0xg", " 1", "1 ", "1.0", "+-1", "--1", "1e3", "abc",  "0_x1", "1_0x1"};
  for (const char* text : syntax) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseInt(text).error, IntParseError::Syntax);
  }
  // The first two lie just one past either limit. 18446744073709551616 is 2^64, which would wrap
  // to 0 in unsigned 64-bit arithmetic, so overflow has to be caught while digits are added.
  const char* range[] = {"9223372036854775808", "-9223372036854775809", "0x8000000000000000", "18446744073709551616",
                         "99999999999999999999999",
                         // Overflow is seen before the bad character that follows it.
                         "99999999999999999999x"};
  for (const char* text : range) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseInt(text).error, IntParseError::Range);
  }
}

TEST(QuoteTest, EscapesLikeTheMessagesNeed) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text ~", R"("plain text ~")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},  // é € 😀
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // U+FFFD written out is printable
      {"\xc2\x80\xc2\x9f\xc2\xa0\xc2\xad", R"("\u0080\u009f\u00a0\u00ad")"},
      {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\x8b\xe3\x80\x80", R"("\u2028\u2029\u200b\u3000")"},
      {"\xee\x80\x80\xef\xbf\xbf", R"("\ue000\uffff")"},  // private use, noncharacter
      {"\xf3\xa0\x80\x81\xf4\x8f\xbf\xbf", R"("\U000e0001\U0010ffff")"},
      // Not UTF-8: stray continuation, truncated sequence, overlong form,
      // surrogate, beyond U+10FFFF, impossible bytes.
      {"\x80", R"("\x80")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xe2\x82z", R"("\xe2\x82z")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      {"\xfe\xff", R"("\xfe\xff")"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(out);
    EXPECT_EQ(quote(in), out);
  }
}

}  // namespace
}  // namespace markforge::cli
