// The message scan on small sources: each way a message can reach WriteError.
#include "message_scan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

namespace markforge::docs {
namespace {

using ::testing::UnorderedElementsAreArray;

// Reduces a result to its display strings, so a test compares the words, with their holes as "%v",
// and leaves out the place of the call.
std::vector<std::string> displays(const ScanResult& r) {
  std::vector<std::string> out;
  for (const Message& m : r.messages) out.push_back(m.display());
  return out;
}

// One small source and the messages the scan must find in it. The order does not matter, but the
// count does: an extra or repeated message fails the case. The name becomes part of a gtest test
// name, so it must be unique and hold only letters, digits and underscores.
struct Case {
  const char* name;
  const char* source;
  std::vector<std::string> messages;
};

// gtest prints the parameter in test listings: the name says enough.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MessageScanCase : public ::testing::TestWithParam<Case> {};

TEST_P(MessageScanCase, FindsTheWords) {
  const ScanResult r = scanMessages({{"a.cpp", GetParam().source}}, {});
  // A call that cannot be traced goes to this list and not to the messages, so the comparison
  // below would miss it. The case that expects no messages at all depends on this line too.
  EXPECT_TRUE(r.unresolved.empty()) << ::testing::PrintToString(r.unresolved);
  EXPECT_THAT(displays(r), UnorderedElementsAreArray(GetParam().messages));
}

// In the parameter case, msg of send gets "direct" from setup and the captured msg of bind; bind
// in turn gets "bound" directly and "bound twice" through the m of bindTwo. In the helper case the
// name comes from the third argument of each parseInt call, while lo and hi stay holes although
// the callers pass plain numbers, because they go through std::to_string. In the struct case
// errMsg is the second data member, so the second value in the braces is its text, and the
// constructor's own braces must not be taken for an initialiser.
const Case kCases[] = {
    {"LiteralsJoinedAndCommentsSkipped",
     R"(void f(W& w) {
          // WriteError(w, 400, "commented out");
          WriteError(w, 405, "method " "not allowed");
          /* WriteError(w, 1, "nor this"); */
          WriteError(w, 400, "a \"quoted\" word");
        })",
     {"method not allowed", "a \"quoted\" word"}},
    {"RunTimeNumbersBecomeHoles",
     R"(void f(W& w, long max) { WriteError(w, 400, "at most " + std::to_string(max) + " bytes"); })",
     {"at most %v bytes"}},
    {"NamedConstant",
     R"(namespace { constexpr std::string_view kMsg = "not allowed"; }
        void f(W& w) { WriteError(w, 405, kMsg); })",
     {"not allowed"}},
    {"ErrorConstantThroughMessage",
     R"(inline const Error ErrSmall{"too small"};
        const Error ErrBig("too big");
        void f(W& w) { WriteError(w, 400, ns::ErrSmall.message()); WriteError(w, 400, ErrBig.message()); })",
     {"too small", "too big"}},
    {"ParameterFollowedThroughEveryCaller",
     R"(void send(W& w, std::string_view msg, int status) { WriteError(w, status, msg); }
        Handler bind(std::string msg) { return [msg = std::move(msg)](W& w) { send(w, msg, 400); }; }
        Handler bindTwo(std::string m) { return bind(std::move(m)); }
        void setup() { send(w, "direct", 400); bind("bound"); bindTwo("bound twice"); })",
     {"direct", "bound", "bound twice"}},
    {"HelperBuildsTheTextFromItsArguments",
     R"(std::string range(std::string_view name, long lo, long hi) {
          std::string msg(name);
          msg += " between ";
          msg += std::to_string(lo);
          msg += " and ";
          msg += std::to_string(hi);
          return msg;
        }
        Int parseInt(W& w, std::string_view s, std::string_view name, long lo, long hi) {
          WriteError(w, 400, range(name, lo, hi));
        }
        void use(W& w) { parseInt(w, q.get("a"), "alpha", 1, 2); parseInt(w, q.get("b"), "beta", 3, 4); })",
     {"alpha between %v and %v", "beta between %v and %v"}},
    {"StructMemberThroughItsInitialisers",
     R"(struct Route {
          Route(int a) : limit(a) {}
          long limit;
          std::string_view errMsg;
        };
        constexpr Route qr{7089, "too long for qr"};
        constexpr Route dm{3116, "too long for dm"};
        void serve(W& w, const Route& route) { WriteError(w, 400, route.errMsg); })",
     {"too long for qr", "too long for dm"}},
    {"LocalVariable",
     R"(void f(W& w, bool b) { const std::string msg = std::string("local ") + "text"; WriteError(w, 400, msg); })",
     {"local text"}},
    {"DefinitionAndDeclarationAreNotCalls",
     R"(void WriteError(W& w, int status, std::string_view msg);
        void WriteError(W& w, int status, std::string_view msg) { w.write(msg); })",
     {}},
};

