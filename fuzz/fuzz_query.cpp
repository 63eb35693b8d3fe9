// Fuzz target: the query decoder and the option parsers of the barcode
// endpoints (one per row of the symbology table), driven through the endpoints themselves with a stand-in
// generator (no encoding, so every input runs fast).
//
// Input: route byte, method byte, generator-outcome byte, then the raw query.
// Properties:
//  - Query agrees with a plain model of the decoding rules (split at "&",
//    pieces with ";" or a bad "%" escape dropped, first value counts, more
//    than 10000 pieces hold nothing);
//  - a refusal is one JSON error with a documented message and status, and
//    the generator never runs;
//  - when the generator runs, every option it gets is within its bounds and
//    the text is the decoded first "text" value;
//  - the generator's outcome is answered as writePNG promises.
#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "barcode/raster.hpp"
#include "barcode/symbology.hpp"
#include "fuzz_support.hpp"
#include "http/barcode_routes.hpp"
#include "http/gen_queue_probe.hpp"
#include "http/query.hpp"

namespace {

using namespace markforge;
using markforge::fuzz::plainErrorBody;

// ------------------------------------------------------------ query model

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> formDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      if (s.size() - i < 3) return std::nullopt;
      const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

using Params = std::vector<std::pair<std::string, std::string>>;

Params modelQuery(std::string_view raw) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= raw.size(); ++i) {
    if (i == raw.size() || raw[i] == '&') {
      pieces.push_back(raw.substr(start, i - start));
      start = i + 1;
    }
  }
  Params params;
  if (pieces.size() > 10000) return params;
  for (const std::string_view piece : pieces) {
    if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
    const std::size_t eq = piece.find('=');
    auto name = formDecode(piece.substr(0, eq));
    auto value = eq == std::string_view::npos ? std::optional<std::string>("") : formDecode(piece.substr(eq + 1));
    if (!name || !value) continue;
    params.emplace_back(std::move(*name), std::move(*value));
  }
  return params;
}

const std::string* firstValue(const Params& params, std::string_view name) {
  for (const auto& [n, v] : params) {
    if (n == name) return &v;
  }
  return nullptr;
}

// ------------------------------------------------------------ routes

using barcode::Kind;
using barcode::LevelRule;
using Route = barcode::Symbology;

// The refusals a route may answer with before its generator runs.
std::vector<std::string> refusals(const Route& route) {
  std::vector<std::string> m = {
      "text is required",
      "text must be at most " + std::to_string(route.maxTextBytes) + " bytes",
      "module must be an integer between 2 and 32",
      "quiet must be an integer between 0 and 16",
      "size must be an integer between 16 and 2048",
  };
  if (route.level == LevelRule::qrLetters) m.emplace_back("level must be one of L, M, Q, H");
  if (route.level == LevelRule::pdf417Digit) m.emplace_back("level must be an integer between 0 and 8");
  switch (route.kind) {
    case Kind::pdf417: m.emplace_back("size is not supported for pdf417, use module"); break;
    case Kind::linear:
      m.emplace_back("size is not supported for 1D barcodes, use module and height");
      m.emplace_back("height must be an integer between 20 and 600");
      m.emplace_back("fullascii is only supported for code39 and code93");
      m.emplace_back("fullascii must be 0 or 1");
      m.emplace_back("label must be 0 or 1");
      break;
    default: break;
  }
  return m;
}

// An optional sign and decimal digits within 64 bits, or nothing.
std::optional<std::int64_t> decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  __int128 v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > (static_cast<__int128>(1) << 63)) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// The value an integer parameter must have reached the generator with.
std::int64_t expectedInt(const Params& params, std::string_view name, std::int64_t def) {
  const std::string* s = firstValue(params, name);
  if (s == nullptr || s->empty()) return def;
  const auto v = decimal(*s);
  FUZZ_CHECK_MSG(v.has_value(), *s);
  return *v;
}

