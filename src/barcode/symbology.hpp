// The twelve symbologies, one row each: everything the command line, the
// service's routes, the fuzz targets, the benchmarks and the documentation
// tests need to know about a symbology lives in its row and nowhere else.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "barcode/generator.hpp"
#include "result.hpp"

namespace markforge::barcode {

// How a symbology is rendered and which size options it takes.
enum class Kind {
  square,  // QR Code, Data Matrix, Aztec: Module or an exact Size
  pdf417,  // stacked rows: Module in both directions, no Size
  linear,  // bars: Module across, Height down, an optional label line
};

// How a symbology's level arrives as text.
enum class LevelRule {
  none,         // no level
  qrLetters,    // "L", "M", "Q" or "H"; empty is M
  pdf417Digit,  // one digit "0" to "8"; empty is 2
};

struct Symbology {
  std::string_view name;  // the command-line name and, after a "/", the route's path
  Kind kind;
  Generator gen;
  std::int64_t module;        // default pixels per module
  std::int64_t quiet;         // default quiet zone in modules
  std::int64_t height;        // default bar height in pixels (linear codes; 0 otherwise)
  std::int64_t maxTextBytes;  // the route's text limit
  // The route's answer to any generation failure but the two rendering
  // errors: never the encoder's own words.
  std::string_view failureMessage;
  LevelRule level;
  bool fullASCII;  // full-ASCII mode offered (flag and query parameter)
};

// Every symbology, in the order of the service's routes.
std::span<const Symbology> symbologies();

// The row named exactly `name`, or nullptr.
const Symbology* findSymbology(std::string_view name);

// The level a text gives under `rule`: empty gives the default; an unknown
// text fails with "invalid level: <text>". Under LevelRule::none only the
// empty text is a level.
Result<Level> parseLevel(LevelRule rule, std::string_view text);

}  // namespace markforge::barcode
