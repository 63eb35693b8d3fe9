// Rows of the symbology table with a test's own limit and failure message,
// for endpoints bound to stand-in generators.
#pragma once

#include <cstdint>
#include <string_view>

#include "barcode/symbology.hpp"

namespace markforge::http::testing {

// The row of `name` (which must exist) with the given limit and message.
inline barcode::Symbology routeRow(std::string_view name, std::int64_t maxTextBytes, std::string_view failureMessage) {
  barcode::Symbology row = *barcode::findSymbology(name);
  row.maxTextBytes = maxTextBytes;
  row.failureMessage = failureMessage;
  return row;
}

// A linear code's row: Code 128's, with or without full-ASCII mode.
inline barcode::Symbology linearRow(std::int64_t maxTextBytes, std::string_view failureMessage,
                                    bool fullASCII = false) {
  barcode::Symbology row = routeRow("code128", maxTextBytes, failureMessage);
  row.fullASCII = fullASCII;
  return row;
}

}  // namespace markforge::http::testing
