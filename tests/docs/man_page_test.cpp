// markforge(1) against the built executable: every flag its usage listings
// print is documented, with its default, and every symbology it offers has
// an entry naming exactly its flags and defaults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>

#include "man_page.hpp"
#include "run.hpp"
#include "source_tree.hpp"
#include "usage_listing.hpp"

namespace markforge::docs {
namespace {

using ::testing::UnorderedElementsAreArray;

// Every symbology takes these; the entries of SYMBOLOGIES name the others.
const std::set<std::string> kEveryGenerateFlag = {"text", "output", "module", "quiet"};

// Parses the page afresh for each test. The tests compare it with the executable in both
// directions: what the program lists must be documented, and what is documented must exist.
class ManPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string roff = readFile(sourceRoot() / "packaging" / "markforge.1");
    // A fatal failure in SetUp keeps the test body from running, so no test works on an empty
    // page.
    ASSERT_FALSE(roff.empty()) << "packaging/markforge.1 missing under " << sourceRoot();
    page_ = parseManPage(roff);
  }

  // The paragraph of `section` whose tag begins with "-name"; nullptr if none.
  const TaggedParagraph* flagEntry(std::string_view section, const std::string& name) const {
    const ManSection* s = page_.section(section);
    if (s == nullptr) return nullptr;
    for (const TaggedParagraph& p : s->paragraphs) {
      // Any flag in the tag counts, so an entry tagged "-h, -help" is found under either name.
      // Names are compared whole: "mod" does not find -module.
      const std::vector<std::string> tagged = mentionedFlags(p.tag);
      if (std::find(tagged.begin(), tagged.end(), name) != tagged.end()) return &p;
    }
    return nullptr;
  }

  // The flags a section documents in its tags, -h and -help aside.
  std::set<std::string> documentedFlags(std::string_view section) const {
    std::set<std::string> out;
    const ManSection* s = page_.section(section);
    // A missing section gives an empty set, so a comparison with the program's flags shows them
    // all as undocumented.
    if (s == nullptr) return out;
    for (const TaggedParagraph& p : s->paragraphs) {
      for (const std::string& f : mentionedFlags(p.tag)) {
        if (f != "h" && f != "help") out.insert(f);
      }
    }
    return out;
  }

  ManPage page_;
};

// The usage listing of `args`, which help must print with status 0.
std::vector<FlagUsage> usageOf(const std::vector<std::string>& args) {
  // The checks here are EXPECTs because ASSERT needs a function returning void. A failed call
  // therefore still returns its list, possibly empty, and the caller goes on with it.
  const UsageRun u = executableUsage(args);
  EXPECT_EQ(u.status, 0) << "help should exit 0: " << ::testing::PrintToString(args) << "\n" << u.err;
  EXPECT_FALSE(u.flags.empty()) << "no usage listing from " << ::testing::PrintToString(args) << ":\n" << u.err;
  return u.flags;
}

TEST_F(ManPageTest, EveryServerFlagIsDocumentedWithItsDefault) {
  const std::vector<FlagUsage> flags = usageOf({"-h"});
  // With no flags the loop below would check nothing, so the test stops here.
  ASSERT_FALSE(flags.empty());
  std::set<std::string> real;
  for (const FlagUsage& f : flags) {
    real.insert(f.name);
    const TaggedParagraph* entry = flagEntry("Server flags", f.name);
    ASSERT_NE(entry, nullptr) << "-" << f.name << " has no entry under Server flags";
    // A flag listed without a default needs only an entry. With the default 8787, the body has to
    // contain "default 8787".
    if (!f.defaultValue.empty()) {
      EXPECT_NE(entry->body.find("default " + f.defaultValue), std::string::npos)
          << "-" << f.name << " should give its default " << f.defaultValue << ":\n"
          << entry->body;
    }
  }
  // The loop has already required an entry for each listed flag, so a difference here points to an
  // entry the program does not back.
  EXPECT_EQ(documentedFlags("Server flags"), real) << "the page documents a server flag the program lacks";
  // documentedFlags leaves these two out, so their presence is checked on the page text.
  EXPECT_NE(page_.text.find("-h, -help"), std::string::npos);
}

// The usage line lists every row of the table, in byte order.
TEST(GenerateUsage, ListsTheTableSorted) {
  std::vector<std::string> names = offeredSymbologies();
  std::sort(names.begin(), names.end());
  // Only the expected names are sorted. A listing with the right names in another order, or with
  // one repeated, fails.
  EXPECT_EQ(listedSymbologies(), names);
}

