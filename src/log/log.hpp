// The process-wide log: one line per event on standard error, written whole,
// as "YYYY/MM/DD hh:mm:ss message" in local time.
#pragma once

#include <string>
#include <string_view>

namespace markforge::log {

// Writes one line. Safe from any thread; lines never interleave.
void print(std::string_view message);

// Writes one line and ends the process at once with status 1; no clean-up runs.
[[noreturn]] void fatal(std::string_view message);

// The line as it is written, line feed included, stamped with the current local time.
std::string formatLine(std::string_view message);

}  // namespace markforge::log
