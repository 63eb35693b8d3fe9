// Percent-decoding (RFC 3986, 2.1) of request paths and query strings.
#pragma once

#include <string>
#include <string_view>

namespace markforge::text {

enum class PlusSign {
  Kept,   // a path: "+" is itself
  Space,  // a form-encoded query (application/x-www-form-urlencoded): "+" is a space
};

// Appends `in` decoded to `out`: "%" and two hexadecimal digits of either
// case become that byte. Returns false, with `out` left partly extended, when
// a "%" is not followed by two hexadecimal digits.
bool appendPercentDecoded(std::string& out, std::string_view in, PlusSign plus);

}  // namespace markforge::text
