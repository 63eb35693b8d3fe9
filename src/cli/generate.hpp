// The one-shot generate subcommand: renders one barcode from command-line
// flags with the same generators the HTTP service uses, and writes the PNG
// to a file or to standard output.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "barcode/symbology.hpp"
#include "cli/flags.hpp"

namespace markforge::cli {

// Where the flags of one symbology land: the options record (fields the
// symbology has no flag for keep their empty values), the output path, and
// the level as typed (parsed once the flags are checked).
struct GenerateFlags {
  barcode::GenerateOptions opt;
  std::string output;
  std::string level;
};

// Defines on `fs` the flags `sym` offers, with its defaults, bound to `into`.
void defineGenerateFlags(FlagSet& fs, const barcode::Symbology& sym, GenerateFlags& into);

// The generate subcommand on the arguments after "generate" (views of the
// process's arguments: nothing is copied); returns the exit status: 0
// success or help, 1 generation or output failure, 2 usage or validation
// fault.
int runGenerate(std::span<const std::string_view> args);

// Writes the two usage lines to standard error and returns 2.
int generateUsage();

}  // namespace markforge::cli
