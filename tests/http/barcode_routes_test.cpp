/*
 * Tests the barcode endpoints without a network: a handler is called directly with a made-up
 * request, and the status, headers and body are read back from a FakeWriter. Most route tests bind
 * a Recorder as the generator, which shows the exact options a query turned into, or that a
 * refused query started no generation. One test goes through New with the real generators, and the
 * last ones call writePNG by itself. The writePNG tests share the generation slots of genSem() and
 * expect all four to be free again after each call.
 */
#include "http/barcode_routes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <thread>

#include "barcode/raster.hpp"
#include "fake_writer.hpp"
#include "http/barcode_routes_internal.hpp"
#include "http/gen_queue.hpp"
#include "http/gen_queue_probe.hpp"
#include "http/router.hpp"
#include "route_rows.hpp"

namespace markforge::http {
namespace {

using barcode::GenerateOptions;
using barcode::PngBytes;
using testing::FakeWriter;
using testing::makeRequest;

using testing::kPng;
using testing::kPngText;

// Flattens the options into one line, so that a single comparison covers the listed fields and a
// failure shows them together. Both halves of Level are printed, which reveals a route that sets
// the half it should leave alone. The qr level indexes "LMQH", so its enum values must run from 0
// to 3 in that order.
std::string describe(const GenerateOptions& o) {
  std::ostringstream s;
  s << "Text=" << ::testing::PrintToString(o.Text) << " Module=" << o.Module << " Quiet=" << o.Quiet << " Level="
    << "LMQH"[static_cast<int>(o.Level.qr)] << "/" << o.Level.pdf417 << " Size=" << o.Size << " Height=" << o.Height
    << " FullASCII=" << o.FullASCII << " Label=" << o.Label;
  return s.str();
}

// A generator that succeeds and remembers the options of each call.
struct Recorder {
  // In order of the calls. Tests use its size to tell whether, and how often, a generation was
  // started.
  std::vector<GenerateOptions> calls;
  barcode::AnyGenerator gen() {
    // The lambda holds a pointer to this Recorder, so the Recorder must outlive the handler built
    // from it and must not be moved meanwhile. The tests declare it before the handler for that
    // reason.
    return [this](const GenerateOptions& o) -> Result<PngBytes> {
      calls.push_back(o);
      return kPng;
    };
  }
};

// Runs one request and hands back what was written. The query is passed still percent-encoded, so
// decoding is part of what is tested. The path matters only for the handler from New, which
// chooses the route by it; handlers bound to a single row take the default.
FakeWriter answer(const Handler& h, const char* method, const std::string& query, const char* path = "/x") {
  FakeWriter w;
  h(w, makeRequest(method, path, query));
  return w;
}

// The whole body of a refusal, with its closing newline. The message is inserted as it is, so this
// fits only messages that need no JSON escaping.
std::string errorJson(std::string_view msg) { return "{\"error\":\"" + std::string(msg) + "\",\"ok\":false}\n"; }

// A parser's result: the value, or the refusal with `msg`.
template <typename T>
void expectParsed(const Result<T>& p, bool ok, T value, const std::string& msg) {
  // A fatal failure here leaves only this helper, so the caller's loop goes on with its next case.
  // It also keeps the lines below from reading a value or an error that the result does not hold.
  ASSERT_EQ(p.ok(), ok);
  if (ok) {
    EXPECT_EQ(*p, value);
  } else {
    EXPECT_EQ(p.error().message(), msg);
  }
}

// The endpoint of the table's row `name`, bound to a stand-in generator.
Handler route(std::string_view name, barcode::AnyGenerator gen) {
  // The row comes from the real table, so limits, defaults and messages are the service's own. The
  // lookup is dereferenced unchecked: `name` must be in the table.
  return handleBarcode(*barcode::findSymbology(name), std::move(gen));
}

// Pins the accepted syntax: at most one sign, then decimal digits and nothing else, with leading
// zeros allowed. An empty string yields the default.
TEST(HttpParseIntParam, SyntaxRangeAndDefault) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string s;
    std::int64_t def, min, max;
    bool ok;
    // Compared only when `ok` is true; the refused rows just carry 0.
    std::int64_t value;
  };
  // Both bounds are inclusive: 2 and 32 pass where 1 and 33 do not. The last rows go to the edges
  // of 64 bits, where one step beyond either end must be refused and not wrap around. The
  // zero-padded 42 has more digits than the largest 64-bit value, so the value decides and not the
  // length.
  const Case cases[] = {
      {"", 0, 16, 2048, true, 0},  // the default is not range-checked
      {"", 10, 2, 32, true, 10},
      {"+05", 3, 2, 32, true, 5},
      {"007", 3, 2, 32, true, 7},
      {"-0", 4, 0, 16, true, 0},
      {"+0", 4, 0, 16, true, 0},
      {"2", 3, 2, 32, true, 2},
      {"32", 3, 2, 32, true, 32},
      {"1", 3, 2, 32, false, 0},
      {"33", 3, 2, 32, false, 0},
      {"-1", 3, 0, 16, false, 0},
      {"5.0", 3, 2, 32, false, 0},
      {"0x5", 3, 2, 32, false, 0},
      {" 5", 3, 2, 32, false, 0},
      {"5 ", 3, 2, 32, false, 0},
      {"1_0", 3, 2, 32, false, 0},
      {"1e1", 3, 2, 32, false, 0},
      {"+", 3, 2, 32, false, 0},
      {"-", 3, 2, 32, false, 0},
      {"+-5", 3, 2, 32, false, 0},
      {"--5", 3, 2, 32, false, 0},
      {"\xef\xbc\x95", 3, 2, 32, false, 0},  // a full-width digit five
      {"99999999999999999999", 3, 2, 32, false, 0},
      {"9223372036854775807", 0, kMin, kMax, true, kMax},
      {"-9223372036854775808", 0, kMin, kMax, true, kMin},
      {"9223372036854775808", 0, kMin, kMax, false, 0},
      {"-9223372036854775809", 0, kMin, kMax, false, 0},
      {"00000000000000000000000000042", 0, kMin, kMax, true, 42},
  };
  for (const Case& c : cases) {
    // The added quotes make leading and trailing blanks visible in a failure message.
    SCOPED_TRACE("\"" + c.s + "\"");
    // Bad syntax, a value out of range and an overflow share one message, which is built from the
    // bounds of the case.
    expectParsed(parseIntParam(c.s, "module", c.def, c.min, c.max), c.ok, c.value,
                 "module must be an integer between " + std::to_string(c.min) + " and " + std::to_string(c.max));
  }
}