enum class Outcome { Png, TooSmall, TooLarge, WrappedTooLarge, Other, Throws };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Bytes in(data, size);
  const auto table = barcode::symbologies();
  const Route& route = table[in.next() % table.size()];
  static constexpr std::array<const char*, 8> kMethods = {"GET", "GET", "GET", "GET", "POST", "HEAD", "get", "PUT"};
  const std::string method = kMethods[in.next() % kMethods.size()];
  const auto outcome = static_cast<Outcome>(in.next() % 6);
  const std::string_view raw = in.rest();

  // The decoder against the model.
  const Params params = modelQuery(raw);
  const http::Query query(raw);
  FUZZ_CHECK(query.size() == params.size());
  for (const auto& [name, value] : params) {
    FUZZ_CHECK(query.has(name));
    FUZZ_CHECK_MSG(query.get(name) == *firstValue(params, name), name);
  }
  for (const char* name : {"text", "module", "quiet", "size", "height", "level", "fullascii", "label"}) {
    const std::string* v = firstValue(params, name);
    FUZZ_CHECK(query.has(name) == (v != nullptr));
    FUZZ_CHECK(query.get(name) == (v ? std::string_view(*v) : std::string_view()));
  }

  // The route, with a generator that only records what it was given.
  static const std::vector<std::uint8_t> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::optional<barcode::GenerateOptions> seen;
  barcode::AnyGenerator gen = [&](const barcode::GenerateOptions& opt) -> Result<barcode::PngBytes> {
    seen = opt;
    switch (outcome) {
      case Outcome::Png: return kPng;
      case Outcome::TooSmall: return barcode::ErrTooSmall;
      case Outcome::TooLarge: return barcode::ErrTooLarge;
      case Outcome::WrappedTooLarge: return Error::wrap("while rendering", barcode::ErrTooLarge);
      case Outcome::Other: return Error("the encoder's own words");
      case Outcome::Throws: throw std::runtime_error("generator failed");
    }
    return Error("unreachable");
  };
  const http::Handler handler = http::handleBarcode(route, gen);
  http::Request request;
  request.method = method;
  request.path = "/fuzz";
  request.rawQuery.assign(raw);
  fuzz::RecordingWriter w;
  handler(w, request);

  FUZZ_CHECK(w.writes == 1);
  FUZZ_CHECK(w.statusCalls <= 1);
  if (method != "GET") {
    FUZZ_CHECK(!seen);
    FUZZ_CHECK(w.status == 405);
    FUZZ_CHECK(w.body == plainErrorBody("method not allowed"));
    return 0;
  }

  if (!seen) {
    FUZZ_CHECK(w.status == 400);
    FUZZ_CHECK(w.headerValue("Content-Type") == "application/json; charset=utf-8");
    const auto allowed = refusals(route);
    FUZZ_CHECK_MSG(
        std::any_of(allowed.begin(), allowed.end(), [&](const std::string& m) { return w.body == plainErrorBody(m); }),
        w.body);
    // The text is refused exactly when it is absent, empty or too long.
    const std::string* text = firstValue(params, "text");
    const bool textOk =
        text != nullptr && !text->empty() && static_cast<std::int64_t>(text->size()) <= route.maxTextBytes;
    const bool textRefused = w.body == plainErrorBody(allowed[0]) || w.body == plainErrorBody(allowed[1]);
    FUZZ_CHECK(textOk != textRefused);
    return 0;
  }

  // The generator ran: everything it got is in bounds and as the query said.
  const barcode::GenerateOptions& opt = *seen;
  const std::string* text = firstValue(params, "text");
  FUZZ_CHECK(text != nullptr && opt.Text == *text);
  FUZZ_CHECK(!opt.Text.empty() && static_cast<std::int64_t>(opt.Text.size()) <= route.maxTextBytes);
  const bool linear = route.kind == Kind::linear;
  const std::int64_t moduleDef = linear || route.kind == Kind::pdf417 ? 3 : 10;
  const std::int64_t quietDef = linear ? 10 : route.kind == Kind::pdf417 ? 2 : 4;
  FUZZ_CHECK(opt.Module == expectedInt(params, "module", moduleDef));
  FUZZ_CHECK(opt.Quiet == expectedInt(params, "quiet", quietDef));
  FUZZ_CHECK(opt.Size == expectedInt(params, "size", 0));
  FUZZ_CHECK(opt.Module >= 2 && opt.Module <= 32);
  FUZZ_CHECK(opt.Quiet >= 0 && opt.Quiet <= 16);
  FUZZ_CHECK(opt.Size == 0 || (opt.Size >= 16 && opt.Size <= 2048));
  // The level as the query gave it (the default when absent or empty).
  const std::string* level = firstValue(params, "level");
  const std::string levelText = level ? *level : std::string();
  barcode::Level expectedLevel;
  if (route.level == LevelRule::qrLetters && !levelText.empty()) {
    FUZZ_CHECK_MSG(levelText.size() == 1 && std::string_view("LMQH").find(levelText[0]) != std::string_view::npos,
                   levelText);
    expectedLevel.qr = static_cast<symbol::qr::Level>(std::string_view("LMQH").find(levelText[0]));
  }
  if (route.level == LevelRule::pdf417Digit && !levelText.empty()) {
    FUZZ_CHECK_MSG(levelText.size() == 1 && levelText[0] >= '0' && levelText[0] <= '8', levelText);
    expectedLevel.pdf417 = levelText[0] - '0';
  }
  FUZZ_CHECK(opt.Level == expectedLevel);
  if (route.kind == Kind::pdf417) FUZZ_CHECK(opt.Size == 0);
  if (linear) {
    FUZZ_CHECK(opt.Size == 0);
    FUZZ_CHECK(opt.Height == expectedInt(params, "height", 80));
    FUZZ_CHECK(opt.Height >= 20 && opt.Height <= 600);
    FUZZ_CHECK(route.fullASCII || (!opt.FullASCII && firstValue(params, "fullascii") == nullptr));
    const std::string* full = firstValue(params, "fullascii");
    FUZZ_CHECK(opt.FullASCII == (full != nullptr && *full == "1"));
    const std::string* label = firstValue(params, "label");
    FUZZ_CHECK(opt.Label == (label != nullptr && *label == "1"));
  } else {
    FUZZ_CHECK(opt.Height == 0 && !opt.FullASCII && !opt.Label);
  }

  // The answer follows the generator's outcome.
  switch (outcome) {
    case Outcome::Png:
      FUZZ_CHECK(w.status == 200);
      FUZZ_CHECK(w.headerValue("Content-Type") == "image/png");
      FUZZ_CHECK(w.headerValue("Cache-Control") == "no-store");
      FUZZ_CHECK(w.body == std::string(kPng.begin(), kPng.end()));
      break;
    case Outcome::TooSmall:
      FUZZ_CHECK(w.status == 400 && w.body == plainErrorBody(barcode::ErrTooSmall.message()));
      break;
    case Outcome::TooLarge:
    case Outcome::WrappedTooLarge:
      FUZZ_CHECK(w.status == 400 && w.body == plainErrorBody(barcode::ErrTooLarge.message()));
      break;
    case Outcome::Other:
    case Outcome::Throws:
      FUZZ_CHECK(w.status == 400 && w.body == plainErrorBody(std::string(route.failureMessage)));
      break;
  }
  FUZZ_CHECK(http::GenQueueProbe::available(http::genSem()) == 4);
  return 0;
}
