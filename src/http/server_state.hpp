// What the server's parts share: the network thread's I/O context, the
// connections, and the stop's state machine. Internal to src/http.
#pragma once

// <utility> ahead of Asio, which g++ 12 needs for Asio's headers to compile.
#include <utility>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "http/gen_queue.hpp"
#include "http/request.hpp"
#include "http/server.hpp"

namespace markforge::http {

class Session;

// The server's life, in order; it only ever moves forward. Every part of
// the stop is a move from one of these to the next.
enum class Stage {
  Ready,       // made, not serving yet
  Serving,     // the network thread runs and the listener accepts
  StopAsked,   // shutdown() or the destructor asked; the network thread has yet to act
  Draining,    // listener and idle connections closed; requests in progress finish
  CuttingOff,  // the stop's limit passed: what remains is being cut off
  Stopped,     // no connection is left (or serving never began)
};

struct ServerState {
  ServerState(Handler h, ServerOptions o, GenQueue& q) : handler(std::move(h)), opt(o), queue(q) {}

  // Network thread.
  void startAccepting();
  void doAccept();
  void beginDrain();
  void cutAll();
  void addConn(boost::asio::ip::tcp::socket socket);
  void removeConn(Session* s);
  // A request has come: the rest timer watches for the quiet after it.
  void requestCame();
  void watchRest();
  // Answers after this carry Connection: close.
  bool draining() const { return stage.load() >= Stage::Draining; }

  // Any thread.
  void endServe(const Error& e);
  // Moves to `next` if the stage is before it; true when it moved. Under mu.
  bool advance(Stage next);
  // Deferred work handed to the queue and not yet over (run or dropped).
  void jobStarted();
  void jobOver();

  const Handler handler;
  const ServerOptions opt;
  GenQueue& queue;

  // Declared first so that it outlives every socket and timer below.
  boost::asio::io_context io{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::thread ioThread;

  // Network thread only.
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  std::string localAddress;
  std::optional<boost::asio::steady_timer> acceptRetry;
  std::chrono::milliseconds acceptDelay{0};
  std::unordered_map<Session*, std::shared_ptr<Session>> conns;
  std::size_t live = 0;  // connections open
  std::optional<boost::asio::steady_timer> restTimer;
  std::uint64_t requests = 0, requestsAtRestCheck = 0;
  bool restArmed = false;

  // Written under mu, read anywhere.
  std::atomic<Stage> stage{Stage::Ready};
  // Deferred work handed to the queue and not yet over; the decrement to
  // zero happens under mu and notifies noJobs.
  std::atomic<std::size_t> jobs{0};

  // Guarded by mu.
  std::mutex mu;
  std::condition_variable cv;
  std::condition_variable noJobs;
  std::optional<Error> serveResult;
};

}  // namespace markforge::http
