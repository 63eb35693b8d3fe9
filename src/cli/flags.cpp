/*
 * Turns a command's arguments into values stored through pointers, and writes fault lines and
 * usage text. The typed definers record a flag with its kind and an untyped target; parse() walks
 * the arguments, looks each name up and hands the text to set(), which uses the kind to pick the
 * conversion and the type written. Every way out of that walk goes through finish(), which prints
 * and may end the process. Flags must be defined before parse() runs, since a lookup sees just
 * what is in flags_ by then. Targets are written as the walk goes, so a fault leaves the values of
 * earlier flags in place.
 */
#include "cli/flags.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

#include "cli/unicode_printable.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "write_all.hpp"

namespace markforge::cli {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII is decided without the table. Otherwise upper_bound finds the first range starting beyond
// r, so the range before it is the one candidate that can hold r. This relies on kPrintableRanges
// being sorted and free of overlaps.
bool printable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const auto it = std::upper_bound(std::begin(kPrintableRanges), std::end(kPrintableRanges), r,
                                   [](char32_t v, const CodePointRange& range) { return v < range.first; });
  return it != std::begin(kPrintableRanges) && r <= std::prev(it)->last;
}

// Writes exactly `digits` lowercase digits, highest first, padding with zeros: v = 0x1B with 2
// digits shifts by 4, then 0, and gives "1b". Higher bits of v are dropped, so the caller picks a
// wide enough count.
void appendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

const char* controlEscape(char32_t r) {
  switch (r) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\v': return "\\v";
    default: return nullptr;
  }
}

// Leaves `value` untouched when the text matches neither list, so a rejected flag keeps what its
// target held before.
bool parseBool(std::string_view s, bool& value) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), s) != std::end(kTrue)) {
    value = true;
    return true;
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), s) != std::end(kFalse)) {
    value = false;
    return true;
  }
  return false;
}

// Underscores may only stand between digits, or between a base prefix and a
// digit.
bool underscoresOk(std::string_view s) {
  // An underscore needs '0' before it, and whatever follows must be a digit. "1__2" fails at the
  // second underscore, "1_" at the final test, while "0x_1F" passes because the prefix counts as a
  // digit.
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  std::size_t i = 0;
  bool hex = false;
  const char prefix = s.size() >= 2 && s[0] == '0' ? text::toLower(s[1]) : '\0';
  if (prefix == 'b' || prefix == 'o' || prefix == 'x') {
    i = 2;
    saw = '0';
    hex = prefix == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (text::isDigit(c) || (hex && text::hexValue(c) >= 0)) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// The magnitude of an unsigned number with an optional base prefix. A value
// past 64 bits is a range fault as soon as it is seen, before any later
// syntax fault.
IntParseError parseMagnitude(std::string_view s, std::uint64_t& n) {
  n = 0;
  if (s.empty()) return IntParseError::Syntax;
  const std::string_view whole = s;
  int base = 10;
  if (s[0] == '0') {
    // A prefix counts only with something after it: "0x" alone is read as octal "x" and fails as
    // syntax, while "0x1F" gives 31.
    const char prefix = s.size() >= 3 ? text::toLower(s[1]) : '\0';
    base = prefix == 'b' ? 2 : prefix == 'o' ? 8 : prefix == 'x' ? 16 : 0;
    if (base == 0) {
      // "012" is therefore 10, and "08" is a syntax fault. A plain "0" leaves no digits at all,
      // skips the conversion below and keeps n at 0.
      base = 8;  // a leading 0 alone
      s.remove_prefix(1);
    } else {
      s.remove_prefix(2);
    }
  }
  // Underscores are judged as a whole afterwards; the digits go to
  // std::from_chars without them.
  std::string digits;
  digits.reserve(s.size());
  for (const char c : s) {
    if (c != '_') digits.push_back(c);
  }
  const bool underscores = digits.size() != s.size();
  if (!digits.empty()) {
    const char* const last = digits.data() + digits.size();
    const auto [end, ec] = std::from_chars(digits.data(), last, n, base);
    // The digits up to the first character that is none make the value: too
    // big is a range fault even with a bad character after them.
    if (ec == std::errc::result_out_of_range) return IntParseError::Range;
    if (ec != std::errc() || end != last) return IntParseError::Syntax;
  }
  // Judged on `whole`, not on the stripped s: "0_7" has become "_7" by now, which would be refused
  // without its leading 0. The check also catches inputs with no digits left, such as "_" or
  // "0x_".
  if (underscores && !underscoresOk(whole)) return IntParseError::Syntax;
  return IntParseError::None;
}

// The write's result is dropped, so a failed write to standard error changes neither the parse
// outcome nor the exit status.
void writeStderr(std::string_view text) { (void)writeAll(2, text); }

}  // namespace

std::string quote(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 2);
  out += '"';
  while (!in.empty()) {
    const text::Utf8Step r = text::nextUtf8(in);
    // An invalid sequence is consumed one byte at a time, so decoding resumes at the very next
    // byte and a valid character after a bad byte is kept.
    if (!r.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(in[0]), 2);
      in.remove_prefix(1);
      continue;
    }
    if (r.codePoint == '"' || r.codePoint == '\\') {
      out += '\\';
      out += static_cast<char>(r.codePoint);
    } else if (printable(r.codePoint)) {
      // Copies the original UTF-8 bytes rather than encoding the code point again.
      out.append(in.data(), r.length);
    } else if (const char* esc = controlEscape(r.codePoint)) {
      out += esc;
    } else if (r.codePoint < 0x20 || r.codePoint == 0x7F) {
      out += "\\x";
      appendHex(out, r.codePoint, 2);
    } else if (r.codePoint < 0x10000) {
      out += "\\u";
      appendHex(out, r.codePoint, 4);
    } else {
      out += "\\U";
      appendHex(out, r.codePoint, 8);
    }
    in.remove_prefix(r.length);
  }
  out += '"';
  return out;
}

