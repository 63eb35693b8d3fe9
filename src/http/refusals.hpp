// Every refusal the service answers with, as error values, and the one place
// that turns a refusal into its JSON answer. Request readers return
// Result<T>; the endpoint hands an error to answerRefusal and returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.hpp"
#include "result.hpp"

namespace markforge::http {

// The one refusal with status 405 and the one with 403; every other is 400.
inline constexpr SentinelError ErrMethodNotAllowed{"method not allowed"};
inline constexpr SentinelError ErrBadToken{"invalid or missing token"};

inline constexpr SentinelError ErrTextRequired{"text is required"};
inline constexpr SentinelError ErrSizeOnPDF417{"size is not supported for pdf417, use module"};
inline constexpr SentinelError ErrSizeOn1D{"size is not supported for 1D barcodes, use module and height"};
inline constexpr SentinelError ErrQRLevel{"level must be one of L, M, Q, H"};
inline constexpr SentinelError ErrPDF417Level{"level must be an integer between 0 and 8"};

// The refusals with a name or a number in them, from their formats below.
Error textTooLong(std::int64_t maxTextBytes);
Error notIntegerBetween(std::string_view name, std::int64_t min, std::int64_t max);
Error notZeroOrOne(std::string_view name);
// A fullascii parameter on a symbology without full-ASCII mode; the message
// names the symbologies that have it.
const Error& fullASCIINotSupported();

// The formats, %s standing for a name and %d for a number.
inline constexpr std::string_view kTextTooLongFormat = "text must be at most %d bytes";
inline constexpr std::string_view kNotIntegerBetweenFormat = "%s must be an integer between %d and %d";
inline constexpr std::string_view kNotZeroOrOneFormat = "%s must be 0 or 1";

// Every refusal message above, the formats as formats: what the API
// reference must hold.
std::vector<std::string> refusalMessages();

// The JSON error answer for a refusal: its message, with status 405 for
// ErrMethodNotAllowed, 403 for ErrBadToken and 400 otherwise.
void answerRefusal(ResponseWriter& w, const Error& refusal);

}  // namespace markforge::http
