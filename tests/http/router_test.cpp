/*
 * Drives the handler that New builds without any socket, from path cleaning and routing through
 * the endpoints to the request log. serve gives each request its own writer and log capture, so a
 * test can check the answer and its log line together. Stop callbacks count their calls or record
 * an event, which shows whether and when /exit asks for the stop. constantTimeEqual, cleanPath and
 * logRequests are also tested on their own.
 */
#include "http/router.hpp"
#include "http/router_internal.hpp"

#include <gtest/gtest.h>

#include "fake_writer.hpp"

namespace markforge::http {
namespace {

using testing::FakeWriter;
using testing::LogCapture;
using testing::makeRequest;

// The near misses in TokenRules (a prefix, one byte more, another case) are spelled out from this
// value, so changing it means changing those rows too.
constexpr std::string_view kToken = "s3cret-token";

// What one request leaves behind: the writer with its status, headers, body and events, and the
// lines logged during the call.
struct Served {
  FakeWriter w;
  std::vector<std::string> log;
};

// Runs one request through the whole handler `New` builds.
Served serve(const Handler& h, std::string method, std::string path, std::string query = {}) {
  // Set up before the handler runs, since the log line is written during the call; the lines are
  // taken out before the capture ends with this function.
  LogCapture cap;
  Served s;
  h(s.w, makeRequest(std::move(method), std::move(path), std::move(query)));
  s.log = cap.lines();
  return s;
}

TEST(HttpHealth, GetAnswersNameStatusAndVersion) {
  const Handler h = New(nullptr, std::string(kToken));
  const Served s = serve(h, "GET", "/health", "verbose=1&token=abc");
  EXPECT_EQ(s.w.status, 200);
  EXPECT_EQ(s.w.body, "{\"name\":\"markforge\",\"ok\":true,\"version\":\"v0.3.0\"}\n");
  EXPECT_EQ(s.w.headerValue("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(s.w.events, (std::vector<std::string>{"write"}));       // no explicit status: the write sends 200
  EXPECT_EQ(s.log, (std::vector<std::string>{"GET /health 200"}));  // the query stays out of the log
}

TEST(HttpHealth, OtherMethodsAreRefused) {
  const Handler h = New(nullptr, std::string(kToken));
  // Lower-case "get" is refused because methods compare byte for byte, and HEAD is not treated as
  // a GET.
  for (const char* method : {"HEAD", "POST", "get", "DELETE"}) {
    const Served s = serve(h, method, "/health");
    EXPECT_EQ(s.w.status, 405) << method;
    EXPECT_EQ(s.w.body, "{\"error\":\"method not allowed\",\"ok\":false}\n") << method;
    EXPECT_EQ(s.log, (std::vector<std::string>{std::string(method) + " /health 405"}));
  }
}

TEST(HttpExit, TokenRules) {
  struct Case {
    const char* method;
    const char* query;
    int status;
  };
  // With a repeated token the first value decides, so right-then-wrong passes and wrong-then-right
  // fails. The parameter name is case-sensitive as well: "Token" counts as missing.
  const Case cases[] = {
      {"POST", "token=s3cret-token", 200},
      {"POST", "", 403},
      {"POST", "token=", 403},
      {"POST", "token", 403},
      {"POST", "token=S3CRET-TOKEN", 403},
      {"POST", "token=s3cret-toke", 403},    // a prefix
      {"POST", "token=s3cret-tokenX", 403},  // one byte longer
      {"POST", "token=x3cret-token", 403},   // differs in the first byte only
      {"POST", "token=s3cret-token&token=wrong", 200},
      {"POST", "token=wrong&token=s3cret-token", 403},
      {"POST", "Token=s3cret-token", 403},
      {"POST", "token=s3cret%2Dtoken", 200},  // percent-encoded the same bytes
      {"GET", "token=s3cret-token", 405},     // the method is judged before the token
      {"PUT", "token=s3cret-token", 405},
      {"post", "token=s3cret-token", 405},
  };
  for (const Case& c : cases) {
    // Counter and handler are new for each row, so a stop asked for by one row cannot hide in the
    // count of another.
    int stops = 0;
    const Handler h = New([&] { ++stops; }, std::string(kToken));
    const Served s = serve(h, c.method, "/exit", c.query);
    SCOPED_TRACE(std::string(c.method) + " ?" + c.query);
    EXPECT_EQ(s.w.status, c.status);
    EXPECT_EQ(stops, c.status == 200 ? 1 : 0);
    // The logged path carries no query, which keeps the token out of the log, whether it was right
    // or wrong.
    EXPECT_EQ(s.log, (std::vector<std::string>{std::string(c.method) + " /exit " + std::to_string(c.status)}));
    if (c.status == 403) {
      EXPECT_EQ(s.w.body, "{\"error\":\"invalid or missing token\",\"ok\":false}\n");
    } else if (c.status == 405) {
      EXPECT_EQ(s.w.body, "{\"error\":\"method not allowed\",\"ok\":false}\n");
    }
  }
}

TEST(HttpExit, ConfirmsAndFlushesBeforeAskingForTheStop) {
  FakeWriter w;
  // The callback writes into the writer's own event list, so its place relative to the write and
  // the flush can be compared. That needs the writer before the handler exists, which is why serve
  // is not used here.
  const Handler h = New([&] { w.events.push_back("shutdown"); }, std::string(kToken));
  LogCapture cap;
  h(w, makeRequest("POST", "/exit", "token=s3cret-token"));
  EXPECT_EQ(w.body, "{\"ok\":true}\n");
  EXPECT_EQ(w.headerValue("Content-Type"), "application/json; charset=utf-8");
  // The flush has to come before the stop, so that the confirmation is already on its way when the
  // shutdown begins.
  EXPECT_EQ(w.events, (std::vector<std::string>{"write", "flush", "shutdown"}));
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{"POST /exit 200"}));
}

TEST(HttpExit, WithoutCallbackStillConfirms) {
  const Served s = serve(New(nullptr, std::string(kToken)), "POST", "/exit", "token=s3cret-token");
  EXPECT_EQ(s.w.status, 200);
  EXPECT_EQ(s.w.body, "{\"ok\":true}\n");
}

TEST(HttpExit, TokenWithQuerySyntaxMatchesOnlyWhenEncoded) {
  const std::string token = "a&b+c %#";
  const Handler h = New(nullptr, token);
  EXPECT_EQ(serve(h, "POST", "/exit", "token=a%26b%2Bc%20%25%23").w.status, 200);
  EXPECT_EQ(serve(h, "POST", "/exit", "token=a%26b%2Bc+%25%23").w.status, 200);  // "+" is a space
  // Unencoded, the query splits at "&" and the token read is just "a", which does not match.
  EXPECT_EQ(serve(h, "POST", "/exit", "token=a&b+c %#").w.status, 403);
}

TEST(HttpConstantTimeEqual, ComparesWholeStrings) {
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abd"));
  EXPECT_FALSE(constantTimeEqual("abc", "xbc"));
  EXPECT_FALSE(constantTimeEqual("abc", "ab"));
  EXPECT_FALSE(constantTimeEqual("", "a"));
  // The explicit length 3 takes in the byte after the NUL; built from plain C strings, both views
  // would be "a" and compare equal.
  EXPECT_FALSE(constantTimeEqual(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

TEST(HttpRouter, PathsWithoutRouteGet404) {
  const Handler h = New(nullptr, std::string(kToken));
  // Each path is already clean, so it gets a 404 and not a redirect. Routes match the whole path,
  // case included: a trailing slash, a longer name or a capital letter misses.
  for (const char* path : {"/", "/health/", "/Health", "/health/x", "/healthz", "/exit/", "/nope"}) {
    const Served s = serve(h, "GET", path);
    SCOPED_TRACE(path);
    EXPECT_EQ(s.w.status, 404);
    EXPECT_EQ(s.w.body, "404 page not found\n");
    EXPECT_EQ(s.w.headerValue("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(s.w.headerValue("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(s.log, (std::vector<std::string>{"GET " + std::string(path) + " 404"}));
  }
}

TEST(HttpRouter, UncleanPathsRedirectWithoutRunningTheHandler) {
  struct Case {
    const char* path;
    const char* query;
    const char* location;
  };
  // A trailing slash survives cleaning but a final "." leaves none: "/health/./" becomes
  // "/health/", "/health/." becomes "/health". ".." at the root stays at the root. "/a//b/" is
  // redirected although "/a/b/" has no route, so cleaning comes before the route lookup.
  const Case cases[] = {
      {"//health", "", "/health"},
      {"/a/../health", "x=1", "/health?x=1"},
      {"/./exit", "token=s3cret-token", "/exit?token=s3cret-token"},
      {"/health/.", "", "/health"},
      {"/health/./", "", "/health/"},
      {"/../../health", "", "/health"},
      {"/a//b/", "", "/a/b/"},
      {"/a/..", "", "/"},
      {"", "", "/"},
      {"health", "", "/health"},
      // Decoded bytes that a path cannot hold raw are escaped again.
      {"//a b/%/?/\x01/\xC3\xA9", "q=%20", "/a%20b/%25/%3F/%01/%C3%A9?q=%20"},
      {"//keep/-._~!$&'()*+,;=:@", "", "/keep/-._~!$&'()*+,;=:@"},
  };
  for (const Case& c : cases) {
    // The "/./exit" row carries the right token, so a handler run before the redirect would show
    // up as a stop.
    int stops = 0;
    const Handler h = New([&] { ++stops; }, std::string(kToken));
    const Served s = serve(h, "POST", c.path, c.query);
    SCOPED_TRACE(c.path);
    // 307 makes the client repeat the same method, so a redirected POST to /exit is still a POST;
    // after a 301 or 302 it could turn into a GET.
    EXPECT_EQ(s.w.status, 307);
    EXPECT_EQ(s.w.headerValue("Location"), c.location);
    EXPECT_EQ(s.w.body, "");
    EXPECT_EQ(stops, 0);
    std::string logged(c.path);  // control bytes appear escaped in the log
    // 0x01 is the only control byte in the table. The space, "%", "?" and the bytes above 0x7F are
    // logged raw, although Location escapes them.
    if (const auto at = logged.find('\x01'); at != std::string::npos) logged.replace(at, 1, "%01");
    EXPECT_EQ(s.log, (std::vector<std::string>{"POST " + logged + " 307"}));
  }
}

TEST(HttpRouter, CleanPathsAreLeftAlone) {
  // Only whole segments "." and ".." are special, so "..c" and "..." are ordinary names. "%2e" is
  // plain text here, because cleaning does no decoding.
  for (const char* path : {"/", "/health", "/health/", "/a/b/c", "/a.b/..c/...", "/%2e"}) {
    EXPECT_EQ(cleanPath(path), path);
  }
}

TEST(HttpRouter, EveryMethodReachesTheRoute) {
  const Handler h = New(nullptr, std::string(kToken));
  // The health handler refuses them itself: 405, not 404.
  for (const char* method : {"OPTIONS", "PATCH", "X-ANY"}) EXPECT_EQ(serve(h, method, "/health").w.status, 405);
}

TEST(HttpRequestLog, RecordsTheLastStatusSentOr200) {
  // A handler that sends nothing is logged as 200.
  const Handler silent = logRequests([](ResponseWriter&, const Request&) {});
  EXPECT_EQ(serve(silent, "GET", "/x", "a=b").log, (std::vector<std::string>{"GET /x 200"}));

  const Handler twice = logRequests([](ResponseWriter& w, const Request&) {
    w.writeHeader(418);
    w.writeHeader(503);
  });
  const Served s = serve(twice, "DELETE", "/y z");
  EXPECT_EQ(s.log, (std::vector<std::string>{"DELETE /y z 503"}));
  EXPECT_EQ(s.w.status, 418);  // the recorder passed both on; the writer kept the first
}

TEST(HttpRequestLog, ControlBytesInThePathCannotSplitTheLine) {
  const Handler h = New(nullptr, std::string(kToken));
  // Left raw, the newline would start a second log line that reads like a genuine shutdown entry.
  const Served s = serve(h, "GET", "/x\n2026/01/01 00:00:00 shutting down\r\t\x7f\x01");
  // Asserted rather than expected, because the next line reads the first element.
  ASSERT_EQ(s.log.size(), 1u);
  EXPECT_EQ(s.log[0], "GET /x%0A2026/01/01 00:00:00 shutting down%0D%09%7F%01 404");
}

}  // namespace
}  // namespace markforge::http
