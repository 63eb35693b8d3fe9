// The HTTP/1.1 transport: a server that runs a Handler for every request on a
// listening socket. All of the network code stays behind this plain
// interface: only the transport's own files pull in Asio and Beast.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "http/gen_queue.hpp"
#include "http/listener.hpp"
#include "http/request.hpp"
#include "result.hpp"

namespace markforge::http {

struct ServerOptions {
  // A zero duration means no limit.
  // From the start of reading a request until its header section is in.
  std::chrono::milliseconds readHeaderTimeout{std::chrono::seconds(5)};
  // From the start of reading a request until the whole request, body included, is in.
  std::chrono::milliseconds readTimeout{std::chrono::seconds(10)};
  // From the arrival of a request's header section until its answer is written;
  // also bounds how long the handler may take.
  std::chrono::milliseconds writeTimeout{std::chrono::seconds(30)};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(120)};
  // Request line and header fields together; larger ones get 431.
  std::size_t maxHeaderBytes = std::size_t{1} << 20;
  // Request bodies are read and dropped; larger ones get 413.
  std::size_t maxBodyBytes = std::size_t{1} << 20;
  // Runs on the network thread once no request has come for `restAfter`
  // after some did: the moment to give memory back. May be empty.
  std::function<void()> atRest;
  std::chrono::milliseconds restAfter{std::chrono::seconds(1)};
};

struct ServerState;

// What serve() returns once shutdown() has closed the listener.
extern const SentinelError ErrServerClosed;

// Serves one Handler over HTTP/1.1 with keep-alive and pipelining, on one
// network thread of its own. Handlers run on that thread and must not
// block: work they defer (ResponseWriter::defer) waits in `queue` for one of
// its workers. The Request a handler gets stays valid until its answer is
// complete, deferred work included. All members are thread-safe.
class Server {
 public:
  explicit Server(Handler handler, ServerOptions options = {}, GenQueue& queue = genSem());
  // Cuts off every connection and waits for deferred work under way to return.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts connections on `listener` until it is closed, then returns: with
  // ErrServerClosed when shutdown() closed it, with another error otherwise.
  // Connections keep being served after it returns, until shutdown() or
  // the destructor ends them.
  Error serve(Listener listener);

  // Closes the listener and idle connections at once, lets requests in
  // progress finish and closes their connections after the answer, and
  // returns when no connection is left (true) or when `limit` has passed,
  // in which case what remains is cut off (false). May be called again, or
  // from several threads at once; each call waits like the first.
  bool shutdown(std::chrono::milliseconds limit);

  // Begins the stop shutdown() waits for, and returns at once; from any
  // thread, the network thread (a handler) included.
  void beginShutdown();

 private:
  std::shared_ptr<ServerState> impl_;
};

}  // namespace markforge::http
