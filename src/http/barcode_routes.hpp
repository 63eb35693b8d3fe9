// The barcode endpoints, one per row of the symbology table: query options,
// the row's own checks, and the rendering itself, which waits for the
// generation gate (gen_queue.hpp).
#pragma once

#include <string_view>

#include "barcode/symbology.hpp"
#include "http/request.hpp"

namespace markforge::http {

// The endpoint of `sym`, rendering with `gen` (the row's own generator in
// the service; a stand-in in tests).
Handler handleBarcode(const barcode::Symbology& sym, barcode::AnyGenerator gen);

// Defers to the generation gate (w.defer) the run of `gen` and the answer:
// the PNG, or a JSON error: ErrTooSmall and ErrTooLarge with their own text,
// anything else with `errMsg` and `errStatus`. A request that ends while it
// waits gets no answer at all.
void writePNG(ResponseWriter& w, const Request& r, const barcode::GenerateOptions& opt,
              const barcode::AnyGenerator& gen, std::string_view errMsg, int errStatus);

}  // namespace markforge::http
