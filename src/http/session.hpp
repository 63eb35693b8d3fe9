// One connection: reads requests one after another (pipelined ones wait
// their turn in the buffer), keeps each phase to its time limit, runs the
// handler, queues deferred work, writes the answers and keeps the connection
// alive or closes it. Its state belongs to the network thread; the worker
// that runs a request's deferred work reaches it through post(), or, to
// write a whole answer itself, through answerFromWorker() and the few
// fields under `shared_`.
#pragma once

// <utility> ahead of Asio, which g++ 12 needs for Asio's headers to compile.
#include <utility>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
  // From the worker of a deferred request whose answer is complete and of
  // which nothing was handed over yet: writes it to the socket itself; what
  // the socket does not take at once the network thread sends.
  void answerFromWorker(const std::shared_ptr<Exchange>& ex);
  const std::string& remote() const { return remote_; }

 private:
  enum class Phase { WaitRequest, ReadHeader, ReadBody, Answering, Lingering, Closed };

  // What one read asks for. Small, because a waiting connection keeps what it
  // was given: thousands queued for a slot must not hold 64 KiB each. The
  // parser asks for more itself when a header section is larger.
  static constexpr std::size_t kReadChunk = 4 * 1024;
  static constexpr std::size_t kBackgroundCap = 64 * 1024;
  static constexpr auto kLinger = std::chrono::milliseconds(500);

  // The connection's one timer: it closes the connection at the earlier of
  // the read and write deadlines. Moving a deadline later costs nothing; the
  // timer, when it fires early, waits again for what is due then.
  void setReadDeadline(std::optional<Clock::time_point> at);
  void setWriteDeadline(std::optional<Clock::time_point> at);
  void armTimer();
  void onTimer(std::uint64_t gen, const boost::system::error_code& ec);
  void waitRequest();
  // Reads the next bytes into the buffer, then calls `done(ec, n)`. Right
  // after a read of this connection's own that left the socket empty, in the
  // same turn of the network thread, it waits for readiness and reads then;
  // otherwise Asio tries a read at once, which mostly finds nothing yet.
  template <class Done>
  void readSome(Done done);
  // One non-blocking read into the buffer: the bytes read, 0 with `eof` at
  // the end of the stream, or `would_block` when there were none.
  std::size_t readNow(boost::system::error_code& ec);
  void startRead();
  void readFailed(const boost::system::error_code& ec);
  void onHeader(const boost::system::error_code& ec);
  void readBody();
  void dispatch();
  void backgroundRead();
  void onBackgroundRead(const boost::system::error_code& ec, std::size_t n);
  void peerGone();
  // A worker wrote the whole answer: goes on as after any answer. False
  // when there was none to take.
  bool settle();
  void afterAnswer(Clock::time_point answeredAt = Clock::now());
  void refuse(int status);
  void linger();
  void lingerRead();
  void writeDone(const std::shared_ptr<Exchange>& ex, const boost::system::error_code& ec);

  ServerState& srv_;
  boost::asio::ip::tcp::socket sock_;
  boost::beast::flat_buffer buf_;
  boost::asio::steady_timer timer_;
  std::optional<Clock::time_point> readAt_, writeAt_;
  Clock::time_point armedAt_;  // when the pending wait ends, if `timerPending_`
  std::uint64_t timerGen_ = 0;
  bool timerPending_ = false;
  const Clock::time_point acceptedAt_;
  std::string remote_;

  Phase phase_ = Phase::WaitRequest;
  bool firstRequest_ = true;
  bool peerClosed_ = false;
  bool closeAfter_ = false;
  bool bgPending_ = false;
  bool resumeAfterBackground_ = false;
  // Set while the handler of a read that emptied the socket runs: no epoll
  // wait can have taken a readiness edge since, so waiting for the next one
  // misses nothing.
  bool drained_ = false;
  std::optional<Clock::time_point> headerDeadline_, readDeadline_;
  std::optional<bhttp::request_parser<DiscardBody>> parser_;
  Request request_;
  RequestInfo info_;
  std::shared_ptr<EndSignal> end_;
  std::shared_ptr<Exchange> exchange_;      // the request being answered
  std::optional<GenQueue::Ticket> queued_;  // its deferred work, while it may still wait
  std::function<void()> onDropped_;         // what to do should it never run

  // Shared with the worker that writes an answer itself. `watching` and
  // `answered` are sequentially consistent: when the worker has written an
  // answer and the network thread stops watching, at least one of them sees
  // the other's store, so the answer is taken up by the one or nudged by the
  // other.
  struct Shared {
    std::mutex mu;     // held while a worker writes, so the socket cannot close under it
    bool open = true;  // under mu: false once close() began
    std::atomic<bool> watching =
        false;  // a background read is pending on an empty buffer: the network thread comes back by itself
    std::atomic<bool> answered = false;  // a worker wrote a whole answer the network thread has not taken yet
    bool closes = false;                 // that answer ends the connection (written before `answered`)
    Clock::time_point answeredAt;        // when it was written (likewise)
  };
  const int fd_;
  Shared shared_;
};

template <class ConstBufferSequence>
std::size_t DiscardBody::reader::put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
  ec = {};
  return boost::asio::buffer_size(buffers);
}

}  // namespace markforge::http
