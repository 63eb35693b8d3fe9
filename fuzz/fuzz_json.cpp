// Fuzz target: the JSON writer behind every JSON body of the service.
//
// Input: a selector byte, then bytes split at the first NUL into a key and a
// message. The message goes out as an error body through WriteError, and key
// and message together as a two-member object through encodeJsonObject.
// Properties:
//  - the body is one compact JSON object followed by exactly one line feed,
//    and a strict parser (RFC 8259) reads it;
//  - the members come in ascending byte order of their keys;
//  - every string reads back as its input, with each byte that is not part
//    of valid UTF-8 replaced by U+FFFD;
//  - the output is valid UTF-8 and holds no control byte, no "<", ">" or "&"
//    and no raw U+2028 or U+2029.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "http/response.hpp"

namespace {

using namespace markforge;

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// What a string must read back as: invalid bytes become U+FFFD, one each.
std::string expectedText(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = fuzz::utf8Length(s, i);
    if (n == 0) {
      appendUtf8(out, 0xFFFD);
      ++i;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  return out;
}

// A strict reader of the compact objects the service writes: an object of
// string or boolean members, no whitespace anywhere.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  struct Member {
    std::string key;
    std::optional<std::string> text;  // set for a string value
    bool boolean = false;
  };

  std::optional<std::vector<Member>> object() {
    std::vector<Member> members;
    if (!take('{')) return std::nullopt;
    if (take('}')) return members;
    do {
      Member m;
      auto key = string();
      if (!key || !take(':')) return std::nullopt;
      m.key = std::move(*key);
      if (peek() == '"') {
        m.text = string();
        if (!m.text) return std::nullopt;
      } else if (literal("true")) {
        m.boolean = true;
      } else if (!literal("false")) {
        return std::nullopt;
      }
      members.push_back(std::move(m));
    } while (take(','));
    if (!take('}')) return std::nullopt;
    return members;
  }

  bool atEnd() const { return pos_ == s_.size(); }

 private:
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool take(char c) {
    if (peek() != c || atEnd()) return false;
    ++pos_;
    return true;
  }
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  std::optional<std::uint32_t> hex4() {
    if (s_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return std::nullopt;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
  }
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    for (;;) {
      if (atEnd()) return std::nullopt;
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) return std::nullopt;  // JSON forbids raw control characters
      if (c != '\\') {
        const std::size_t n = fuzz::utf8Length(s_, pos_);
        if (n == 0) return std::nullopt;
        out.append(s_, pos_, n);
        pos_ += n;
        continue;
      }
      ++pos_;
      if (atEnd()) return std::nullopt;
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::nullopt;
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!literal("\\u")) return std::nullopt;
            const auto lo = hex4();
            if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::nullopt;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*lo - 0xDC00);
          } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
            return std::nullopt;
          }
          appendUtf8(out, *cp);
          break;
        }
        default: return std::nullopt;
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// The form every JSON body keeps, whatever went into it.
void checkBody(const std::string& body) {
  FUZZ_CHECK(body.size() >= 3 && body.back() == '\n');
  const std::string_view json(body.data(), body.size() - 1);
  FUZZ_CHECK(json.find('\n') == std::string_view::npos);
  for (std::size_t i = 0; i < json.size();) {
    const std::size_t n = fuzz::utf8Length(json, i);
    FUZZ_CHECK_MSG(n != 0, body);
    const auto c = static_cast<unsigned char>(json[i]);
    FUZZ_CHECK(c >= 0x20 && c != '<' && c != '>' && c != '&');
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    FUZZ_CHECK(!(n == 3 && c == 0xE2 && static_cast<unsigned char>(json[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(json[i + 2]) & 0xFE) == 0xA8));
    i += n;
  }
}

std::vector<Reader::Member> parse(const std::string& body) {
  checkBody(body);
  Reader reader(std::string_view(body.data(), body.size() - 1));
  auto members = reader.object();
  FUZZ_CHECK_MSG(members.has_value() && reader.atEnd(), body);
  return std::move(*members);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes in(data, size);
  const std::uint8_t selector = in.next();
  const std::string_view rest = in.rest();
  const std::size_t nul = rest.find('\0');
  const std::string_view key = nul == std::string_view::npos ? std::string_view() : rest.substr(0, nul);
  const std::string_view msg = nul == std::string_view::npos ? rest : rest.substr(nul + 1);

  // The error body of WriteError.
  fuzz::RecordingWriter w;
  const int status = 400 + selector % 6;
  http::WriteError(w, status, msg);
  FUZZ_CHECK(w.status == status && w.writes == 1);
  FUZZ_CHECK(w.headerValue("Content-Type") == "application/json; charset=utf-8");
  const auto error = parse(w.body);
  FUZZ_CHECK(error.size() == 2);
  FUZZ_CHECK(error[0].key == "error" && error[0].text && *error[0].text == expectedText(msg));
  FUZZ_CHECK(error[1].key == "ok" && !error[1].text && !error[1].boolean);
  // Compact: the body is exactly the members and the punctuation.
  std::string compact = "{\"error\":";
  http::appendJsonString(compact, msg);
  compact += ",\"ok\":false}\n";
  FUZZ_CHECK(w.body == compact);

  // Two members under fuzzed keys, written in ascending byte order of the keys.
  const bool flag = (selector & 0x80) != 0;
  const std::string body = http::encodeJsonObject({{key, msg}, {std::string_view(msg).substr(0, selector % 8), flag}});
  const auto members = parse(body);
  FUZZ_CHECK(members.size() == 2);
  const std::string_view boolKey = msg.substr(0, selector % 8);
  const bool textFirst = members[0].text.has_value();
  const auto& textMember = textFirst ? members[0] : members[1];
  const auto& boolMember = textFirst ? members[1] : members[0];
  FUZZ_CHECK(textMember.text && !boolMember.text);
  FUZZ_CHECK(key == boolKey || textFirst == (key < boolKey));
  FUZZ_CHECK(textMember.key == expectedText(key) && *textMember.text == expectedText(msg));
  FUZZ_CHECK(boolMember.key == expectedText(boolKey) && boolMember.boolean == flag);
  return 0;
}
