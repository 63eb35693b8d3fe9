#include "http/response.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace markforge::http {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte
// there does not begin one (stray continuation, overlong form, surrogate,
// code point above U+10FFFF, or a sequence cut short).
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  std::size_t len;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 < 0x80) return 1;
  if (b0 < 0xC2) return 0;  // continuation byte, or overlong two-byte lead
  if (b0 < 0xE0) {
    len = 2;
  } else if (b0 < 0xF0) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates U+D800..U+DFFF
  } else if (b0 < 0xF5) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return len;
}

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hexDigits[(code >> shift) & 0xF]);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c >= 0x80) {
      const std::size_t len = utf8SequenceLength(s, i);
      if (len == 0) {
        out += "\\ufffd";
        ++i;
      } else if (len == 3 && c == 0xE2 && static_cast<std::uint8_t>(s[i + 1]) == 0x80 &&
                 (static_cast<std::uint8_t>(s[i + 2]) & 0xFE) == 0xA8) {
        // U+2028 and U+2029 end lines in JavaScript.
        appendUnicodeEscape(out, 0x2028u + (static_cast<std::uint8_t>(s[i + 2]) - 0xA8u));
        i += 3;
      } else {
        out.append(s, i, len);
        i += len;
      }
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
  std::vector<const JsonMember*> sorted;
  sorted.reserve(members.size());
  for (const JsonMember& m : members) sorted.push_back(&m);
  std::sort(sorted.begin(), sorted.end(), [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
  std::string out;
  out.push_back('{');
  for (const JsonMember* m : sorted) {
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
  w.header().set("Content-Type", std::string(jsonContentType));
  w.writeHeader(status);
  w.write(body);
}

}  // namespace markforge::http
