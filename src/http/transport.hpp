// The HTTP/1.1 transport: a listening socket and a server that runs a Handler
// for every request on it. All of the network code stays behind this plain
// interface so that only transport.cpp pulls in Asio and Beast.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "http/handler.hpp"
#include "result.hpp"

namespace markforge::http {

// An open, listening TCP socket; owns its descriptor.
class Listener {
 public:
  Listener() = default;
  explicit Listener(int fd) : fd_(fd) {}
  Listener(Listener&& other) noexcept : fd_(other.release()) {}
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  // The port the socket is bound to (the chosen one after binding port 0), or -1.
  int port() const;
  // Gives up ownership of the descriptor.
  int release();

 private:
  int fd_ = -1;
};

// Opens a TCP listener on "host:port", host an IPv4 address. Failures read
// "listen tcp <address>: <operation>: <reason>", or
// "listen tcp <address>: invalid port" for a port outside 0..65535.
Result<Listener> listenTcp(std::string_view address);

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
};

struct ServerState;

// What serve() returns once shutdown() has closed the listener.
extern const Error ErrServerClosed;

// Serves one Handler over HTTP/1.1 with keep-alive and pipelining. Handlers
// run on a pool of worker threads that grows while handlers block; the
// network runs on one thread of its own. All members are thread-safe.
class Server {
 public:
  explicit Server(Handler handler, ServerOptions options = {});
  // Cuts off every connection and waits for running handlers to return.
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

 private:
  std::shared_ptr<ServerState> impl_;
};

}  // namespace markforge::http
