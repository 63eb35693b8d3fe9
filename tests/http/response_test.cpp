/*
 * Pins the exact bytes of the JSON error answers and of encodeJsonObject. The escaping table goes
 * through errorBody, which gives WriteError a fresh FakeWriter and hands back only the body. The
 * status test keeps the writer itself, because it also checks the header fields and the order of
 * calls. Expected bodies end in a newline, which is part of the contract.
 */
#include "http/response.hpp"

#include <gtest/gtest.h>

#include "fake_writer.hpp"

namespace markforge::http {
namespace {

using testing::FakeWriter;

std::string errorBody(std::string_view msg) {
  FakeWriter w;
  WriteError(w, 400, msg);
  return w.body;
}

TEST(HttpWriteError, EscapesMessagesByteForByte) {
  struct Case {
    std::string_view msg;
    std::string_view written;  // between the quotes of "error"
  };
  using namespace std::string_view_literals;
  // The sv suffix takes each length from the literal, so NUL bytes count: the "\x00\x01\x1f" row
  // is a message of three bytes, not an empty one.
  const Case cases[] = {
      {""sv, ""sv},
      {"a<b>c&d"sv, "a\\u003cb\\u003ec\\u0026d"sv},
      {"say \"hi\" \\ there"sv, "say \\\"hi\\\" \\\\ there"sv},
      {"printable !#$%'()*+,-./:;=?@[]^_`{|}~"sv, "printable !#$%'()*+,-./:;=?@[]^_`{|}~"sv},
      {"line\nfeed\r\t\b\f"sv, "line\\nfeed\\r\\t\\b\\f"sv},
      {"\x00\x01\x1f"sv, "\\u0000\\u0001\\u001f"sv},
      {"del\x7f"sv, "del\x7f"sv},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"sv,
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"sv},
      {"\xe2\x80\xa8|\xe2\x80\xa9|\xe2\x80\xaa"sv, "\\u2028|\\u2029|\xe2\x80\xaa"sv},
      {"bad\xff\xfe"sv, "bad\\ufffd\\ufffd"sv},
      {"\x80x"sv, "\\ufffdx"sv},                                              // stray continuation byte
      {"cut\xe2\x82"sv, "cut\\ufffd\\ufffd"sv},                               // truncated sequence: one per byte
      {"\xe2\x82x"sv, "\\ufffd\\ufffdx"sv},                                   // cut short before an ASCII byte
      {"\xc0\xaf \xe0\x80\xaf"sv, "\\ufffd\\ufffd \\ufffd\\ufffd\\ufffd"sv},  // overlong "/"
      {"\xed\xa0\x80"sv, "\\ufffd\\ufffd\\ufffd"sv},                          // surrogate U+D800
      {"\xf4\x90\x80\x80"sv, "\\ufffd\\ufffd\\ufffd\\ufffd"sv},               // above U+10FFFF
      {"\xf5\x80"sv, "\\ufffd\\ufffd"sv},
      {"\xf5\x80\x80\x80"sv, "\\ufffd\\ufffd\\ufffd\\ufffd"sv},  // no lead byte above F4, even with its tail
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorBody(c.msg), "{\"error\":\"" + std::string(c.written) + "\",\"ok\":false}\n")
        << "message bytes: " << ::testing::PrintToString(std::string(c.msg));
  }
}

TEST(HttpWriteError, SetsTypeSendsStatusAndWritesOnce) {
  for (int status : {400, 403, 405}) {
    FakeWriter w;
    // Stored in lower case on purpose: the single field counted below shows that the type is
    // replaced whatever the case of its name.
    w.header().set("content-type", "text/html");
    WriteError(w, status, "method not allowed");
    EXPECT_EQ(w.status, status);
    EXPECT_EQ(w.body, "{\"error\":\"method not allowed\",\"ok\":false}\n");
    // 10 bytes up to the opening quote of the message, 18 of message, 13 for the rest of the
    // object and 1 newline.
    EXPECT_EQ(w.body.size(), 42u);
    EXPECT_EQ(w.events, (std::vector<std::string>{"status " + std::to_string(status), "write"}));
    // The old value is replaced and nothing else is added.
    ASSERT_EQ(w.headers().fields().size(), 1u);
    EXPECT_EQ(w.headerValue("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST(HttpJson, MembersInAscendingByteOrder) {
  // "Zed" comes first because "Z" (0x5A) sorts below the lower-case letters; the order of the
  // arguments is not kept.
  EXPECT_EQ(encodeJsonObject({{"version", "v"}, {"Zed", true}, {"ok", false}, {"name", "n"}}),
            "{\"Zed\":true,\"name\":\"n\",\"ok\":false,\"version\":\"v\"}\n");
  EXPECT_EQ(encodeJsonObject({}), "{}\n");
}

}  // namespace
}  // namespace markforge::http
