#include "http/query.hpp"

#include <gtest/gtest.h>

namespace markforge::http {
namespace {

TEST(HttpQuery, DecodingRules) {
  struct Case {
    const char* raw;
    const char* name;
    bool present;
    std::string_view value;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"text=abc", "text", true, "abc"},
      {"", "text", false, ""},
      {"text=+", "text", true, " "},
      {"text=a+b%20c", "text", true, "a b c"},
      {"text=%41%4a%4A%7e%00z", "text", true, "AJJ~\0z"sv},
      {"te%78t=v", "text", true, "v"},  // names are decoded too
      {"te+xt=v", "te xt", true, "v"},
      {"text=a=b", "text", true, "a=b"},  // split at the first "=" only
      {"text", "text", true, ""},
      {"text=", "text", true, ""},
      {"=v", "", true, "v"},
      {"text=1&text=2", "text", true, "1"},  // the first value wins
      {"text=&text=2", "text", true, ""},    // even an empty one
      {"text=a;b", "text", false, ""},       // ";" drops the piece
      {"text=a;b&text=c", "text", true, "c"},
      {"a;b=1&text=x", "text", true, "x"},
      {"text=%zz", "text", false, ""},  // malformed escapes drop the piece
      {"text=%4", "text", false, ""},
      {"text=abc%", "text", false, ""},
      {"te%xt=1&text=2", "text", true, "2"},  // also in the name
      {"text=%g0&text=ok", "text", true, "ok"},
      {"&&text=x&&", "text", true, "x"},
      {"TEXT=x", "text", false, ""},            // names compare byte for byte
      {"text=%26%3D%3B", "text", true, "&=;"},  // escaped separators are plain bytes
  };
  for (const Case& c : cases) {
    const Query q(c.raw);
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(q.has(c.name), c.present);
    EXPECT_EQ(q.get(c.name), c.value);
  }
}

TEST(HttpQuery, MoreThanTenThousandPiecesHoldNothing) {
  // Pieces are counted by the split at "&", empty ones included.
  std::string atLimit = "text=x";
  for (int i = 1; i < 10000; ++i) atLimit += "&";
  const Query full(atLimit);
  EXPECT_EQ(full.get("text"), "x");

  const Query over(atLimit + "&");
  EXPECT_FALSE(over.has("text"));
  EXPECT_EQ(over.size(), 0u);

  std::string many = "text=x";
  for (int i = 1; i < 10001; ++i) many += "&a=" + std::to_string(i);
  EXPECT_FALSE(Query(many).has("text"));
  many.erase(many.rfind('&'));
  EXPECT_EQ(Query(many).get("a"), "1");
  EXPECT_EQ(Query(many).size(), 10000u);
}

TEST(HttpQuery, CopiesKeepTheirValues) {
  Query a("text=hello+world&x=1");
  const Query b = a;
  a = Query("text=other");
  EXPECT_EQ(b.get("text"), "hello world");
  EXPECT_EQ(b.get("x"), "1");
  EXPECT_EQ(a.get("text"), "other");
}

}  // namespace
}  // namespace markforge::http
