// JSON answers: the error body every refusal goes out as, and the one small
// JSON writer behind it and behind the health and exit answers.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "http/request.hpp"

namespace markforge::http {

inline constexpr std::string_view jsonContentType = "application/json; charset=utf-8";

// One member of a JSON object: a string or a boolean value. The constructors
// keep a string literal from turning into a boolean.
struct JsonMember {
  JsonMember(std::string_view k, std::string_view v) : key(k), text(v) {}
  JsonMember(std::string_view k, const char* v) : key(k), text(v) {}
  JsonMember(std::string_view k, bool v) : key(k), isBool(true), boolean(v) {}

  std::string_view key;
  std::string_view text;
  bool isBool = false;
  bool boolean = false;
};

// Appends `s` as a JSON string literal: quoted, with the service's escaping
// (HTML-sensitive characters, U+2028/U+2029 and control bytes escaped, each
// byte outside valid UTF-8 replaced by \ufffd).
void appendJsonString(std::string& out, std::string_view s);

// A compact JSON object with its members in ascending byte order of their
// keys, followed by one line feed.
std::string encodeJsonObject(std::initializer_list<JsonMember> members);

// Sets the JSON content type, sends `status` and writes the compact body
// {"error":msg,"ok":false} plus a line feed in one write.
void WriteError(ResponseWriter& w, int status, std::string_view msg);

}  // namespace markforge::http
