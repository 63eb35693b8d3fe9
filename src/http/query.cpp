/*
 * Decodes a raw query string once into a single buffer and records each parameter as offsets into
 * it. Lookups scan the parameters in order of arrival, so the first of several equal names wins.
 * The views that get() returns point into the Query's buffer and must not outlive it.
 */
#include "http/query.hpp"

#include <algorithm>

#include "text/percent.hpp"

namespace markforge::http {

Query::Query(std::string_view raw) {
  // A request line is far below 4 GiB, so 32-bit offsets suffice; refuse
  // anything larger outright rather than wrap.
  if (raw.empty() || raw.size() >= UINT32_MAX) return;
  // Two separators make three pieces; counting first refuses an overlong query before anything is
  // reserved or decoded.
  const auto pieces = static_cast<std::size_t>(std::count(raw.begin(), raw.end(), '&')) + 1;
  if (pieces > kMaxQueryPieces) return;
  decoded_.reserve(raw.size());
  params_.reserve(pieces);
  forEachPiece(raw, '&', [this](std::string_view piece) {
    if (piece.empty() || piece.find(';') != std::string_view::npos) return;
    const std::size_t eq = piece.find('=');
    const std::size_t begin = decoded_.size();
    std::size_t mid = 0;
    // Without "=", eq is npos and substr takes the whole piece as the name; the value then stays
    // empty.
    bool good = text::appendPercentDecoded(decoded_, piece.substr(0, eq), text::PlusSign::Space);
    if (good) {
      mid = decoded_.size();
      if (eq != std::string_view::npos) {
        good = text::appendPercentDecoded(decoded_, piece.substr(eq + 1), text::PlusSign::Space);
      }
    }
    if (!good) {
      // Removes what this piece has added so far: for "a=%zz" the name "a" is already in the
      // buffer when the value fails.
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
