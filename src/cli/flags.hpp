// The command-line flag parser shared by the generate subcommand and the
// server: text, integer and boolean flags given as -name, --name,
// -name=value or -name value, with the fault lines and the usage listing the
// user sees.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace markforge::cli {

// What the flag set does after a fault or a request for help.
enum class ErrorHandling {
  ContinueOnError,  // report it to the caller (generate)
  ExitOnError,      // end the process: status 2 after a fault, 0 after help (server)
};

enum class ParseOutcome {
  Parsed,  // every flag was accepted; args() holds what followed them
  Help,    // -h or -help without such a flag: the usage listing was written
  Fault,   // the fault line and the usage listing were written
};

class FlagSet {
 public:
  // Receives every diagnostic, usage listing included, as whole lines.
  using Writer = std::function<void(std::string_view)>;
  // Ends the process with the given status.
  using Exiter = std::function<void(int)>;

  FlagSet(std::string name, ErrorHandling handling);

  // Each call defines one flag, stores its default into *target, and later
  // stores a parsed value there; defining a name again replaces the flag.
  // The targets must outlive parse(); the name and help texts are kept as
  // given (literals, as a rule) and must outlive the flag set.
  void stringVar(std::string* target, std::string_view name, std::string_view defaultValue, std::string_view help);
  void intVar(std::int64_t* target, std::string_view name, std::int64_t defaultValue, std::string_view help);
  void boolVar(bool* target, std::string_view name, bool defaultValue, std::string_view help);

  // Where diagnostics go; standard error unless replaced.
  void setOutput(Writer writer);
  // How ExitOnError ends the process; std::exit unless replaced. If the
  // replacement returns, parse() returns the outcome as ContinueOnError would.
  void setExit(Exiter exiter);

  // Parses `arguments` (without the program or subcommand name). Parsing
  // stops at the first non-flag argument, a lone "-", or after "--".
  ParseOutcome parse(std::span<const std::string_view> arguments);
  ParseOutcome parse(const std::vector<std::string>& arguments);

  // The arguments after the flags, once parse() has run.
  const std::vector<std::string>& args() const { return rest_; }
  const std::string& name() const { return name_; }

  // The usage listing: a heading line, then two lines per flag in name order.
  std::string usage() const;

 private:
  enum class Kind { String, Int, Bool };
  struct Flag {
    std::string_view name;
    Kind kind;
    std::string_view help;
    std::string defaultText;  // as the listing shows it
    bool defaultIsZero;
    void* target;
  };

  void define(Flag flag);
  const Flag* find(std::string_view name) const;
  // A parse fault: returns the fault line, or nothing when the flag was set.
  std::optional<std::string> set(const Flag& flag, std::string_view value) const;
  ParseOutcome finish(ParseOutcome outcome, const std::string& text);

  std::string name_;
  ErrorHandling handling_;
  // A handful of flags: a vector searched in order costs less than a map,
  // and the listing sorts them by name.
  std::vector<Flag> flags_;
  std::vector<std::string> rest_;
  Writer out_;
  Exiter exit_;
};

// Go-style quoting of a text for messages: double quotes, backslash escapes
// for quote, backslash, control and non-printable characters, \x for bytes
// that are not valid UTF-8.
std::string quote(std::string_view text);

// The integer syntax of the flags: optional sign, decimal or 0x/0o/0b/0
// prefixed digits with underscores between them, within signed 64 bits.
enum class IntParseError { None, Syntax, Range };
struct IntParse {
  std::int64_t value = 0;
  IntParseError error = IntParseError::None;
};
IntParse parseInt(std::string_view text);

}  // namespace markforge::cli
