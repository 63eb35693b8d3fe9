/*
 * Interprets request targets and version tokens, and builds the header sections of HTTP/1.1
 * answers. On the way in, parseTarget splits a target into decoded path and raw query, while
 * otherHttpVersion inspects the raw bytes of a request line. On the way out, answerHead and
 * refusal both start from statusHead and share the per-thread cached date. answerHead also decides
 * how the body is delimited and reports that through its Framing argument, which has to agree with
 * the headers it returns.
 */
#include "http/wire.hpp"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdio>
#include <ctime>

#include "text/ascii.hpp"
#include "text/percent.hpp"

namespace markforge::http {

namespace {

// IMF-fixdate, as HTTP wants it in Date: "Sun, 06 Nov 1994 08:49:37 GMT".
// Formatted once a second: every answer carries it.
const std::string& httpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // One cache per thread, so no lock is needed. The returned reference points into it, and its
  // text changes when a later call on the same thread falls in another second.
  thread_local std::time_t last = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char out[40];
    std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                  kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    text = out;
    last = now;
  }
  return text;
}

// The reason phrase of the status line; Beast's own for the statuses it knows.
std::string reasonPhrase(int status) {
  const auto known = bhttp::int_to_status(static_cast<unsigned>(status));
  if (known == bhttp::status::unknown) return "status code " + std::to_string(status);
  const auto reason = bhttp::obsolete_reason(known);
  return std::string(reason.data(), reason.size());
}

bhttp::response_header<> statusHead(int status) {
  bhttp::response_header<> h;
  h.version(11);
  h.result(static_cast<unsigned>(status));
  // Beast has no phrase of its own for such a code, so one is set here: 299 goes out as "status
  // code 299".
  if (bhttp::int_to_status(static_cast<unsigned>(status)) == bhttp::status::unknown) h.reason(reasonPhrase(status));
  return h;
}

// RFC 9110 token characters, the only ones a field name may hold.
bool validFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<Target> parseTarget(std::string_view target) {
  std::string_view rest = target;
  if (rest.empty()) return std::nullopt;
  if (rest[0] != '/') {
    const std::size_t sep = rest.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    for (std::size_t i = 0; i < sep; ++i) {
      const char c = rest[i];
      const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      const bool ok = alpha || (i > 0 && (text::isDigit(c) || c == '+' || c == '-' || c == '.'));
      if (!ok) return std::nullopt;
    }
    rest.remove_prefix(sep + 3);
    const std::size_t pathStart = rest.find_first_of("/?");
    rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  }
  Target t;
  const std::size_t q = rest.find('?');
  std::string_view rawPath = rest.substr(0, q);
  // Split before decoding, so an encoded "%3F" stays part of the path. The query is kept
  // undecoded.
  if (q != std::string_view::npos) t.rawQuery.assign(rest.substr(q + 1));
  if (rawPath.empty()) rawPath = "/";
  t.path.reserve(rawPath.size());
  if (!text::appendPercentDecoded(t.path, rawPath, text::PlusSign::Kept)) return std::nullopt;
  return t;
}

// True only for a complete request line whose last token is a well-formed version with a major
// digit other than 1: "HTTP/2.0" gives true, "HTTP/1.0" and "HTTP/x" give false. Without a CRLF
// yet, the answer is false.
bool otherHttpVersion(const boost::beast::flat_buffer& received) {
  const auto data = received.data();
  std::string_view bytes(static_cast<const char*>(data.data()), data.size());
  // Empty lines ahead of the request line are allowed (RFC 9112, 2.2).
  while (bytes.substr(0, 2) == "\r\n") bytes.remove_prefix(2);
  const std::size_t eol = bytes.find("\r\n");
  if (eol == std::string_view::npos) return false;
  const std::string_view line = bytes.substr(0, eol);
  const std::size_t sp = line.rfind(' ');
  if (sp == std::string_view::npos) return false;
  const std::string_view version = line.substr(sp + 1);
  return version.size() == 8 && version.substr(0, 5) == "HTTP/" && text::isDigit(version[5]) && version[6] == '.' &&
         text::isDigit(version[7]) && version[5] != '1';
}

// Only ever sets flags in `framing`, never clears them, so a closeAfter already set by the caller
// still yields "Connection: close".
bhttp::response_header<> answerHead(int status, const std::vector<std::pair<std::string, std::string>>& fields,
                                    const RequestInfo& info, bool last, std::size_t length, bool stopping,
                                    Framing& framing) {
  bhttp::response_header<> h = statusHead(status);
  bool haveDate = false;
  std::string clean;
  for (const auto& [name, value] : fields) {
    // Length and encoding are worked out below; a handler's copy could contradict the real
    // framing.
    if (!validFieldName(name) || text::equalFold(name, "Content-Length") || text::equalFold(name, "Transfer-Encoding"))
      continue;
    if (text::equalFold(name, "Connection")) {
      if (text::equalFold(value, "close")) framing.closeAfter = true;
      continue;
    }
    if (text::equalFold(name, "Date")) haveDate = true;
    clean.assign(value);
    // A line break in a value would end the field early and start another, so "a\r\nb" becomes
    // "a", two spaces, "b".
    std::replace_if(
        clean.begin(), clean.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    // insert, unlike set, keeps repeated names, so several Set-Cookie fields all survive.
    h.insert(name, clean);
  }
  if (!haveDate) h.insert("Date", httpDate());
  if (bodyAllowed(status)) {
    // `last` means the full body size is already known. Otherwise HTTP/1.1 gets chunks, and an
    // answer to HEAD gets neither header, as no body follows.
    if (last) {
      h.insert("Content-Length", std::to_string(length));
    } else if (info.http10 && !info.head) {
      framing.closeAfter = true;  // no chunked framing before HTTP/1.1: the close ends the body
    } else if (!info.head) {
      h.insert("Transfer-Encoding", "chunked");
      framing.chunked = true;
    }
  }
  if (!info.keepAlive || stopping) framing.closeAfter = true;
  if (framing.closeAfter) {
    h.insert("Connection", "close");
  } else if (info.http10) {
    // HTTP/1.0 closes by default, so persistence must be stated; in HTTP/1.1 it is implied.
    h.insert("Connection", "keep-alive");
  }
  return h;
}

// A self-contained answer that always announces a close. The body repeats the status line, so 404
// gives "404 Not Found" with a Content-Length of 13; the body must be set before its size is read.
bhttp::response<bhttp::string_body> refusal(int status) {
  bhttp::response<bhttp::string_body> res(statusHead(status));
  res.body() = std::to_string(status) + " " + reasonPhrase(status);
  res.insert("Content-Type", "text/plain; charset=utf-8");
  res.insert("Connection", "close");
  res.insert("Date", httpDate());
  res.insert("Content-Length", std::to_string(res.body().size()));
  return res;
}

}  // namespace markforge::http