TEST_F(ManPageTest, EveryGenerateFlagIsDocumented) {
  const std::vector<std::string> names = offeredSymbologies();
  if (names.empty()) GTEST_SKIP() << "the executable offers no symbology yet";
  // Gathers the flags of all symbologies, since they share one section of the page; a flag that a
  // single symbology takes is enough to justify its entry.
  std::set<std::string> real;
  for (const std::string& name : names) {
    for (const FlagUsage& f : usageOf({"generate", name, "-h"})) {
      real.insert(f.name);
      EXPECT_NE(flagEntry("Generate flags", f.name), nullptr)
          << "-" << f.name << " of " << name << " has no entry under Generate flags";
    }
  }
  EXPECT_EQ(documentedFlags("Generate flags"), real) << "the page documents a generate flag no symbology has";
}

TEST_F(ManPageTest, EachSymbologyEntryNamesItsFlagsAndDefaults) {
  const std::vector<std::string> names = offeredSymbologies();
  if (names.empty()) GTEST_SKIP() << "the executable offers no symbology yet";
  const ManSection* section = page_.section("SYMBOLOGIES");
  ASSERT_NE(section, nullptr);
  std::map<std::string, std::string> entries;  // name -> body
  // The whole tag is the key, so it has to be the bare symbology name. A repeated tag would
  // replace the earlier body.
  for (const TaggedParagraph& p : section->paragraphs) entries[p.tag] = p.body;

  std::vector<std::string> documented;
  for (const auto& [name, body] : entries) documented.push_back(name);
  // Fails both for an offered symbology without an entry and for an entry nobody offers; the order
  // of the entries is free.
  EXPECT_THAT(documented, UnorderedElementsAreArray(names));

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto it = entries.find(name);
    // The comparison above has already reported the missing entry, so the remaining symbologies
    // can still be checked.
    if (it == entries.end()) continue;
    const std::string& body = it->second;
    const std::vector<FlagUsage> flags = usageOf({"generate", name, "-h"});

    std::set<std::string> expected, mentioned;
    for (const FlagUsage& f : flags) {
      // The mentions below are not filtered, so an entry that names -text or -output fails, while
      // -module and the others have to appear.
      if (f.name != "text" && f.name != "output") expected.insert(f.name);
    }
    for (const std::string& f : mentionedFlags(body)) mentioned.insert(f);
    EXPECT_EQ(mentioned, expected) << body;

    for (const FlagUsage& f : flags) {
      if (f.defaultValue.empty()) continue;
      // Said in the entry ("-module 10", "-level (..., default M)") or, for a
      // default all symbologies share, in the flag's own entry ("default 80").
      const std::string flag = "-" + f.name;
      // The clause runs from the first mention of the flag up to the next ")" or ".", or to the
      // end of the body. "-level (L or M, default M)." gives "-level (L or M, default M".
      const std::size_t at = body.find(flag);
      const std::string clause =
          at == std::string::npos ? std::string() : body.substr(at, body.find_first_of(").", at) - at);
      // A value is given by the word "default" or by a digit one blank after the flag. For
      // "-module 10" the flag has 7 characters, so index 7 must be the blank and index 8 the
      // digit; the size test makes sure that index 8 exists.
      const bool givesValue = clause.find("default") != std::string::npos ||
                              (clause.size() > flag.size() + 1 && clause[flag.size()] == ' ' &&
                               std::isdigit(static_cast<unsigned char>(clause[flag.size() + 1])));
      if (givesValue) {
        EXPECT_TRUE(clause.starts_with(flag + " " + f.defaultValue) ||
                    clause.find("default " + f.defaultValue) != std::string::npos)
            << flag << " should give the default " << f.defaultValue << ": " << clause;
      } else {
        const TaggedParagraph* general = flagEntry("Generate flags", f.name);
        // Fatal because the entry is dereferenced next; it ends the test for the later symbologies
        // too.
        ASSERT_NE(general, nullptr);
        EXPECT_NE(general->body.find("default " + f.defaultValue), std::string::npos)
            << flag << " should give the default " << f.defaultValue << ":\n"
            << general->body;
      }
    }
  }
}

