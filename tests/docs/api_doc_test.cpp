// docs/API.md against the code: every message the service can send as a JSON
// error must be written in the reference, so the two cannot drift apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "barcode/raster.hpp"
#include "barcode/symbology.hpp"
#include "http/fake_writer.hpp"
#include "http/refusals.hpp"
#include "http/router_internal.hpp"
#include "source_tree.hpp"

namespace markforge::docs {
namespace {

// `text` as a regular expression, each run of digits and each %s or %d a
// hole for one or more characters other than a double quote or a line break.
std::string withHoles(std::string_view text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  static const std::regex holes(R"(%[sd]|[0-9]+)");
  const std::string escaped = std::regex_replace(std::string(text), special, R"(\$&)");
  return std::regex_replace(escaped, holes, R"([^"\n]+)");
}

// Whether `doc` holds the message in double quotes, its numbers (and format
// holes) standing for any value.
bool documented(std::string_view message, const std::string& doc) {
  return std::regex_search(doc, std::regex("\"" + withHoles(message) + "\""));
}

// Whether `message` is what `format` (a refusal format or a fixed message) gives.
bool madeBy(const std::string& message, std::string_view format) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  static const std::regex name(R"(%s)");
  static const std::regex number(R"(%d)");
  std::string pattern = std::regex_replace(std::string(format), special, R"(\$&)");
  pattern = std::regex_replace(pattern, name, "[a-z0-9]+");
  pattern = std::regex_replace(pattern, number, "-?[0-9]+");
  return std::regex_match(message, std::regex(pattern));
}

// A text the row's generator cannot take, within the route's limit: "é"
// repeated to fill it (no symbology holds "é" in that quantity, or at all).
std::string unencodable(const barcode::Symbology& sym) {
  std::string text;
  for (std::int64_t i = 0; i < std::max<std::int64_t>(1, sym.maxTextBytes / 2); ++i) text += "%C3%A9";
  return text;
}

// Requests that between them meet every refusal of every route: the method,
// the text, each option out of range or where the route takes none, a level,
// a generation failure, and the two rendering errors.
std::vector<http::Request> refusedRequests() {
  using http::testing::makeRequest;
  std::vector<http::Request> out = {
      makeRequest("POST", "/health"),
      makeRequest("GET", "/exit", "token=x"),
      makeRequest("POST", "/exit", "token=wrong"),
      makeRequest("GET", "/qr", "text=x&size=16"),
      makeRequest("GET", "/code128", "text=" + std::string(80, 'A') + "&module=32&height=600&label=1"),
  };
  for (const barcode::Symbology& sym : barcode::symbologies()) {
    const std::string path = "/" + std::string(sym.name);
    for (const std::string query :
         {"text=x", "text=&module=1", "text=x&module=1", "text=x&quiet=17", "text=x&size=1", "text=x&size=20",
          "text=x&height=1", "text=x&fullascii=x", "text=x&label=x", "text=x&level=x"}) {
      out.push_back(makeRequest(query == "text=x" ? "POST" : "GET", path, query));
    }
    out.push_back(makeRequest("GET", path, "text=" + std::string(static_cast<std::size_t>(sym.maxTextBytes) + 1, '1')));
    out.push_back(makeRequest("GET", path, "text=" + unencodable(sym)));
  }
  return out;
}

