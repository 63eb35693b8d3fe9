// One connection: reads requests one after another (pipelined ones wait
// their turn in the buffer), keeps each phase to its time limit, runs the
// handler, queues deferred work, writes the answers and keeps the connection
// alive or closes it. Its state belongs to the network thread; the worker
// that runs a request's deferred work reaches it only through post().
#pragma once

// <utility> ahead of Asio, which g++ 12 needs for Asio's headers to compile.
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/gen_queue.hpp"
#include "http/request.hpp"
#include "http/wire.hpp"

namespace markforge::http {

struct ServerState;
class Exchange;

// A request body is read and dropped: handlers never look at it.
struct DiscardBody {
  struct value_type {};
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec);
    void finish(boost::system::error_code& ec) { ec = {}; }
  };
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Clock = std::chrono::steady_clock;

  Session(ServerState& srv, boost::asio::ip::tcp::socket socket);

  void start() { waitRequest(); }
  // The stop began: close now if no request is under way, else after its answer.
  void drain();
  // Closes at once, ending the request in progress.
  void close();

  // From the exchange, on the network thread: sends what it has handed over.
  void pump(const std::shared_ptr<Exchange>& ex);
  // From the worker of a deferred request: runs `fn` on the network thread.
  void post(std::function<void(Session&)> fn);
  const std::string& remote() const { return remote_; }

 private:
  enum class Phase { WaitRequest, ReadHeader, ReadBody, Answering, Lingering, Closed };

  void armRead(Clock::time_point at);
  void disarmRead();
  void waitRequest();
  void startRead();
  void readFailed(const boost::system::error_code& ec);
  void onHeader(const boost::system::error_code& ec);
  void readBody();
  void dispatch();
  void backgroundRead();
  void peerGone();
  void afterAnswer();
  void refuse(int status);
  void linger();
  void lingerRead();
  void writeDone(const std::shared_ptr<Exchange>& ex, const boost::system::error_code& ec);

  ServerState& srv_;
  boost::asio::ip::tcp::socket sock_;
  boost::beast::flat_buffer buf_;
  boost::asio::steady_timer readTimer_;
  boost::asio::steady_timer writeTimer_;
  std::uint64_t readGen_ = 0;
  std::uint64_t writeGen_ = 0;
  const Clock::time_point acceptedAt_;
  std::string remote_;

  Phase phase_ = Phase::WaitRequest;
  bool firstRequest_ = true;
  bool peerClosed_ = false;
  bool closeAfter_ = false;
  bool bgPending_ = false;
  bool resumeAfterBackground_ = false;
  std::optional<Clock::time_point> headerDeadline_, readDeadline_;
  std::optional<bhttp::request_parser<DiscardBody>> parser_;
  Request request_;
  RequestInfo info_;
  std::shared_ptr<EndSignal> end_;
  std::shared_ptr<Exchange> exchange_;          // the request being answered
  std::optional<GenQueue::Ticket> queued_;      // its deferred work, while it may still wait
  std::function<void()> onDropped_;             // what to do should it never run
};

template <class ConstBufferSequence>
std::size_t DiscardBody::reader::put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
  ec = {};
  return boost::asio::buffer_size(buffers);
}

}  // namespace markforge::http
