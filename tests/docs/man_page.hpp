// A manual page written in roff (man macros), read back as plain text with
// its sections and tagged paragraphs, as far as the doc tests need it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace markforge::docs {

// One .TP paragraph: its tag line(s) and its body, as plain text.
struct TaggedParagraph {
  std::string tag;
  std::string body;
};

struct ManSection {
  std::string title;  // of the .SH or .SS that opens it
  std::vector<TaggedParagraph> paragraphs;
};

struct ManPage {
  std::vector<ManSection> sections;  // .SH and .SS alike, in order
  std::string text;                  // the whole page as plain text

  // The section with this title; nullptr when there is none.
  const ManSection* section(std::string_view title) const;
};

// One line of roff as plain text: font escapes dropped, \- as -, the
// arguments of a macro line joined as the macro would set them.
std::string roffToText(std::string_view line);

ManPage parseManPage(std::string_view roff);

// The flag names ("-name" words, without the dash) that `text` mentions, in order.
std::vector<std::string> mentionedFlags(std::string_view text);

}  // namespace markforge::docs
