#include "http/query.hpp"

#include <algorithm>

namespace markforge::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form-decodes `in` onto the end of `out`; false (with `out` left partly
// extended) when a "%" is not followed by two hexadecimal digits.
bool appendFormDecoded(std::string& out, std::string_view in) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (in.size() - i < 3) return false;
      const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

}  // namespace

Query::Query(std::string_view raw) {
  // A request line is far below 4 GiB, so 32-bit offsets suffice; refuse
  // anything larger outright rather than wrap.
  if (raw.empty() || raw.size() >= UINT32_MAX) return;
  const auto pieces = static_cast<std::size_t>(std::count(raw.begin(), raw.end(), '&')) + 1;
  if (pieces > kMaxQueryPieces) return;
  decoded_.reserve(raw.size());
  params_.reserve(pieces);
  forEachPiece(raw, '&', [this](std::string_view piece) {
    if (piece.empty() || piece.find(';') != std::string_view::npos) return;
    const std::size_t eq = piece.find('=');
    const std::size_t begin = decoded_.size();
    std::size_t mid = 0;
    bool good = appendFormDecoded(decoded_, piece.substr(0, eq));
    if (good) {
      mid = decoded_.size();
      if (eq != std::string_view::npos) good = appendFormDecoded(decoded_, piece.substr(eq + 1));
    }
    if (!good) {
      decoded_.resize(begin);
      return;
    }
    params_.push_back(Param{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(mid),
                            static_cast<std::uint32_t>(decoded_.size())});
  });
}

const Query::Param* Query::find(std::string_view name) const {
  const std::string_view all = decoded_;
  for (const Param& p : params_) {
    if (all.substr(p.begin, p.mid - p.begin) == name) return &p;
  }
  return nullptr;
}

std::string_view Query::get(std::string_view name) const {
  const Param* p = find(name);
  if (p == nullptr) return {};
  return std::string_view(decoded_).substr(p->mid, p->end - p->mid);
}

bool Query::has(std::string_view name) const { return find(name) != nullptr; }

}  // namespace markforge::http
