// Signed decimal integers as people type them: an optional single "+" or
// "-", then one or more ASCII digits, nothing else (no blank, underscore,
// base prefix, point or exponent); leading zeros allowed.
#pragma once

#include <cstdint>
#include <string_view>

#include "result.hpp"

namespace markforge::text {

// The two ways a decimal text fails, recognised by identity (Error::is).
inline constexpr SentinelError ErrNotDecimal{"not a decimal integer"};
inline constexpr SentinelError ErrDecimalRange{"value out of range"};

// The value within signed 64 bits; ErrNotDecimal for a wrong syntax,
// ErrDecimalRange for well-formed digits whose value does not fit.
Result<std::int64_t> parseDecimal(std::string_view s);

}  // namespace markforge::text
