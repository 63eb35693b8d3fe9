/*
 * Turns a request into generator options under the rules of one symbology row, then leaves the
 * rendering to deferred work. The readers return refusals as error values: readBarcodeRequest
 * calls parseOptions, directly or through parse1DOptions, then applies the level and, for linear
 * codes, the flags. handleBarcode answers a refusal on the spot and calls writePNG only with
 * options that passed the checks. The deferred job writes the image or an error.
 */
#include "http/barcode_routes.hpp"

#include <utility>

#include "barcode/raster.hpp"
#include "http/barcode_routes_internal.hpp"
#include "http/refusals.hpp"
#include "http/response.hpp"
#include "text/decimal.hpp"

namespace markforge::http {

namespace {

using barcode::GenerateOptions;
using barcode::Kind;
using barcode::LevelRule;
using barcode::Symbology;

// A generator failure of any kind, thrown ones included, as a value.
Result<barcode::PngBytes> runGenerator(const barcode::AnyGenerator& gen, const GenerateOptions& opt) {
  // A throw that left the deferred job would reach Exchange::runDeferred, which closes the
  // connection; caught here, it still becomes an error reply.
  try {
    return gen(opt);
  } catch (...) {
    return Error("generator threw");  // answered with the route's message like any failure
  }
}

// The level parameter under the row's rule; a symbology without levels
// ignores it.
Result<barcode::Level> readLevel(const Query& query, LevelRule rule) {
  if (rule == LevelRule::none) return barcode::Level{};
  const Result<barcode::Level> level = parseLevel(rule, query.get("level"));
  // The parser's own error is dropped for a fixed refusal. Whatever rule is neither none nor
  // qrLetters gets the PDF417 one, so a further rule needs its own case here.
  if (!level) return rule == LevelRule::qrLetters ? ErrQRLevel : ErrPDF417Level;
  return level;
}

// fullascii (where the row has no full-ASCII mode, its mere presence is
// refused) and label.
Result<GenerateOptions> readLinearFlags(const Query& query, const Symbology& sym, GenerateOptions opt) {
  if (!sym.fullASCII && query.has("fullascii")) return fullASCIINotSupported();
  const Result<bool> full = parseBoolParam(query.get("fullascii"), "fullascii");
  if (!full) return full.error();
  const Result<bool> label = parseBoolParam(query.get("label"), "label");
  if (!label) return label.error();
  opt.FullASCII = *full;
  opt.Label = *label;
  return opt;
}

}  // namespace

// Explicit values must lie in the range, the default need not. Size has the default 0 and the
// range 16 to 2048, so 0 in the options means that none was given, while size=0 in the query is
// refused.
Result<std::int64_t> parseIntParam(std::string_view s, std::string_view name, std::int64_t def, std::int64_t min,
                                   std::int64_t max) {
  if (s.empty()) return def;  // the default is the endpoint's, not range-checked
  const Result<std::int64_t> v = text::parseDecimal(s);
  if (!v || *v < min || *v > max) return notIntegerBetween(name, min, max);
  return *v;
}

Result<bool> parseBoolParam(std::string_view s, std::string_view name) {
  if (s.empty() || s == "0") return false;
  if (s == "1") return true;
  return notZeroOrOne(name);
}

Result<ParsedOptions> parseOptions(const Request& r, const Symbology& sym) {
  if (r.method != "GET") return ErrMethodNotAllowed;
  ParsedOptions p{barcode::GenerateOptions(), Query(r.rawQuery)};
  const std::string_view text = p.query.get("text");
  if (text.empty()) return ErrTextRequired;
  // The limit counts bytes of the decoded text, not characters: ten two-byte UTF-8 letters use up
  // 20 of it.
  if (static_cast<std::uint64_t>(text.size()) > static_cast<std::uint64_t>(sym.maxTextBytes)) {
    return textTooLong(sym.maxTextBytes);
  }
  const Result<std::int64_t> module = parseIntParam(p.query.get("module"), "module", sym.module, 2, 32);
  if (!module) return module.error();
  const Result<std::int64_t> quiet = parseIntParam(p.query.get("quiet"), "quiet", sym.quiet, 0, 16);
  if (!quiet) return quiet.error();
  const Result<std::int64_t> size = parseIntParam(p.query.get("size"), "size", 0, 16, 2048);
  if (!size) return size.error();
  p.opt.Text = text;
  p.opt.Module = *module;
  p.opt.Quiet = *quiet;
  p.opt.Size = *size;
  return p;
}

Result<ParsedOptions> parse1DOptions(const Request& r, const Symbology& sym) {
  Result<ParsedOptions> p = parseOptions(r, sym);
  if (!p) return p;
  // An accepted size is at least 16, so above 0 means it was given. The range check has already
  // run: size=5 is refused for its range, size=100 here.
  if (p->opt.Size > 0) return ErrSizeOn1D;
  const Result<std::int64_t> height = parseIntParam(p->query.get("height"), "height", sym.height, 20, 600);
  if (!height) return height.error();
  p->opt.Height = *height;
  return p;
}

Result<GenerateOptions> readBarcodeRequest(const Request& r, const Symbology& sym) {
  Result<ParsedOptions> p = sym.kind == Kind::linear ? parse1DOptions(r, sym) : parseOptions(r, sym);
  if (!p) return p.error();
  // Size is an edge of a square image: a stacked code has none.
  if (sym.kind == Kind::pdf417 && p->opt.Size > 0) return ErrSizeOnPDF417;
  const Result<barcode::Level> level = readLevel(p->query, sym.level);
  if (!level) return level.error();
  p->opt.Level = *level;
  // The level is already in the options when they are moved out. Only opt is moved from, so the
  // query is still whole for the flags.
  if (sym.kind == Kind::linear) return readLinearFlags(p->query, sym, std::move(p->opt));
  return std::move(p->opt);
}

Handler handleBarcode(const Symbology& sym, barcode::AnyGenerator gen) {
  return [sym, gen = std::move(gen)](ResponseWriter& w, const Request& r) {
    const Result<GenerateOptions> opt = readBarcodeRequest(r, sym);
    if (!opt) {
      answerRefusal(w, opt.error());
      return;
    }
    writePNG(w, r, *opt, gen, sym.failureMessage, 400);
  };
}

void writePNG(ResponseWriter& w, const Request&, const GenerateOptions& opt, const barcode::AnyGenerator& gen,
              std::string_view errMsg, int errStatus) {
  // The job may run after the handler has returned, so it copies the options, the generator and
  // the message text; w is held by reference and has to outlive the job.
  w.defer({[&w, opt, gen, errMsg = std::string(errMsg), errStatus] {
             const Result<barcode::PngBytes> png = runGenerator(gen, opt);
             if (!png.ok()) {
               const Error& err = png.error();
               if (err.is(barcode::ErrTooSmall)) {
                 answerRefusal(w, barcode::ErrTooSmall);
               } else if (err.is(barcode::ErrTooLarge)) {
                 answerRefusal(w, barcode::ErrTooLarge);
               } else {
                 WriteError(w, errStatus, errMsg);  // never the generator's own words
               }
               return;
             }
             // Exchange copies the header fields at the first write, so fields set after it would
             // be lost.
             w.header().set("Content-Type", "image/png");
             w.header().set("Cache-Control", "no-store");
             const barcode::PngBytes& bytes = png.value();
             w.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
           },
           nullptr});
}

}  // namespace markforge::http
