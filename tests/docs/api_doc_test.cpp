// docs/API.md against the code: every message the service can send as a JSON
// error must be written in the reference, so the two cannot drift apart.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace markforge::docs
