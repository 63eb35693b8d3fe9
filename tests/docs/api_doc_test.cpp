// docs/API.md against the code: every message the service can send as a JSON
// error must be written in the reference, so the two cannot drift apart.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "message_scan.hpp"
#include "source_tree.hpp"

namespace markforge::docs {
namespace {

TEST(ApiDoc, EveryErrorMessageTheServiceSendsIsDocumented) {
  const std::string doc = readFile(sourceRoot() / "docs" / "API.md");
  ASSERT_FALSE(doc.empty()) << "docs/API.md missing under " << sourceRoot();
  const ScanResult scan = scanMessages(sourceFiles("src/http", false), sourceFiles("src", true));

  EXPECT_TRUE(scan.unresolved.empty()) << "WriteError calls whose message the scan cannot trace; write the words "
                                          "where the scan can follow them:\n"
                                       << ::testing::PrintToString(scan.unresolved);
  // The method refusal and the route messages stand for the scan having
  // reached the direct calls, the constants and the route tables at all.
  std::vector<std::string> found;
  for (const Message& m : scan.messages) found.push_back(m.display());
  EXPECT_GE(found.size(), 20u) << ::testing::PrintToString(found);

  for (const Message& m : scan.messages) {
    EXPECT_TRUE(documented(m, doc)) << "\"" << m.display() << "\" (sent at " << m.where
                                    << ") is not in docs/API.md; %v stands for any value";
  }
}

// Every path the router registers has its place in the API reference and
// in the manual page.
TEST(ApiDoc, EveryRouteIsDocumented) {
  const std::string api = readFile(sourceRoot() / "docs" / "API.md");
  const std::string man = readFile(sourceRoot() / "packaging" / "markforge.1");
  static const std::regex route(R"re(\bhandle\(\s*"(/[^"]*)")re");
  std::set<std::string> paths;
  for (const SourceFile& f : sourceFiles("src/http", false)) {
    for (auto it = std::sregex_iterator(f.text.begin(), f.text.end(), route); it != std::sregex_iterator(); ++it) {
      paths.insert((*it)[1].str());
    }
  }
  EXPECT_GE(paths.size(), 14u) << ::testing::PrintToString(paths);
  for (const std::string& path : paths) {
    EXPECT_TRUE(api.find("`" + path + "`") != std::string::npos || api.find("## GET " + path + "\n") != std::string::npos ||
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
