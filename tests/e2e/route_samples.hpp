// Test helper: one request target per barcode route of the service, each
// answered 200 with a PNG, for tests that take every route through
// something (a tracer, a proxy).
#pragma once

#include <string>
#include <vector>

namespace markforge::testing {

// The twelve barcode routes, in the service's order, each with a text it
// accepts and a few of its options.
const std::vector<std::string>& barcodeRouteSamples();

}  // namespace markforge::testing
