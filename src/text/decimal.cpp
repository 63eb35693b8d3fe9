#include "text/decimal.hpp"

#include <charconv>
#include <system_error>

namespace markforge::text {

Result<std::int64_t> parseDecimal(std::string_view s) {
  // std::from_chars takes a "-" but not a "+": drop the "+", and with it the
  // chance of a second sign.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return ErrNotDecimal;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range && end == s.data() + s.size()) return ErrDecimalRange;
  if (ec != std::errc() || end != s.data() + s.size()) return ErrNotDecimal;
  return value;
}

}  // namespace markforge::text
