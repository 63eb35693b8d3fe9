/*
 * Decodes in one left-to-right pass, so decoded bytes are never decoded again: "%2541" gives
 * "%41".
 */
#include "text/percent.hpp"

#include "text/ascii.hpp"

namespace markforge::text {

bool appendPercentDecoded(std::string& out, std::string_view in, PlusSign plus) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+' && plus == PlusSign::Space) {
      out.push_back(' ');
    } else if (c == '%') {
      // Counts the "%" itself: a trailing "%4" leaves 2 and fails before the reads below.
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

}  // namespace markforge::text
