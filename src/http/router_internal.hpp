// The parts of the service's handler (server.hpp) that its tests reach
// one by one: the request log, the router, the control endpoints.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.hpp"

namespace markforge::http {

// Wraps a response writer for one request and remembers the status last
// sent through it (200 until one is sent).
class StatusRecorder final : public ResponseWriter {
 public:
  explicit StatusRecorder(ResponseWriter& inner) : inner_(inner) {}
  Header& header() override { return inner_.header(); }
  void writeHeader(int status) override {
    status_ = status;
    inner_.writeHeader(status);
  }
  void write(std::string_view body) override { inner_.write(body); }
  void flush() override { inner_.flush(); }
  void defer(Deferred work) override { inner_.defer(std::move(work)); }
  int status() const { return status_; }

 private:
  ResponseWriter& inner_;
  int status_ = 200;
};

// Runs `next` for every request through a StatusRecorder and then logs
// "method path status": when the handler returns, or, when it deferred its
// answer, when that work has run or was dropped. The query never reaches
// the log.
Handler logRequests(Handler next);

// Exact-path routing. A path not in clean form is redirected (307) to its
// clean form without running any handler; a path without a route gets 404.
class Router {
 public:
  void handle(std::string path, Handler h);
  void serve(ResponseWriter& w, const Request& r) const;
  // The registered paths, in the order of registration.
  std::vector<std::string> paths() const;

 private:
  std::vector<std::pair<std::string, Handler>> routes_;
};

// The clean form of a request path: rooted, runs of "/" collapsed, "." and
// ".." segments resolved, a trailing "/" kept when the path had one and the
// result is not "/".
std::string cleanPath(std::string_view path);

// `path` percent-escaped where a URL path needs it, for a Location header.
std::string escapePath(std::string_view path);

// GET /health: name, status and version as JSON.
void handleHealth(ResponseWriter& w, const Request& r);

// POST /exit?token=...: with the right token, confirms, flushes and then
// calls `shutdown` (when present).
Handler handleExit(std::string token, std::function<void()> shutdown);

// The router New serves: /health, /exit, then one route per symbology in
// the table's order.
std::shared_ptr<Router> makeRouter(std::function<void()> shutdown, std::string exitToken);

// Compares two byte strings in time that depends on their lengths only.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace markforge::http