// The whole value must be a single "0" or "1", so "01" and "1 " are refused although an integer
// parser might take the first. Empty means false.
TEST(HttpParseBoolParam, OnlyEmptyZeroAndOne) {
  struct Case {
    const char* s;
    bool ok, value;
  };
  for (const Case& c : {Case{"", true, false}, Case{"0", true, false}, Case{"1", true, true},
                        Case{"true", false, false}, Case{"yes", false, false}, Case{"01", false, false},
                        Case{"1 ", false, false}, Case{"2", false, false}, Case{"-1", false, false}}) {
    SCOPED_TRACE(c.s);
    expectParsed(parseBoolParam(c.s, "label"), c.ok, c.value, "label must be 0 or 1");
  }
}

struct Refusal {
  const char* method;
  // A std::string, because some rows are assembled from long runs of text.
  std::string query;
  int status;
  std::string msg;
};

// Each row is refused with its message, and no generation starts. Rows are
// built so that every later check would fail too: the first refusal wins.
void expectRefusals(const Handler& h, const Recorder& rec, const std::vector<Refusal>& rows) {
  // Every row runs against the same handler. The Recorder must be the one behind that handler and
  // must be empty on entry, or the final check proves nothing. The 2D test reuses one Recorder
  // over several routes, which works because no refused row adds a call.
  for (const Refusal& row : rows) {
    // Cut to 60 characters, since the rows for text limits have queries of up to several thousand
    // bytes.
    SCOPED_TRACE(std::string(row.method) + " ?" + row.query.substr(0, 60));
    const FakeWriter w = answer(h, row.method, row.query);
    EXPECT_EQ(w.status, row.status);
    EXPECT_EQ(w.body, errorJson(row.msg));
    // FakeWriter reports a missing header as "<absent>". A successful image carries no-store, but
    // a refusal sets no caching header.
    EXPECT_EQ(w.headerValue("Cache-Control"), "<absent>");
  }
  EXPECT_TRUE(rec.calls.empty());
}