// Takes the sign off first and parses the rest as an unsigned magnitude, so a second sign is a
// syntax fault. On failure the value is 0, whatever digits were read.
IntParse parseInt(std::string_view text) {
  if (text.empty()) return {0, IntParseError::Syntax};
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  const IntParseError err = parseMagnitude(text, magnitude);
  if (err != IntParseError::None) return {0, err};
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // |INT64_MIN|
  // The negative side reaches one further: 9223372036854775808 is accepted with a minus sign and
  // is out of range without one.
  if (magnitude > kLimit || (!negative && magnitude == kLimit)) return {0, IntParseError::Range};
  if (negative) {
    // Negate in unsigned arithmetic so that INT64_MIN needs no signed overflow.
    return {static_cast<std::int64_t>(~magnitude + 1), IntParseError::None};
  }
  return {static_cast<std::int64_t>(magnitude), IntParseError::None};
}

FlagSet::FlagSet(std::string name, ErrorHandling handling)
    : name_(std::move(name)), handling_(handling), out_(writeStderr), exit_([](int status) { std::exit(status); }) {}

// A redefinition overwrites the entry in its place, so names stay unique and later values go to
// the new target. Adding a flag may move the vector's storage, which invalidates pointers returned
// by find().
void FlagSet::define(Flag flag) {
  if (flags_.empty()) flags_.reserve(8);  // room for every flag of a command at once
  for (Flag& f : flags_) {
    if (f.name == flag.name) {
      f = std::move(flag);
      return;
    }
  }
  flags_.push_back(std::move(flag));
}

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The default is kept quoted for the listing; an empty one is marked as zero, which makes usage()
// leave out its "(default ...)" part.
void FlagSet::stringVar(std::string* target, std::string_view name, std::string_view defaultValue,
                        std::string_view help) {
  *target = defaultValue;
  define(Flag{name, Kind::String, help, quote(defaultValue), defaultValue.empty(), target});
}

void FlagSet::intVar(std::int64_t* target, std::string_view name, std::int64_t defaultValue, std::string_view help) {
  *target = defaultValue;
  define(Flag{name, Kind::Int, help, std::to_string(defaultValue), defaultValue == 0, target});
}

void FlagSet::boolVar(bool* target, std::string_view name, bool defaultValue, std::string_view help) {
  *target = defaultValue;
  define(Flag{name, Kind::Bool, help, defaultValue ? "true" : "false", !defaultValue, target});
}

void FlagSet::setOutput(Writer writer) { out_ = std::move(writer); }

void FlagSet::setExit(Exiter exiter) { exit_ = std::move(exiter); }

