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
inline const Error ErrMethodNotAllowed{"method not allowed"};
inline const Error ErrBadToken{"invalid or missing token"};

inline const Error ErrTextRequired{"text is required"};
inline const Error ErrSizeOnPDF417{"size is not supported for pdf417, use module"};
inline const Error ErrSizeOn1D{"size is not supported for 1D barcodes, use module and height"};
inline const Error ErrQRLevel{"level must be one of L, M, Q, H"};
inline const Error ErrPDF417Level{"level must be an integer between 0 and 8"};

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