// The "error" member of each JSON error answer the service gives to them.
std::set<std::string> answeredMessages() {
  static const std::regex body(R"re(^\{"error":"((?:[^"\\]|\\.)*)","ok":false\}\n$)re");
  const auto router = http::makeRouter(nullptr, "token");
  std::set<std::string> out;
  for (const http::Request& r : refusedRequests()) {
    http::testing::FakeWriter w;
    router->serve(w, r);
    std::smatch m;
    if (std::regex_match(w.body, m, body)) out.insert(m[1].str());
  }
  return out;
}

TEST(ApiDoc, EveryErrorMessageTheServiceSendsIsDocumented) {
  const std::string doc = readFile(sourceRoot() / "docs" / "API.md");
  ASSERT_FALSE(doc.empty()) << "docs/API.md missing under " << sourceRoot();

  // What the service may refuse with: the refusals, each route's failure
  // message, and the two rendering errors.
  std::vector<std::string> known = http::refusalMessages();
  for (const barcode::Symbology& sym : barcode::symbologies()) known.emplace_back(sym.failureMessage);
  known.emplace_back(barcode::ErrTooSmall.message());
  known.emplace_back(barcode::ErrTooLarge.message());

  const std::set<std::string> answered = answeredMessages();
  for (const std::string& message : answered) {
    EXPECT_TRUE(std::any_of(known.begin(), known.end(), [&](const std::string& k) { return madeBy(message, k); }))
        << "\"" << message << "\" is sent but is none of the service's known refusals (http/refusals.hpp)";
    EXPECT_TRUE(documented(message, doc)) << "\"" << message << "\" is not in docs/API.md (numbers may be any value)";
  }
  // The requests meet every known message, so none goes unchecked.
  for (const std::string& k : known) {
    EXPECT_TRUE(std::any_of(answered.begin(), answered.end(), [&](const std::string& m) { return madeBy(m, k); }))
        << "no request of the test is answered with \"" << k << "\"";
    EXPECT_TRUE(documented(k, doc)) << "\"" << k << "\" is not in docs/API.md";
  }
}

TEST(ApiDoc, HolesMatchValuesButNotQuotesOrLineBreaks) {
  const std::string doc = "| 400 | \"label must be 0 or 1\" |\n| 400 | \"text must be at most N bytes\" |\n";
  EXPECT_TRUE(documented("label must be 0 or 1", doc));
  EXPECT_TRUE(documented("text must be at most 13 bytes", doc));
  EXPECT_TRUE(documented("text must be at most %d bytes", doc));
  // Part of a longer quoted message, unquoted, or a hole spanning nothing or a line break: not documented.
  EXPECT_FALSE(documented("label must be 0 or 1", "\"the label must be 0 or 1\""));
  EXPECT_FALSE(documented("label must be 0 or 1", "label must be 0 or 1"));
  EXPECT_FALSE(documented("text must be at most 1 bytes", "\"text must be at most  bytes\""));
  EXPECT_FALSE(documented("text must be at most 1 bytes", "\"text must be at most 8\nbytes\""));
  EXPECT_TRUE(madeBy("quiet must be an integer between 0 and 16", http::kNotIntegerBetweenFormat));
  EXPECT_FALSE(madeBy("quiet must be an integer between 0 and 16.", http::kNotIntegerBetweenFormat));
}

// Every path the router registers has its place in the API reference and
// in the manual page.
TEST(ApiDoc, EveryRouteIsDocumented) {
  const std::string api = readFile(sourceRoot() / "docs" / "API.md");
  const std::string man = readFile(sourceRoot() / "packaging" / "markforge.1");
  const std::vector<std::string> paths = http::makeRouter(nullptr, "token")->paths();
  EXPECT_EQ(paths.size(), 2 + barcode::symbologies().size()) << ::testing::PrintToString(paths);
  for (const std::string& path : paths) {
    EXPECT_TRUE(api.find("`" + path + "`") != std::string::npos ||
                api.find("## GET " + path + "\n") != std::string::npos ||
                api.find("## POST " + path + "\n") != std::string::npos)
        << path << " is not in docs/API.md";
    EXPECT_TRUE(std::regex_search(man, std::regex("(GET|POST) " + path + "(?![a-z0-9/])")))
        << path << " has no entry under HTTP ENDPOINTS in packaging/markforge.1";
  }
}

// The HTTP layer refuses some requests itself, before any endpoint, with a
// plain-text status: each such status has its row in the reference.
TEST(ApiDoc, EveryStatusTheHttpLayerRefusesWithIsDocumented) {
  const std::string doc = readFile(sourceRoot() / "docs" / "API.md");
  const std::size_t at = doc.find("## Answers of the HTTP layer");
  ASSERT_NE(at, std::string::npos);
  const std::string section = doc.substr(at, doc.find("\n## ", at + 1) - at);

  static const std::regex refusal(R"(\brefuse\(\s*(\d{3})\s*\))");
  std::set<std::string> statuses;
  for (const SourceFile& f : sourceFiles("src/http", false)) {
    for (auto it = std::sregex_iterator(f.text.begin(), f.text.end(), refusal); it != std::sregex_iterator(); ++it) {
      statuses.insert((*it)[1].str());
    }
  }
  ASSERT_FALSE(statuses.empty()) << "no refuse(status) call found in src/http: has the transport's refusal moved?";
  for (const std::string& status : statuses) {
    EXPECT_NE(section.find("\n| " + status + " |"), std::string::npos) << status << " is not in the HTTP layer's table";
  }
}

}  // namespace
}  // namespace markforge::docs
