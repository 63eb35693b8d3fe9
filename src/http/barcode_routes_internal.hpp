// The request readers behind the barcode endpoints, for their tests and fuzz
// targets. Each returns the first refusal it meets as an error (refusals.hpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "barcode/symbology.hpp"
#include "http/query.hpp"
#include "http/request.hpp"
#include "result.hpp"

namespace markforge::http {

// The options of one request, with the decoded query for the endpoint's own
// parameters.
struct ParsedOptions {
  barcode::GenerateOptions opt;
  Query query;
};

// Method GET, then text (1 to sym.maxTextBytes bytes), module, quiet and
// size, with the row's defaults.
Result<ParsedOptions> parseOptions(const Request& r, const barcode::Symbology& sym);
// parseOptions, no size, and height: the options of a linear code.
Result<ParsedOptions> parse1DOptions(const Request& r, const barcode::Symbology& sym);
// An optional sign and decimal digits within [min, max]; empty gives `def`.
Result<std::int64_t> parseIntParam(std::string_view s, std::string_view name, std::int64_t def, std::int64_t min,
                                   std::int64_t max);
// "", "0" or "1".
Result<bool> parseBoolParam(std::string_view s, std::string_view name);

// Everything a barcode endpoint reads from the request, its own checks
// included: the options for the generator, or the first refusal.
Result<barcode::GenerateOptions> readBarcodeRequest(const Request& r, const barcode::Symbology& sym);

}  // namespace markforge::http
