// The one-shot generate subcommand: renders one barcode from command-line
// flags with the same generators the HTTP service uses, and writes the PNG
// to a file or to standard output.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "barcode/generator.hpp"

namespace markforge::cli {

// One symbology the subcommand offers, with the defaults of its flags.
struct Symbology {
  std::string_view name;
  barcode::Generator gen;
  std::int64_t module;  // default of -module
  std::int64_t quiet;   // default of -quiet
  bool oneD;            // a linear code: -height and -label
  bool fullASCII;       // an extended mode: -fullascii
};

// The symbology table, sorted by name; fixed for the life of the process.
std::span<const Symbology> symbologies();

// The generate subcommand on the arguments after "generate"; returns the
// exit status: 0 success or help, 1 generation or output failure, 2 usage
// or validation fault.
int runGenerate(const std::vector<std::string>& args);

// Writes the two usage lines to standard error and returns 2.
int generateUsage();

}  // namespace markforge::cli
