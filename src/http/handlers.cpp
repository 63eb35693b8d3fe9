/*
 * Serves barcode requests along one path for two-dimensional codes and one for linear codes.
 * serve2D and the closure from handle1DFullASCII read the options with parseOptions or
 * parse1DOptions, apply their own checks and call writePNG, which defers the rendering. The
 * readers write the 400 or 405 answer themselves and report it by ok being false, so a caller must
 * then return without writing anything more.
 */
#include "http/handlers.hpp"

#include <utility>

#include "barcode/raster.hpp"
#include "http/response.hpp"
#include "text/decimal.hpp"

namespace markforge::http {

namespace {

constexpr std::string_view methodNotAllowed = "method not allowed";

std::string rangeMessage(std::string_view name, std::int64_t min, std::int64_t max) {
  std::string msg(name);
  msg += " must be an integer between ";
  msg += std::to_string(min);
  msg += " and ";
  msg += std::to_string(max);
  return msg;
}

// A generator failure of any kind, thrown ones included, as a value.
Result<barcode::PngBytes> runGenerator(const GenFn& gen, const barcode::GenerateOptions& opt) {
  // Without this a throwing generator would end the deferred job early, and Exchange would close
  // the connection instead of answering.
  try {
    return gen(opt);
  } catch (...) {
    return Error("generator threw");  // answered with the route's message like any failure
  }
}

enum class LevelRule { none, qr, pdf417 };

// What sets the four two-dimensional routes apart.
struct Route2D {
  std::int64_t maxTextBytes;
  std::int64_t moduleDef;
  std::int64_t quietDef;
  LevelRule level;
  std::string_view errMsg;
};

// The routes need static lifetime, since the handlers made by bind2D keep a reference to them.
// PDF417 starts from smaller defaults, module 3 and quiet 2, against 10 and 4 for the rest.
constexpr Route2D dataMatrixRoute{maxDataMatrixBytes, 10, 4, LevelRule::none, "text too long to encode as datamatrix"};
constexpr Route2D qrRoute{maxQRBytes, 10, 4, LevelRule::qr,
                          "text too long to encode as qr (try a lower error-correction level)"};
constexpr Route2D aztecRoute{maxAztecBytes, 10, 4, LevelRule::none, "text too long to encode as aztec"};
constexpr Route2D pdf417Route{maxPDF417Bytes, 3, 2, LevelRule::pdf417, "text is too long for pdf417"};

// Capital letters only; an empty level passes, so the generator may receive one.
bool validQRLevel(std::string_view level) {
  return level.empty() || level == "L" || level == "M" || level == "Q" || level == "H";
}

// The one-character test comes first so that level[0] exists, and it refuses forms such as 08 or
// +3 that a number parser might take.
bool validPDF417Level(std::string_view level) {
  return level.empty() || (level.size() == 1 && level[0] >= '0' && level[0] <= '8');
}

void serve2D(ResponseWriter& w, const Request& r, const Route2D& route, const GenFn& gen) {
  ParsedOptions p = parseOptions(w, r, route.maxTextBytes, route.moduleDef, route.quietDef);
  if (!p.ok) return;
  if (route.level == LevelRule::qr) {
    const std::string_view level = p.query.get("level");
    if (!validQRLevel(level)) {
      WriteError(w, 400, "level must be one of L, M, Q, H");
      return;
    }
    p.opt.Level = level;
  } else if (route.level == LevelRule::pdf417) {
    // Checked ahead of the level, so a request with both faults hears about the size. An accepted
    // size is at least 16; 0 stands for none given.
    if (p.opt.Size > 0) {
      WriteError(w, 400, "size is not supported for pdf417, use module");
      return;
    }
    const std::string_view level = p.query.get("level");
    if (!validPDF417Level(level)) {
      WriteError(w, 400, "level must be an integer between 0 and 8");
      return;
    }
    p.opt.Level = level;
  }
  writePNG(w, r, p.opt, gen, route.errMsg, 400);
}

Handler bind2D(const Route2D& route, GenFn gen) {
  // The generator is moved into the closure, the route only referenced; a route built on the
  // caller's stack would be gone when a request comes.
  return [&route, gen = std::move(gen)](ResponseWriter& w, const Request& r) { serve2D(w, r, route, gen); };
}

}  // namespace

// On a refusal the answer is already written and the value 0 carries no meaning; callers look at
// ok first.
IntParam parseIntParam(ResponseWriter& w, std::string_view s, std::string_view name, std::int64_t def,
                       std::int64_t min, std::int64_t max) {
  if (s.empty()) return {def, true};  // the default is the endpoint's, not range-checked
  const Result<std::int64_t> v = text::parseDecimal(s);
  // Malformed and out-of-range input get the same message: module=abc and module=33 are both told
  // that module must be an integer between 2 and 32.
  if (!v || *v < min || *v > max) {
    WriteError(w, 400, rangeMessage(name, min, max));
    return {0, false};
  }
  return {*v, true};
}

BoolParam parseBoolParam(ResponseWriter& w, std::string_view s, std::string_view name) {
  if (s.empty() || s == "0") return {false, true};
  if (s == "1") return {true, true};
  WriteError(w, 400, std::string(name) + " must be 0 or 1");
  return {false, false};
}

ParsedOptions parseOptions(ResponseWriter& w, const Request& r, std::int64_t maxTextBytes, std::int64_t moduleDef,
                           std::int64_t quietDef) {
  // ok starts false, so each early return below reports a refusal that has been answered; it turns
  // true only once the fields are filled.
  ParsedOptions p{{}, {}, false};
  if (r.method != "GET") {
    WriteError(w, 405, methodNotAllowed);
    return p;
  }
  p.query = Query(r.rawQuery);
  const std::string_view text = p.query.get("text");
  // The checks stop at the first fault, so one request gets one error answer: text=&module=99 is
  // told only about the text.
  if (text.empty()) {
    WriteError(w, 400, "text is required");
    return p;
  }
  if (static_cast<std::uint64_t>(text.size()) > static_cast<std::uint64_t>(maxTextBytes)) {
    WriteError(w, 400, "text must be at most " + std::to_string(maxTextBytes) + " bytes");
    return p;
  }
  const IntParam module = parseIntParam(w, p.query.get("module"), "module", moduleDef, 2, 32);
  if (!module.ok) return p;
  const IntParam quiet = parseIntParam(w, p.query.get("quiet"), "quiet", quietDef, 0, 16);
  if (!quiet.ok) return p;
  // The default 0 passes because defaults are not range-checked, and later checks read Size above
  // 0 as given.
  const IntParam size = parseIntParam(w, p.query.get("size"), "size", 0, 16, 2048);
  if (!size.ok) return p;
  p.opt.Text = text;
  p.opt.Module = module.value;
  p.opt.Quiet = quiet.value;
  p.opt.Size = size.value;
  p.ok = true;
  return p;
}

ParsedOptions parse1DOptions(ResponseWriter& w, const Request& r, std::int64_t maxTextBytes) {
  ParsedOptions p = parseOptions(w, r, maxTextBytes, 3, 10);
  if (!p.ok) return p;
  // parseOptions left ok true; it is taken back so that the two refusals below count as such.
  p.ok = false;
  if (p.opt.Size > 0) {
    WriteError(w, 400, "size is not supported for 1D barcodes, use module and height");
    return p;
  }
  const IntParam height = parseIntParam(w, p.query.get("height"), "height", 80, 20, 600);
  if (!height.ok) return p;
  p.opt.Height = height.value;
  p.ok = true;
  return p;
}

void handleDataMatrix(ResponseWriter& w, const Request& r) {
  serve2D(w, r, dataMatrixRoute, barcode::GenerateDataMatrixPNG);
}
void handleQR(ResponseWriter& w, const Request& r) { serve2D(w, r, qrRoute, barcode::GenerateQRPNG); }
void handleAztec(ResponseWriter& w, const Request& r) { serve2D(w, r, aztecRoute, barcode::GenerateAztecPNG); }
void handlePDF417(ResponseWriter& w, const Request& r) { serve2D(w, r, pdf417Route, barcode::GeneratePDF417PNG); }

Handler dataMatrixHandler(GenFn gen) { return bind2D(dataMatrixRoute, std::move(gen)); }
Handler qrHandler(GenFn gen) { return bind2D(qrRoute, std::move(gen)); }
Handler aztecHandler(GenFn gen) { return bind2D(aztecRoute, std::move(gen)); }
Handler pdf417Handler(GenFn gen) { return bind2D(pdf417Route, std::move(gen)); }

Handler handle1DFullASCII(GenFn gen, std::int64_t maxTextBytes, std::string errMsg, bool fullASCII) {
  return [gen = std::move(gen), maxTextBytes, errMsg = std::move(errMsg), fullASCII](ResponseWriter& w,
                                                                                     const Request& r) {
    ParsedOptions p = parse1DOptions(w, r, maxTextBytes);
    if (!p.ok) return;
    // The parameter's presence counts, not its value: without the mode, fullascii=0 is refused
    // too.
    if (!fullASCII && p.query.has("fullascii")) {
      WriteError(w, 400, "fullascii is only supported for code39 and code93");
      return;
    }
    const BoolParam full = parseBoolParam(w, p.query.get("fullascii"), "fullascii");
    if (!full.ok) return;
    const BoolParam label = parseBoolParam(w, p.query.get("label"), "label");
    if (!label.ok) return;
    p.opt.FullASCII = full.value;
    p.opt.Label = label.value;
    writePNG(w, r, p.opt, gen, errMsg, 400);
  };
}

Handler handle1D(GenFn gen, std::int64_t maxTextBytes, std::string errMsg) {
  return handle1DFullASCII(std::move(gen), maxTextBytes, std::move(errMsg), false);
}

void writePNG(ResponseWriter& w, const Request&, const barcode::GenerateOptions& opt, const GenFn& gen,
              std::string_view errMsg, int errStatus) {
  // The job can outlast this call, so options, generator and message are copied into it; w is a
  // reference and must still exist when the job runs.
  w.defer({[&w, opt, gen, errMsg = std::string(errMsg), errStatus] {
             const Result<barcode::PngBytes> png = runGenerator(gen, opt);
             if (!png.ok()) {
               const Error& err = png.error();
               if (err.is(barcode::ErrTooSmall)) {
                 WriteError(w, 400, barcode::ErrTooSmall.message());
               } else if (err.is(barcode::ErrTooLarge)) {
                 WriteError(w, 400, barcode::ErrTooLarge.message());
               } else {
                 WriteError(w, errStatus, errMsg);  // never the generator's own words
               }
               return;
             }
             // The fields go in before the body: Exchange copies them at the first write, which
             // also sets status 200.
             w.header().set("Content-Type", "image/png");
             w.header().set("Cache-Control", "no-store");
             const barcode::PngBytes& bytes = png.value();
             w.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
           },
           nullptr});
}

}  // namespace markforge::http
