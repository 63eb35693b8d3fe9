/*
 * Builds the refusal messages and turns a refusal into its JSON answer. Messages that carry a name
 * or a number are filled in from shared formats, and refusalMessages lists those same formats
 * unfilled beside the fixed messages, so the list and the answers draw on one text.
 */
#include "http/refusals.hpp"

#include <initializer_list>

#include "barcode/symbology.hpp"
#include "http/response.hpp"

namespace markforge::http {

namespace {

// `format` with each %s or %d replaced by the next of `values`.
std::string fill(std::string_view format, std::initializer_list<std::string> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // %s and %d are treated alike, so only the order of the values matters. Once the values run
    // out, a placeholder is copied as it stands. Inserted text is not scanned again, so a "%d"
    // inside a name stays literal.
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd') &&
        next != values.end()) {
      out += *next++;
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

// "a", "a and b", "a, b and c".
std::string joinNames(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With three names, i = 1 adds ", " and i = 2 adds " and "; with two names, i = 1 is already
    // the last and adds " and ".
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

Error textTooLong(std::int64_t maxTextBytes) { return Error(fill(kTextTooLongFormat, {std::to_string(maxTextBytes)})); }

Error notIntegerBetween(std::string_view name, std::int64_t min, std::int64_t max) {
  return Error(fill(kNotIntegerBetweenFormat, {std::string(name), std::to_string(min), std::to_string(max)}));
}

Error notZeroOrOne(std::string_view name) { return Error(fill(kNotZeroOrOneFormat, {std::string(name)})); }

const Error& fullASCIINotSupported() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; C++ makes this initialisation safe across threads.
  static const Error err = [] {
    std::vector<std::string_view> names;
    for (const barcode::Symbology& sym : barcode::symbologies()) {
      if (sym.fullASCII) names.push_back(sym.name);
    }
    return Error("fullascii is only supported for " + joinNames(names));
  }();
  return err;
}

std::vector<std::string> refusalMessages() {
  std::vector<std::string> out;
  for (const std::string_view message :
       {ErrMethodNotAllowed.message(), ErrBadToken.message(), ErrTextRequired.message(), ErrSizeOnPDF417.message(),
        ErrSizeOn1D.message(), ErrQRLevel.message(), ErrPDF417Level.message(), fullASCIINotSupported().message()}) {
    out.emplace_back(message);
  }
  for (const std::string_view format : {kTextTooLongFormat, kNotIntegerBetweenFormat, kNotZeroOrOneFormat}) {
    out.emplace_back(format);
  }
  return out;
}

void answerRefusal(ResponseWriter& w, const Error& refusal) {
  // The default for every refusal but the two tested below.
  int status = 400;
  if (refusal.is(ErrMethodNotAllowed)) status = 405;
  if (refusal.is(ErrBadToken)) status = 403;
  WriteError(w, status, refusal.message());
}

}  // namespace markforge::http