// The version the pages quote (start-up line, -version, /health) is the
// one the executable reports.
TEST(DocVersion, MatchesTheExecutable) {
  const RunResult r = run({MARKFORGE_EXE, "-version"});
  ASSERT_EQ(r.status, 0);
  ASSERT_TRUE(r.out.starts_with("markforge v") && r.out.ends_with("\n")) << r.out;
  // "markforge v" is 11 characters and the newline one more, which the check above guarantees.
  // "markforge v1.2.3\n" has 17, so 5 are taken from index 11: "1.2.3".
  const std::string version = r.out.substr(11, r.out.size() - 12);  // without "v"
  // Group 1 is the bare number. It has to follow "v" or "markforge ", so other dotted numbers in
  // the pages are not taken for the version.
  static const std::regex quoted(R"((?:\bv|markforge )(\d+\.\d+\.\d+)\b)");
  for (const char* file : {"packaging/markforge.1", "docs/API.md"}) {
    const std::string text = readFile(sourceRoot() / file);
    ASSERT_FALSE(text.empty()) << file;
    int seen = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted); it != std::sregex_iterator(); ++it, ++seen) {
      EXPECT_EQ((*it)[1].str(), version) << file << ": " << (*it)[0].str();
    }
    // Without this a page that quotes no version in either form would pass with nothing compared.
    EXPECT_GT(seen, 0) << file << " quotes no version";
  }
}

// The readers the checks above rely on, on a few lines of roff.
TEST(ManPageReader, MacrosBecomeTheTextTheyShow) {
  EXPECT_EQ(roffToText(".BI \\-port \" port\""), "-port port");
  // The quoted argument keeps its comma and blank, and .BR adds no blanks of its own.
  EXPECT_EQ(roffToText(".BR \\-h \", \" \\-help"), "-h, -help");
  EXPECT_EQ(roffToText(".B markforge generate"), "markforge generate");
  EXPECT_EQ(roffToText("curl \\(aqhttp://x\\(aq \\fB\\-o\\fR a\\&.png"), "curl 'http://x' -o a.png");

  const ManPage page = parseManPage(
      ".SH OPTIONS\n.\\\" a comment\n.TP\n.BI \\-port \" port\"\nListen port (default 8787).\n"
      ".TP\n.B \\-version\nPrint it.\n.PP\nNot part of -version.\n.SS Next\nplain\n");
  const ManSection* s = page.section("OPTIONS");
  ASSERT_NE(s, nullptr);
  // Fatal, since the paragraphs are indexed below.
  ASSERT_EQ(s->paragraphs.size(), 2u);
  EXPECT_EQ(s->paragraphs[0].tag, "-port port");
  EXPECT_EQ(s->paragraphs[0].body, "Listen port (default 8787).");
  // .PP closed the paragraph, so the line after it is missing from the body.
  EXPECT_EQ(s->paragraphs[1].body, "Print it.");
  EXPECT_NE(page.section("Next"), nullptr);
  EXPECT_EQ(page.text.find("a comment"), std::string::npos);

  // The dashes in EAN-13 and human-readable follow a word character, "-$" has no letter after the
  // dash, and "-label=false" ends at the equals sign.
  EXPECT_EQ(mentionedFlags("-module 10, --quiet 4; EAN-13, human-readable (-label=false) -$:/"),
            (std::vector<std::string>{"module", "quiet", "label"}));
}

TEST(UsageListingReader, ReadsNamesKindsAndDefaults) {
  const auto flags = parseUsage(
      "Usage of generate qr:\n  -level string\n    \terror correction level (L/M/Q/H) (default \"M\")\n"
      "  -module int\n    \tpixels per module (default 10)\n  -label\n    \tdraw text\n");
  ASSERT_TRUE(flags.has_value());
  ASSERT_EQ(flags->size(), 3u);
  EXPECT_EQ((*flags)[0].name, "level");
  EXPECT_EQ((*flags)[0].kind, "string");
  // The default clause is cut from the help text and returned separately, without its quotes.
  EXPECT_EQ((*flags)[0].help, "error correction level (L/M/Q/H)");
  EXPECT_EQ((*flags)[0].defaultValue, "M");
  EXPECT_EQ((*flags)[1].defaultValue, "10");
  // No kind and no default are both empty strings; the page tests take an empty default as nothing
  // to look for.
  EXPECT_EQ((*flags)[2].kind, "");
  EXPECT_EQ((*flags)[2].defaultValue, "");
  // Text without a usage listing gives no value at all, as opposed to an empty list.
  EXPECT_FALSE(parseUsage("serve: not built yet\n").has_value());
  EXPECT_EQ(parseSymbologies("usage: x\nsymbologies: aztec, qr\n"), (std::vector<std::string>{"aztec", "qr"}));
  EXPECT_TRUE(parseSymbologies("usage: x\nsymbologies: \n").empty());
}

}  // namespace
}  // namespace markforge::docs