INSTANTIATE_TEST_SUITE_P(All, MessageScanCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MessageScan, DefinitionsMayLiveInTheContextFiles) {
  // The call and its constant are in different files, so the words can only come from the second
  // argument.
  const ScanResult r = scanMessages({{"handlers.cpp", "void f(W& w) { WriteError(w, 400, ErrTooLarge.message()); }"}},
                                    {{"raster.hpp", "inline const Error ErrTooLarge{\"image too large\"};"}});
  EXPECT_THAT(displays(r), UnorderedElementsAreArray({"image too large"}));
}

TEST(MessageScan, OnlyTheCallerFilesAreScannedForCalls) {
  // Both files hold a complete call with a literal message. Only "mine" may come back, since
  // context files lend definitions and not calls.
  const ScanResult r = scanMessages({{"a.cpp", "void f(W& w) { WriteError(w, 400, \"mine\"); }"}},
                                    {{"b.cpp", "void g(W& w) { WriteError(w, 400, \"elsewhere\"); }"}});
  EXPECT_THAT(displays(r), UnorderedElementsAreArray({"mine"}));
}

TEST(MessageScan, UntraceableMessagesAreReportedWithTheirPlace) {
  // The line break puts the call on the second line of the source, which gives the 2 in the
  // expected place.
  const ScanResult r = scanMessages({{"a.cpp", "void f(W& w, E e) {\n  WriteError(w, 400, e.describe());\n}"}}, {});
  EXPECT_TRUE(r.messages.empty());
  // This must stop the test on a wrong size, because the next line reads element 0.
  ASSERT_EQ(r.unresolved.size(), 1u);
  EXPECT_EQ(r.unresolved[0], "a.cpp:2: e.describe()");
}

TEST(MessageScan, DocumentedNeedsTheWholeMessageInQuotes) {
  const Message exact{{{false, "label must be 0 or 1"}}, ""};
  // The blanks around the number belong to the fixed words, so the hole stands for the number
  // alone: N in the document below.
  const Message withHole{{{false, "text must be at most "}, {true, ""}, {false, " bytes"}}, ""};
  const std::string doc = "| 400 | \"label must be 0 or 1\" |\n| 400 | \"text must be at most N bytes\" |\n";
  EXPECT_TRUE(documented(exact, doc));
  EXPECT_TRUE(documented(withHole, doc));
  // Part of a longer quoted message, unquoted, or a hole spanning nothing or a line break: not documented.
  EXPECT_FALSE(documented(exact, "\"the label must be 0 or 1\""));
  EXPECT_FALSE(documented(exact, "label must be 0 or 1"));
  // Two blanks in a row satisfy both fixed parts and leave no character for the hole, which needs
  // at least one.
  EXPECT_FALSE(documented(withHole, "\"text must be at most  bytes\""));
  EXPECT_FALSE(documented(withHole, "\"text must be at most 8\nbytes\""));
}

}  // namespace
}  // namespace markforge::docs
