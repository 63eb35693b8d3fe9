// The service's one request handler: the request log around a router with
// the control endpoints and the twelve barcode routes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "http/request.hpp"

namespace markforge::http {

// The version text of the system ("v" and the project version, set by the build).
inline constexpr std::string_view Version = MARKFORGE_VERSION;

// The handler the server runs for every request. `shutdown` (may be empty)
// is called after an accepted POST /exit has been answered and flushed;
// `exitToken` is the token that request must carry and must not be empty.
Handler New(std::function<void()> shutdown, std::string exitToken);

}  // namespace markforge::http
