/*
 * Turns the roff source of a man page into plain text, sections and tagged paragraphs, and picks
 * flag names out of such text. parseManPage goes line by line and has roffToText strip the markup,
 * which unescapes text lines directly but splits macro lines into arguments first. Where a line of
 * text ends up depends on the macros read before it, so the lines have to be taken in order.
 * mentionedFlags expects text already converted, in which \- has become a plain dash.
 */
#include "man_page.hpp"

#include <sstream>

namespace markforge::docs {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isWordChar(char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// Escapes of the text itself.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char c = s[++i];
    if (c == 'f' && i + 1 < s.size()) {
      ++i;  // \fB, \fI, \fR, \fP
    } else if (c == '(' && i + 2 < s.size()) {
      // Here i stands on "(", so the name is the next two characters; names not listed leave
      // nothing behind.
      const std::string_view name = s.substr(i + 1, 2);
      out += name == "aq" ? "'" : name == "dq" ? "\"" : name == "em" ? "--" : "";
      i += 2;
    } else if (c == '-' || c == '\\') {
      out.push_back(c);
    } else if (c == 'e') {
      out.push_back('\\');
    }  // \& and other zero-width escapes vanish
  }
  return out;
}

// Macro arguments, split at blanks, with double quotes grouping.
std::vector<std::string> macroArgs(std::string_view s) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) break;
    std::string arg;
    if (s[i] == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') arg.push_back(s[i++]);
      // Steps over the closing quote. If there is none, i ends one past the size, which still ends
      // the outer loop.
      ++i;
    } else {
      while (i < s.size() && s[i] != ' ') arg.push_back(s[i++]);
    }
    // Escapes are resolved after the split, so a quote written \(dq is text and groups nothing.
    args.push_back(unescape(arg));
  }
  return args;
}

}  // namespace

std::string roffToText(std::string_view line) {
  if (line.empty() || (line[0] != '.' && line[0] != '\'')) return unescape(line);
  const std::size_t space = line.find(' ');
  const std::string_view macro = line.substr(1, space == std::string_view::npos ? std::string_view::npos : space - 1);
  // A macro without arguments shows no text, and parseManPage skips the empty result.
  if (space == std::string_view::npos) return {};
  const std::vector<std::string> args = macroArgs(line.substr(space + 1));
  // The font-alternating macros set their arguments without blanks between.
  const bool alternating = macro.size() == 2 && std::string_view("BIR").find(macro[0]) != std::string_view::npos &&
                           std::string_view("BIR").find(macro[1]) != std::string_view::npos;
  std::string out;
  for (const std::string& a : args) {
    if (!out.empty() && !alternating) out.push_back(' ');
    out += a;
  }
  return out;
}

const ManSection* ManPage::section(std::string_view title) const {
  for (const ManSection& s : sections) {
    if (s.title == title) return &s;
  }
  return nullptr;
}

ManPage parseManPage(std::string_view roff) {
  ManPage page;
  std::istringstream in{std::string(roff)};
  std::string line;
  // Where the next text line goes: a tag after .TP or .TQ, or a body.
  enum class Into { Text, Tag, Body } into = Into::Text;
  while (std::getline(in, line)) {
    // Left in, the words after the first blank would pass for macro arguments and enter the page
    // text.
    if (line.starts_with(".\\\"") || line.starts_with("'\\\"")) continue;  // comments
    const bool macro = line.starts_with(".");
    const std::string name =
        macro ? line.substr(1, line.find(' ') == std::string::npos ? std::string::npos : line.find(' ') - 1)
              : std::string();
    if (name == "SH" || name == "SS") {
      page.sections.push_back({roffToText(line), {}});
      page.text += page.sections.back().title + "\n";
      into = Into::Text;
      continue;
    }
    if (name == "TP" || name == "TQ") {
      // Only .TP opens a paragraph; .TQ adds a further tag line to the open one, so both tags
      // share a body.
      if (name == "TP" && !page.sections.empty()) page.sections.back().paragraphs.emplace_back();
      into = Into::Tag;
      continue;
    }
    if (name == "PP" || name == "P" || name == "LP") {
      into = Into::Text;
      continue;
    }
    const std::string text = roffToText(line);
    if (text.empty()) continue;
    page.text += text + "\n";
    // The line is already in page.text; outside a tagged paragraph it belongs nowhere else.
    if (page.sections.empty() || page.sections.back().paragraphs.empty() || into == Into::Text) continue;
    TaggedParagraph& p = page.sections.back().paragraphs.back();
    if (into == Into::Tag) {
      p.tag += (p.tag.empty() ? "" : "\n") + text;
      // One line makes the tag, and those after it the body, until another macro changes the
      // target.
      into = Into::Body;
    } else {
      p.body += (p.body.empty() ? "" : "\n") + text;
    }
  }
  return page;
}

std::vector<std::string> mentionedFlags(std::string_view text) {
  std::vector<std::string> flags;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    // A dash after a word character joins a word, as in EAN-13, and starts no flag.
    if (text[i] != '-' || (i > 0 && isWordChar(text[i - 1]))) continue;
    std::size_t start = i + 1;
    if (text[start] == '-') ++start;  // --flag
    if (start >= text.size() || !isLetter(text[start])) continue;
    std::size_t end = start;
    while (end < text.size() && (isWordChar(text[end]))) ++end;
    while (end > start && text[end - 1] == '-') --end;
    flags.emplace_back(text.substr(start, end - start));
    i = end - 1;
  }
  return flags;
}

}  // namespace markforge::docs
