// For tests and benchmarks: where the log's lines go instead of standard
// error. Internal; the service itself never redirects its log.
#pragma once

#include <functional>
#include <string_view>

namespace markforge::log {

// Sends whole lines (line feed included) to `sink` instead of standard
// error; an empty function restores standard error.
void setSinkForTesting(std::function<void(std::string_view)> sink);

}  // namespace markforge::log
