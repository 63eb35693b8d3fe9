// What goes over the wire besides the bytes a handler writes: the request
// target and version as the transport judges them, and the heads of the
// answers as Beast is to write them. Network thread only.
#pragma once

// <utility> ahead of Asio, which g++ 12 needs for Asio's headers to compile.
#include <utility>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace markforge::http {

namespace bhttp = boost::beast::http;

struct Target {
  std::string path;
  std::string rawQuery;
};

// The request target in origin form ("/path?query") or absolute form
// ("http://host/path?query"); nullopt for anything else or a bad escape.
std::optional<Target> parseTarget(std::string_view target);

// After the parser refused a request's version: whether its request line
// ends in a well-formed HTTP-version (RFC 9112, 2.3: "HTTP/" DIGIT "." DIGIT)
// whose major version is not 1, which gets 505 rather than 400.
bool otherHttpVersion(const boost::beast::flat_buffer& received);

// What the transport knows of the request an answer is for.
struct RequestInfo {
  bool head = false;
  bool http10 = false;
  bool keepAlive = true;
};

// How an answer's body is delimited, and whether the connection ends after it.
struct Framing {
  bool chunked = false;
  bool closeAfter = false;
};

// The head of a handler's answer: its status, the fields it set (framing
// fields dropped, line breaks in values blanked, Connection judged rather
// than copied), Date, then the framing: Content-Length `length` when the
// whole answer is in (`last`), else chunked, or for HTTP/1.0 the close.
// Connection: close when the connection ends after it (`stopping` included),
// Connection: keep-alive for a kept-alive HTTP/1.0 one.
bhttp::response_header<> answerHead(int status, const std::vector<std::pair<std::string, std::string>>& fields,
                                    const RequestInfo& info, bool last, std::size_t length, bool stopping,
                                    Framing& framing);

// An answer the transport gives itself to a request it refuses (400, 413,
// 431, 505): "<status> <reason>" as plain text, and the connection closes.
bhttp::response<bhttp::string_body> refusal(int status);

// Statuses whose answers never have a body (RFC 9110, 6.4.1).
inline bool bodyAllowed(int status) { return !((status >= 100 && status < 200) || status == 204 || status == 304); }

}  // namespace markforge::http
