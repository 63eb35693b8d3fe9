#include "http/router.hpp"

#include <memory>

#include "http/barcode_routes.hpp"
#include "http/gen_queue.hpp"
#include "http/query.hpp"
#include "http/refusals.hpp"
#include "http/response.hpp"
#include "http/router_internal.hpp"
#include "log/log.hpp"

namespace markforge::http {

namespace {

// True when cleanPath(path) == path, checked without building the clean form.
bool isCleanPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t pos = 1;
  while (true) {
    const std::size_t slash = path.find('/', pos);
    const std::string_view seg =
        path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;  // the last segment may be empty: a trailing slash
    if (seg.empty()) return false;                     // a doubled slash
    pos = slash + 1;
  }
}

bool keptInPath(unsigned char c) {
  // RFC 3986 pchar without pct-encoded: unreserved, sub-delims, ":" and "@"; plus "/".
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/': return true;
    default: return false;
  }
}

void redirect(ResponseWriter& w, const Request& r) {
  std::string location = escapePath(cleanPath(r.path));
  if (!r.rawQuery.empty()) {
    location.push_back('?');
    location += r.rawQuery;
  }
  w.header().set("Location", std::move(location));
  w.writeHeader(307);  // no body: the Location header is the whole answer
}

void notFound(ResponseWriter& w) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(404);
  w.write("404 page not found\n");
}

}  // namespace

std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  forEachPiece(path, '/', [&segments](std::string_view seg) {
    if (seg.empty() || seg == ".") return;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();  // ".." above the root stays at the root
      return;
    }
    segments.push_back(seg);
  });
  std::string out;
  out.reserve(path.size() + 1);
  for (const std::string_view seg : segments) {
    out.push_back('/');
    out += seg;
  }
  if (out.empty()) return "/";
  if (path.back() == '/') out.push_back('/');
  return out;
}

std::string escapePath(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (keptInPath(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

void Router::handle(std::string path, Handler h) { routes_.emplace_back(std::move(path), std::move(h)); }

std::vector<std::string> Router::paths() const {
  std::vector<std::string> out;
  for (const auto& route : routes_) out.push_back(route.first);
  return out;
}

void Router::serve(ResponseWriter& w, const Request& r) const {
  if (!isCleanPath(r.path)) {
    redirect(w, r);
    return;
  }
  for (const auto& [path, h] : routes_) {
    if (path == r.path) {
      h(w, r);
      return;
    }
  }
  notFound(w);
}

namespace {

// The decoded path comes from the client: a line feed or other control byte
// in it (sent as %0A and the like) would let a request forge or split log
// lines, so those bytes go into the line in their escaped form.
void appendLoggable(std::string& line, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : path) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) {
      line.push_back('%');
      line.push_back(kHex[b >> 4]);
      line.push_back(kHex[b & 0xF]);
    } else {
      line.push_back(ch);
    }
  }
}

// One request's log line, printed once its answer is settled.
class LoggedRequest final : public ResponseWriter, public std::enable_shared_from_this<LoggedRequest> {
 public:
  LoggedRequest(ResponseWriter& inner, const Request& r) : rec_(inner) {
    line_.reserve(r.method.size() + r.path.size() + 6);
    line_ += r.method;
    line_.push_back(' ');
    appendLoggable(line_, r.path);
    line_.push_back(' ');
  }
  Header& header() override { return rec_.header(); }
  void writeHeader(int status) override { rec_.writeHeader(status); }
  void write(std::string_view body) override { rec_.write(body); }
  void flush() override { rec_.flush(); }
  // The deferred work writes through this object, so it keeps it alive.
  void defer(Deferred work) override {
    deferred_ = true;
    rec_.defer({[self = shared_from_this(), run = std::move(work.run)] {
                  run();
                  self->log();
                },
                [self = shared_from_this(), dropped = std::move(work.dropped)] {
                  if (dropped) dropped();
                  self->log();
                }});
  }
  bool deferred() const { return deferred_; }
  void log() {
    line_ += std::to_string(rec_.status());
    log::print(line_);
  }

 private:
  StatusRecorder rec_;
  std::string line_;
  bool deferred_ = false;
};

}  // namespace

Handler logRequests(Handler next) {
  return [next = std::move(next)](ResponseWriter& w, const Request& r) {
    const auto logged = std::make_shared<LoggedRequest>(w, r);
    next(*logged, r);
    if (!logged->deferred()) logged->log();
  };
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The accumulator is volatile so the loop cannot be cut short once a
  // difference is known: every byte costs the same whatever came before.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

void handleHealth(ResponseWriter& w, const Request& r) {
  if (r.method != "GET") {
    answerRefusal(w, ErrMethodNotAllowed);
    return;
  }
  w.header().set("Content-Type", std::string(jsonContentType));
  w.write(encodeJsonObject({{"name", "markforge"}, {"ok", true}, {"version", Version}}));
}

Handler handleExit(std::string token, std::function<void()> shutdown) {
  return [token = std::move(token), shutdown = std::move(shutdown)](ResponseWriter& w, const Request& r) {
    if (r.method != "POST") {
      answerRefusal(w, ErrMethodNotAllowed);
      return;
    }
    const Query q(r.rawQuery);
    if (!constantTimeEqual(q.get("token"), token)) {
      answerRefusal(w, ErrBadToken);
      return;
    }
    w.header().set("Content-Type", std::string(jsonContentType));
    w.write(encodeJsonObject({{"ok", true}}));
    w.flush();  // the confirmation is on its way before the stop begins
    if (shutdown) shutdown();
  };
}

std::shared_ptr<Router> makeRouter(std::function<void()> shutdown, std::string exitToken) {
  auto router = std::make_shared<Router>();
  router->handle("/health", handleHealth);
  router->handle("/exit", handleExit(std::move(exitToken), std::move(shutdown)));
  for (const barcode::Symbology& sym : barcode::symbologies()) {
    router->handle("/" + std::string(sym.name), handleBarcode(sym, sym.gen));
  }
  return router;
}

Handler New(std::function<void()> shutdown, std::string exitToken) {
  std::shared_ptr<const Router> routes = makeRouter(std::move(shutdown), std::move(exitToken));
  genSem();  // the gate exists, all four slots free, before the first request
  return logRequests([routes](ResponseWriter& w, const Request& r) { routes->serve(w, r); });
}

}  // namespace markforge::http
