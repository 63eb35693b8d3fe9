// The decoded query string of one request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace markforge::http {

// Calls f(piece) for each piece of `s` split at every `sep`, empty ones
// included ("" gives one empty piece, "a&" two).
template <typename F>
void forEachPiece(std::string_view s, char sep, F&& f) {
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = s.find(sep, pos);
    if (at == std::string_view::npos) {
      f(s.substr(pos));
      return;
    }
    f(s.substr(pos, at - pos));
    pos = at + 1;
  }
}

// Split at "&"; empty pieces and pieces holding ";" are dropped; each piece
// splits at its first "=" into name and value, both form-decoded ("+" is a
// space, "%XX" a byte); a piece with a malformed "%" escape is dropped. A
// query of more than kMaxQueryPieces pieces holds no parameters at all.
class Query {
 public:
  static constexpr std::size_t kMaxQueryPieces = 10000;

  Query() = default;
  explicit Query(std::string_view rawQuery);

  // The first value given for `name`; empty when the name is absent.
  std::string_view get(std::string_view name) const;
  // Whether `name` was given at all, with or without a value.
  bool has(std::string_view name) const;
  // Number of parameters kept, repeats included.
  std::size_t size() const { return params_.size(); }

 private:
  // Offsets into decoded_: name is [begin, mid), value is [mid, end).
  struct Param {
    std::uint32_t begin, mid, end;
  };
  const Param* find(std::string_view name) const;

  std::string decoded_;
  std::vector<Param> params_;
};

}  // namespace markforge::http
