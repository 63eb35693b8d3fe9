// The twelve barcode endpoints: query options, their own checks, and the
// rendering itself, which waits for the generation gate (gen_queue.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "barcode/generator.hpp"
#include "http/gen_queue.hpp"
#include "http/handler.hpp"
#include "http/query.hpp"
#include "result.hpp"

namespace markforge::http {

// Text limits in bytes of the two-dimensional routes: the most each
// symbology can hold in its byte mode at its lowest error correction.
inline constexpr std::int64_t maxDataMatrixBytes = 3116;
inline constexpr std::int64_t maxQRBytes = 7089;
inline constexpr std::int64_t maxAztecBytes = 3748;
inline constexpr std::int64_t maxPDF417Bytes = 2610;

// A generator as the endpoints call it; the real ones are plain functions,
// tests stand in with closures.
using GenFn = std::function<Result<barcode::PngBytes>(const barcode::GenerateOptions&)>;

struct IntParam {
  std::int64_t value;
  bool ok;
};
struct BoolParam {
  bool value;
  bool ok;
};
// The options of one request, with the decoded query for the endpoint's own
// parameters.
struct ParsedOptions {
  barcode::GenerateOptions opt;
  Query query;
  bool ok;
};

// Each parser answers its first refusal through WriteError and returns with
// ok false; the caller then returns at once and writes nothing more.

// Method GET, then text (1..maxTextBytes bytes), module, quiet and size.
ParsedOptions parseOptions(ResponseWriter& w, const Request& r, std::int64_t maxTextBytes, std::int64_t moduleDef,
                           std::int64_t quietDef);
// parseOptions with the linear-code defaults, no size, and height.
ParsedOptions parse1DOptions(ResponseWriter& w, const Request& r, std::int64_t maxTextBytes);
// An optional sign and decimal digits within [min, max]; empty gives `def`.
IntParam parseIntParam(ResponseWriter& w, std::string_view s, std::string_view name, std::int64_t def,
                       std::int64_t min, std::int64_t max);
// "", "0" or "1".
BoolParam parseBoolParam(ResponseWriter& w, std::string_view s, std::string_view name);

void handleDataMatrix(ResponseWriter& w, const Request& r);
void handleQR(ResponseWriter& w, const Request& r);
void handleAztec(ResponseWriter& w, const Request& r);
void handlePDF417(ResponseWriter& w, const Request& r);

// The same four endpoints bound to another generator.
Handler dataMatrixHandler(GenFn gen);
Handler qrHandler(GenFn gen);
Handler aztecHandler(GenFn gen);
Handler pdf417Handler(GenFn gen);

// A linear-code endpoint bound to its generator, text limit, failure
// message and whether the fullascii parameter is allowed.
Handler handle1DFullASCII(GenFn gen, std::int64_t maxTextBytes, std::string errMsg, bool fullASCII);
Handler handle1D(GenFn gen, std::int64_t maxTextBytes, std::string errMsg);

// Defers to the generation gate (w.defer) the run of `gen` and the answer:
// the PNG, or a JSON error: ErrTooSmall and ErrTooLarge with their own text,
// anything else with `errMsg` and `errStatus`. A request that ends while it
// waits gets no answer at all.
void writePNG(ResponseWriter& w, const Request& r, const barcode::GenerateOptions& opt, const GenFn& gen,
              std::string_view errMsg, int errStatus);

}  // namespace markforge::http
