/*
 * Writes the service's small JSON bodies by hand. encodeJsonObject puts the members in key order
 * and passes keys and text values through appendJsonString, which does the escaping; WriteError
 * builds the error body on top of it and sends it through the ResponseWriter.
 */
#include "http/response.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "text/utf8.hpp"

namespace markforge::http {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  // Takes four bits at a time from the top, always giving four digits: 0x2028 becomes 2, 0, 2, 8,
  // and "<" (0x3C) becomes 003c.
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hexDigits[(code >> shift) & 0xF]);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain char may be signed, and bytes from 0x80 up would then be negative and miss the UTF-8
    // branch.
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c >= 0x80) {
      const text::Utf8Step step = text::nextUtf8(s.substr(i));
      if (!step.valid) {
        // Appends the six ASCII characters of the escape, not the encoded replacement character.
        out += "\\ufffd";
      } else if (step.codePoint == 0x2028 || step.codePoint == 0x2029) {
        appendUnicodeEscape(out, step.codePoint);  // they end lines in JavaScript
      } else {
        out.append(s, i, step.length);
      }
      i += step.length;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      // Escaped so a body can never be sniffed as HTML.
      case '<':
      case '>':
      case '&': appendUnicodeEscape(out, c); break;
      default:
        if (c < 0x20) {
          appendUnicodeEscape(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

std::string encodeJsonObject(std::initializer_list<JsonMember> members) {
  // Sorts pointers because the elements of an initializer_list are const and cannot be swapped.
  std::vector<const JsonMember*> sorted;
  sorted.reserve(members.size());
  for (const JsonMember& m : members) sorted.push_back(&m);
  std::sort(sorted.begin(), sorted.end(), [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
  std::string out;
  out.push_back('{');
  for (const JsonMember* m : sorted) {
    // Compares addresses, not keys, so only the first member goes without a comma; an empty list
    // skips the loop and gives "{}".
    if (m != sorted.front()) out.push_back(',');
    appendJsonString(out, m->key);
    out.push_back(':');
    if (m->isBool) {
      out += m->boolean ? "true" : "false";
    } else {
      appendJsonString(out, m->text);
    }
  }
  out += "}\n";
  return out;
}

void WriteError(ResponseWriter& w, int status, std::string_view msg) {
  const std::string body = encodeJsonObject({{"error", msg}, {"ok", false}});
  // Must precede writeHeader, since header fields may change only until the status is sent.
  w.header().set("Content-Type", std::string(jsonContentType));
  w.writeHeader(status);
  w.write(body);
}

}  // namespace markforge::http