// Messages that the linear and the 2D routes share. The bounds are written out as text here and
// not taken from the code under test, so a changed limit shows up as a failure.
const std::string kMethod = "method not allowed";
const std::string kModule = "module must be an integer between 2 and 32";
const std::string kQuiet = "quiet must be an integer between 0 and 16";
const std::string kSize = "size must be an integer between 16 and 2048";
const std::string kHeight = "height must be an integer between 20 and 600";

// The order pinned here is method, presence of text, its length, module, quiet, size, height,
// fullascii, label.
TEST(HttpLinearRoute, OrderOfRefusals) {
  Recorder rec;
  const Handler h = handleBarcode(testing::linearRow(80, "route failed"), rec.gen());
  // Holds a wrong value for every parameter checked after text. Later rows drop the leading ones
  // step by step, so the message shows which check came first.
  const std::string bad = "&module=1&quiet=17&size=5&height=1&fullascii=x&label=x";
  // Method names are case-sensitive, so "get" is refused. A pair with a broken escape or a
  // semicolon is dropped, which leaves the text missing. The range of size is checked before its
  // support: 5 gets the range message, and 20, which is in range, gets the one about 1D barcodes.
  // On this route the mere presence of fullascii is refused, even when it has no value.
  expectRefusals(h, rec,
                 {
                     {"POST", "text=ok" + bad, 405, kMethod},
                     {"HEAD", "text=ok", 405, kMethod},
                     {"get", "text=ok", 405, kMethod},
                     {"GET", "", 400, "text is required"},
                     {"GET", "text=" + bad, 400, "text is required"},
                     {"GET", "text=%zz" + bad, 400, "text is required"},
                     {"GET", "text=a;b" + bad, 400, "text is required"},
                     {"GET", "text=" + std::string(81, 'x') + bad, 400, "text must be at most 80 bytes"},
                     {"GET", "text=ok&module=1&quiet=17&size=5&height=1&fullascii=x", 400, kModule},
                     {"GET", "text=ok&module=33", 400, kModule},
                     {"GET", "text=ok&module=5.0", 400, kModule},
                     {"GET", "text=ok&module=0x5", 400, kModule},
                     {"GET", "text=ok&module=+5+", 400, kModule},  // "+" decodes to a blank
                     {"GET", "text=ok&module=99999999999999999999", 400, kModule},
                     {"GET", "text=ok&quiet=17&size=5&height=1&fullascii=x", 400, kQuiet},
                     {"GET", "text=ok&quiet=-1", 400, kQuiet},
                     {"GET", "text=ok&size=5&height=1&fullascii=x", 400, kSize},
                     {"GET", "text=ok&size=0", 400, kSize},
                     {"GET", "text=ok&size=20&height=1&fullascii=x", 400,
                      "size is not supported for 1D barcodes, use module and height"},
                     {"GET", "text=ok&height=19&fullascii=x&label=x", 400, kHeight},
                     {"GET", "text=ok&height=601", 400, kHeight},
                     {"GET", "text=ok&fullascii=0&label=x", 400, "fullascii is only supported for code39 and code93"},
                     {"GET", "text=ok&fullascii", 400, "fullascii is only supported for code39 and code93"},
                     {"GET", "text=ok&fullascii=", 400, "fullascii is only supported for code39 and code93"},
                     {"GET", "text=ok&label=true", 400, "label must be 0 or 1"},
                 });
}

TEST(HttpLinearRoute, FullASCIIRouteChecksItsValues) {
  Recorder rec;
  // The third argument makes the row accept fullascii, so here its value is checked, after height
  // and before label.
  const Handler h = handleBarcode(testing::linearRow(128, "route failed", true), rec.gen());
  expectRefusals(h, rec,
                 {
                     {"GET", "text=ok&height=5&fullascii=yes", 400, kHeight},
                     {"GET", "text=ok&fullascii=yes&label=x", 400, "fullascii must be 0 or 1"},
                     {"GET", "text=ok&fullascii=1&label=01", 400, "label must be 0 or 1"},
                 });
}