std::string FlagSet::usage() const {
  // Sorts pointers, so flags_ keeps its definition order and this method can stay const.
  std::vector<const Flag*> byName;
  byName.reserve(flags_.size());
  for (const Flag& f : flags_) byName.push_back(&f);
  std::sort(byName.begin(), byName.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = "Usage of " + name_ + ":\n";
  for (const Flag* f : byName) {
    const Flag& flag = *f;
    out += "  -";
    out += flag.name;
    if (flag.kind == Kind::String) out += " string";
    if (flag.kind == Kind::Int) out += " int";
    out += "\n    \t";
    out += flag.help;
    if (!flag.defaultIsZero) {
      out += " (default ";
      out += flag.defaultText;
      out += ')';
    }
    out += '\n';
  }
  return out;
}

// The casts are sound because each definer pairs its Kind with a target of the matching type; a
// new Kind needs both a definer and a case here. The boolean and integer cases write the target
// only after a successful conversion.
std::optional<std::string> FlagSet::set(const Flag& flag, std::string_view value) const {
  const std::string_view name = flag.name;
  switch (flag.kind) {
    case Kind::String: *static_cast<std::string*>(flag.target) = value; return std::nullopt;
    case Kind::Bool:
      if (!parseBool(value, *static_cast<bool*>(flag.target))) {
        return "invalid boolean value " + quote(value) + " for -" + std::string(name) + ": parse error";
      }
      return std::nullopt;
    case Kind::Int: {
      const IntParse parsed = parseInt(value);
      if (parsed.error == IntParseError::None) {
        *static_cast<std::int64_t*>(flag.target) = parsed.value;
        return std::nullopt;
      }
      const char* reason = parsed.error == IntParseError::Range ? "value out of range" : "parse error";
      return "invalid value " + quote(value) + " for flag -" + std::string(name) + ": " + reason;
    }
  }
  return std::nullopt;
}

ParseOutcome FlagSet::finish(ParseOutcome outcome, const std::string& text) {
  if (outcome == ParseOutcome::Parsed) return outcome;
  // Fault line and listing go out in a single call of the writer, before exit_ runs, as the
  // process may not survive it.
  out_((outcome == ParseOutcome::Fault ? text + "\n" : std::string()) + usage());
  if (handling_ == ErrorHandling::ExitOnError) exit_(outcome == ParseOutcome::Help ? 0 : 2);
  return outcome;
}

ParseOutcome FlagSet::parse(const std::vector<std::string>& arguments) {
  // The views point into the caller's strings, which outlive this call; the arguments left over
  // are copied into rest_.
  const std::vector<std::string_view> views(arguments.begin(), arguments.end());
  return parse(std::span<const std::string_view>(views));
}

ParseOutcome FlagSet::parse(std::span<const std::string_view> arguments) {
  std::size_t i = 0;
  // Captures i by reference, so rest_ begins wherever the walk stands at the call. After a syntax
  // fault it still includes the bad argument; after an unknown flag it starts behind it.
  const auto stop = [&](ParseOutcome outcome, const std::string& text = {}) {
    rest_.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    return finish(outcome, text);
  };
  while (i < arguments.size()) {
    const std::string_view arg = arguments[i];
    // Leaves without advancing i, so a lone "-", an empty argument or a plain word becomes the
    // first entry of rest_.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return stop(ParseOutcome::Fault, "bad flag syntax: " + std::string(arg));
    }
    ++i;

    bool hasValue = false;
    std::string_view value;
    // Splits at the first "=", so "-text=a=b" gives the value "a=b". "-text=" gives an empty value
    // that still counts as given, and the next argument is not consumed.
    if (const std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name = name.substr(0, eq);
    }

    // The lookup comes before the help test, so a command that defines its own "h" or "help" flag
    // gets that flag instead of the listing.
    const Flag* flag = find(name);
    if (flag == nullptr) {
      if (name == "help" || name == "h") return stop(ParseOutcome::Help);
      return stop(ParseOutcome::Fault, "flag provided but not defined: -" + std::string(name));
    }
    // "-label false" therefore sets label to true, and "false" ends the flags as the first plain
    // argument; "-label=false" is the way to switch it off.
    if (flag->kind == Kind::Bool) {
      // A boolean takes a value only when joined by "=".
      if (!hasValue) value = "true";
    } else if (!hasValue) {
      if (i == arguments.size()) return stop(ParseOutcome::Fault, "flag needs an argument: -" + std::string(name));
      // The next argument is taken whatever it looks like: "-quiet -1" passes "-1" as the value,
      // and "-text --" passes "--" without ending the flags.
      value = arguments[i++];
    }
    if (auto fault = set(*flag, value)) return stop(ParseOutcome::Fault, *fault);
  }
  return stop(ParseOutcome::Parsed);
}

}  // namespace markforge::cli