TEST(HttpLinearRoute, OptionsReachTheGenerator) {
  struct Case {
    bool fullASCII;
    std::string query;
    std::string expected;
  };
  // A "+" alone decodes to a blank and still counts as text. Parameters given with empty values
  // take the defaults, here module 3, quiet 10 and height 80. "%2B05" decodes to "+05" and gives
  // 5. Linear routes do not read level, so level=H leaves M/2. When a key is repeated the first
  // value wins, and the later module=x is not even checked.
  const Case cases[] = {
      {false, "text=+", "Text=\" \" Module=3 Quiet=10 Level=M/2 Size=0 Height=80 FullASCII=0 Label=0"},
      {false, "text=12345&module=&quiet=&size=&height=&label=",
       "Text=\"12345\" Module=3 Quiet=10 Level=M/2 Size=0 Height=80 FullASCII=0 Label=0"},
      {false, "text=A%2fb&module=32&quiet=0&height=600&label=1&level=H",
       "Text=\"A/b\" Module=32 Quiet=0 Level=M/2 Size=0 Height=600 FullASCII=0 Label=1"},
      {true, "text=abc&module=%2B05&quiet=-0&height=020&fullascii=1&label=0",
       "Text=\"abc\" Module=5 Quiet=0 Level=M/2 Size=0 Height=20 FullASCII=1 Label=0"},
      {true, "text=abc&fullascii=0", "Text=\"abc\" Module=3 Quiet=10 Level=M/2 Size=0 Height=80 FullASCII=0 Label=0"},
      {false, "module=4&text=x&module=x&text=y",
       "Text=\"x\" Module=4 Quiet=10 Level=M/2 Size=0 Height=80 FullASCII=0 Label=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // A fresh Recorder for each case, so that calls[0] belongs to this query.
    Recorder rec;
    const FakeWriter w =
        answer(handleBarcode(testing::linearRow(128, "route failed", c.fullASCII), rec.gen()), "GET", c.query);
    EXPECT_EQ(w.status, 200);
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(describe(rec.calls[0]), c.expected);
  }
}

TEST(HttpLinearRoute, TextLimitCountsBytes) {
  Recorder rec;
  // The limit of 13 is small enough to be reached with a few multi-byte characters.
  const Handler h = handleBarcode(testing::linearRow(13, "route failed"), rec.gen());
  const std::string euro = "%E2%82%AC";  // three bytes
  EXPECT_EQ(answer(h, "GET", "text=" + std::string(13, '1')).status, 200);
  // Four euro signs and one letter are 5 characters but 4 * 3 + 1 = 13 bytes, exactly the limit.
  // The escapes count after decoding; as sent, this text is far longer.
  EXPECT_EQ(answer(h, "GET", "text=" + euro + euro + euro + euro + "x").status, 200);
  // One more letter makes 14 bytes, which is refused.
  const FakeWriter over = answer(h, "GET", "text=" + euro + euro + euro + euro + "xy");
  EXPECT_EQ(over.body, errorJson("text must be at most 13 bytes"));
  // Only the two accepted texts reached the generator.
  EXPECT_EQ(rec.calls.size(), 2u);
}

TEST(HttpLinearRoute, OverlongQueryHoldsNoText) {
  Recorder rec;
  std::string query = "text=ok";
  // Together with text this makes 10001 parameters. The query is then dropped as a whole, so even
  // the text that stands first in it is reported missing.
  for (int i = 0; i < 10000; ++i) query += "&p";
  const Handler h = handleBarcode(testing::linearRow(80, "route failed"), rec.gen());
  EXPECT_EQ(answer(h, "GET", query).body, errorJson("text is required"));
  // Removes the last "&p". The remaining 10000 parameters are accepted, which puts the limit
  // exactly there.
  query.erase(query.rfind('&'));
  EXPECT_EQ(answer(h, "GET", query).status, 200);
}

// The 2D routes follow the same order up to size and then check level, whose allowed values depend
// on the symbology.
TEST(Http2DRoutes, OrderOfRefusals) {
  Recorder rec;
  // A lower-case level is wrong, so rows that carry level=l prove that the earlier check wins. In
  // "level=+M" the plus decodes to a blank, and the value is refused, not trimmed.
  expectRefusals(route("qr", rec.gen()), rec,
                 {
                     {"POST", "text=ok&level=l", 405, kMethod},
                     {"GET", "level=l", 400, "text is required"},
                     {"GET", "text=" + std::string(7090, 'x') + "&module=1", 400, "text must be at most 7089 bytes"},
                     {"GET", "text=ok&module=1&quiet=99&level=l", 400, kModule},
                     {"GET", "text=ok&quiet=99&size=1&level=l", 400, kQuiet},
                     {"GET", "text=ok&size=0&level=l", 400, kSize},
                     {"GET", "text=ok&size=2049", 400, kSize},
                     {"GET", "text=ok&level=l", 400, "level must be one of L, M, Q, H"},
                     {"GET", "text=ok&level=LL", 400, "level must be one of L, M, Q, H"},
                     {"GET", "text=ok&level=+M", 400, "level must be one of L, M, Q, H"},
                     {"GET", "text=ok&level=0", 400, "level must be one of L, M, Q, H"},
                 });
  // Here level is exactly one digit from 0 to 8, so "08" and a blank before the 3 are refused,
  // unlike the integer parameters, which allow leading zeros. As on the linear routes, a size out
  // of range is reported before size as such is refused.
  expectRefusals(route("pdf417", rec.gen()), rec,
                 {
                     {"HEAD", "text=ok", 405, kMethod},
                     {"GET", "text=" + std::string(2611, 'x'), 400, "text must be at most 2610 bytes"},
                     {"GET", "text=ok&size=10&level=9", 400, kSize},
                     {"GET", "text=ok&size=100&level=9", 400, "size is not supported for pdf417, use module"},
                     {"GET", "text=ok&level=9", 400, "level must be an integer between 0 and 8"},
                     {"GET", "text=ok&level=08", 400, "level must be an integer between 0 and 8"},
                     {"GET", "text=ok&level=+3", 400, "level must be an integer between 0 and 8"},
                     {"GET", "text=ok&level=-1", 400, "level must be an integer between 0 and 8"},
                     {"GET", "text=ok&level=L", 400, "level must be an integer between 0 and 8"},
                 });
  // These rows and the aztec ones below have no case for level, since those two routes ignore it.
  expectRefusals(route("datamatrix", rec.gen()), rec,
                 {
                     {"GET", "text=" + std::string(3117, 'x'), 400, "text must be at most 3116 bytes"},
                     {"GET", "text=ok&size=15", 400, kSize},
                 });
  expectRefusals(route("aztec", rec.gen()), rec,
                 {
                     {"PUT", "text=ok", 405, kMethod},
                     {"GET", "text=" + std::string(3749, 'x'), 400, "text must be at most 3748 bytes"},
                 });
}

TEST(Http2DRoutes, OptionsReachTheGenerator) {
  struct Case {
    const char* name;
    std::string query;
    std::string expected;
  };
  // Each value would be refused by a linear route, so a 200 shows that the 2D routes ignore these
  // parameters.
  const std::string others = "&height=5&fullascii=x&label=y";  // read by no 2D route
  // Level fills only the half that belongs to the route: qr with Q gives Q/2, pdf417 with 0 gives
  // M/0, and datamatrix and aztec keep M/2. An empty size on pdf417 counts as not given, so it is
  // accepted. The longest qr text and both ends of the size range are in the rows as well.
  const Case cases[] = {
      {"qr", "text=hi", "Text=\"hi\" Module=10 Quiet=4 Level=M/2 Size=0 Height=0 FullASCII=0 Label=0"},
      {"qr", "text=hi&level=Q&size=16&module=2&quiet=16" + others,
       "Text=\"hi\" Module=2 Quiet=16 Level=Q/2 Size=16 Height=0 FullASCII=0 Label=0"},
      {"qr", "text=" + std::string(7089, 'x') + "&level=H&size=2048",
       "Text=\"" + std::string(7089, 'x') + "\" Module=10 Quiet=4 Level=H/2 Size=2048 Height=0 FullASCII=0 Label=0"},
      {"pdf417", "text=hi", "Text=\"hi\" Module=3 Quiet=2 Level=M/2 Size=0 Height=0 FullASCII=0 Label=0"},
      {"pdf417", "text=hi&level=0&size=", "Text=\"hi\" Module=3 Quiet=2 Level=M/0 Size=0 Height=0 FullASCII=0 Label=0"},
      {"pdf417", "text=hi&level=8&module=32",
       "Text=\"hi\" Module=32 Quiet=2 Level=M/8 Size=0 Height=0 FullASCII=0 Label=0"},
      {"datamatrix", "text=hi&level=H" + others,
       "Text=\"hi\" Module=10 Quiet=4 Level=M/2 Size=0 Height=0 FullASCII=0 Label=0"},
      {"aztec", "text=hi&size=16&level=x" + others,
       "Text=\"hi\" Module=10 Quiet=4 Level=M/2 Size=16 Height=0 FullASCII=0 Label=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 60));
    Recorder rec;
    const FakeWriter w = answer(route(c.name, rec.gen()), "GET", c.query);
    EXPECT_EQ(w.status, 200);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(describe(rec.calls[0]), c.expected);
  }
}

TEST(HttpRoutes, RegisteredWithTheirLimitsAndMessages) {
  // Through New with the process's generators: each route's text limit, and
  // a text its symbology cannot take, answered with the route's own message.
  struct Case {
    const char* path;
    // The longest text in bytes that passes the route's own length check.
    std::size_t limit;
    // What follows "text=" in the query, still encoded; it may bring further parameters, as the qr
    // row does with its level.
    std::string refused;
    const char* msg;
  };
  // Every refused text stays within its route's limit, so the refusal comes from generating the
  // barcode and not from the length check. For datamatrix, 3116 letters pass the check but do not
  // fit the symbol.
  const Case cases[] = {
      {"/datamatrix", 3116, std::string(3116, 'x'), "text too long to encode as datamatrix"},
      {"/qr", 7089, std::string(7089, 'x') + "&level=H",
       "text too long to encode as qr (try a lower error-correction level)"},
      {"/aztec", 3748, std::string(3748, 'x'), "text too long to encode as aztec"},
      {"/pdf417", 2610, std::string(2610, 'x'), "text is too long for pdf417"},
      {"/code128", 80, "%C3%A9", "text contains characters not encodable as code128"},
      {"/code39", 128, "abc", "text contains characters not encodable as code39 (try fullascii=1 for lowercase etc.)"},
      {"/code93", 128, "abc", "text contains characters not encodable as code93 (try fullascii=1 for lowercase etc.)"},
      {"/codabar", 128, "123", "text must be codabar format: start/stop A-D with digits or -$:/.+ between"},
      {"/itf", 128, "123", "text must be an even number of digits"},
      {"/code25", 128, "abc", "text must be digits"},
      {"/ean13", 13, "123", "text must be a valid 12 or 13 digit EAN-13/JAN code"},
      {"/ean8", 8, "123", "text must be a valid 7 or 8 digit EAN-8 code"},
  };
  const Handler h = New(nullptr, "token");
  // Has to exist before the first request, because the log lines of all of them are counted below.
  testing::LogCapture cap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // One byte over the limit. The length is checked first, so the message is the same even where
    // a row of ones would not be a valid barcode text.
    const FakeWriter tooLong = answer(h, "GET", "text=" + std::string(c.limit + 1, '1'), c.path);
    EXPECT_EQ(tooLong.body, errorJson("text must be at most " + std::to_string(c.limit) + " bytes"));
    const FakeWriter failed = answer(h, "GET", "text=" + c.refused, c.path);
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.body, errorJson(c.msg));
    EXPECT_EQ(answer(h, "POST", "text=1", c.path).status, 405);
  }
  const std::vector<std::string> lines = cap.lines();
  // 12 routes with 3 requests each give 36 lines. The check is fatal because lines[35] is read
  // next.
  ASSERT_EQ(lines.size(), 36u);
  // The line has method, path and status, without the query and thus without the text.
  EXPECT_EQ(lines[0], "GET /datamatrix 400");
  EXPECT_EQ(lines[35], "POST /ean8 405");
}

TEST(HttpWritePNG, SuccessHeadersAndOneWrite) {
  FakeWriter w;
  const Request r = makeRequest("GET", "/qr");
  writePNG(
      w, r, GenerateOptions{}, [](const GenerateOptions&) -> Result<PngBytes> { return kPng; }, "route failed", 400);
  EXPECT_EQ(w.status, 200);
  // The status is left to the first write, and the image goes out in one piece.
  EXPECT_EQ(w.events, (std::vector<std::string>{"write"}));  // no explicit status
  EXPECT_EQ(w.body, kPngText);
  EXPECT_EQ(w.headerValue("Content-Type"), "image/png");
  EXPECT_EQ(w.headerValue("Cache-Control"), "no-store");
  // Exactly the two headers checked above, so an additional one would be noticed.
  EXPECT_EQ(w.headers().fields().size(), 2u);
  // All four slots are free again, so the call returned the one it took.
  EXPECT_EQ(GenQueueProbe::available(genSem()), 4);
}

// Size errors are told to the client in their own words with status 400; any other error gets the
// route's message and status. The route's status is 422 here, to tell the two ways apart.
TEST(HttpWritePNG, GenerationErrors) {
  struct Case {
    const char* what;
    Error err;
    int status;
    std::string_view msg;
  };
  // The known errors are found through any wrapping shown, and the answer has the inner message
  // without the added context. They are recognised by identity and not by wording: an error with
  // the same text as ErrTooSmall still gets 422.
  const Case cases[] = {
      {"too small", barcode::ErrTooSmall, 400, barcode::ErrTooSmall.message()},
      {"too large", barcode::ErrTooLarge, 400, barcode::ErrTooLarge.message()},
      {"wrapped too large", Error::wrap("render: scaling", barcode::ErrTooLarge), 400, barcode::ErrTooLarge.message()},
      {"wrapped twice", Error::wrap("a", Error::wrap("b", barcode::ErrTooSmall)), 400, barcode::ErrTooSmall.message()},
      {"same text, other error", Error(std::string(barcode::ErrTooSmall.message())), 422, "route failed"},
      {"encoder's own words", Error("No encoding found to encode \"x\""), 422, "route failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWriter w;
    const Error err = c.err;
    writePNG(
        w, makeRequest("GET", "/qr"), GenerateOptions{},
        [&](const GenerateOptions&) -> Result<PngBytes> { return err; }, "route failed", 422);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, errorJson(c.msg));
    EXPECT_EQ(w.headerValue("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(w.headerValue("Cache-Control"), "<absent>");
    // Fatal, because six rows share four slots: if failures kept their slots, a later row would
    // wait instead of failing clearly.
    ASSERT_EQ(GenQueueProbe::available(genSem()), 4);
  }
}

TEST(HttpWritePNG, ThrowingGeneratorIsAnsweredAndGivesTheSlotBack) {
  // One exception derives from std::exception and the other is a plain int, so a handler for
  // std::exception alone would not be enough.
  const barcode::AnyGenerator throwers[] = {
      [](const GenerateOptions&) -> Result<PngBytes> { throw std::bad_alloc(); },
      [](const GenerateOptions&) -> Result<PngBytes> { throw 42; },
  };
  // More throws than slots: a leaked slot would make the fifth call hang.
  for (int round = 0; round < 3; ++round) {
    // Three rounds of two generators make six throws against four slots.
    for (const barcode::AnyGenerator& gen : throwers) {
      FakeWriter w;
      writePNG(w, makeRequest("GET", "/ean8"), GenerateOptions{}, gen, "text must be a valid 7 or 8 digit EAN-8 code",
               400);
      EXPECT_EQ(w.status, 400);
      // A throw is answered like an ordinary failed generation, with the message and status given
      // for the route, and nothing of the exception shows in the body.
      EXPECT_EQ(w.body, errorJson("text must be a valid 7 or 8 digit EAN-8 code"));
      ASSERT_EQ(GenQueueProbe::available(genSem()), 4);
    }
  }
}

}  // namespace
}  // namespace markforge::http
