// The answering side of a connection: the answers a handler hands over,
// written through Beast on the network thread, and the whole answers the
// worker of a deferred request writes itself.
#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>

#include "http/exchange.hpp"
#include "http/server_state.hpp"
#include "http/session.hpp"

namespace markforge::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Sends what `writer` has left with non-blocking sendmsg calls until it is
// done or the socket takes no more; `ec` tells a failure.
void sendNow(int fd, bhttp::response_serializer<bhttp::string_body>& writer, error_code& ec) {
  while (!writer.is_done()) {
    iovec iov[32];
    std::size_t count = 0;
    writer.next(ec, [&](error_code&, const auto& buffers) {
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        const asio::const_buffer b(*it);
        if (b.size() == 0) continue;
        if (count == std::size(iov)) break;
        iov[count++] = {const_cast<void*>(b.data()), b.size()};
      }
    });
    if (ec) return;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) ec = error_code(errno, boost::system::system_category());
      return;
    }
    writer.consume(static_cast<std::size_t>(sent));
  }
}

}  // namespace

void Session::answerFromWorker(const std::shared_ptr<Exchange>& ex) {
  Exchange& x = *ex;
  bool nudge = true;
  bool sent = false;
  error_code ec;
  {
    std::lock_guard<std::mutex> lock(shared_.mu);
    if (!shared_.open) return;  // closed meanwhile: nothing more goes out
    const bool stopping = srv_.draining();
    const std::size_t length = x.info_.head ? x.headLength_ : x.body_.size();
    x.whole_ = std::make_unique<Outgoing<bhttp::string_body>>(
        answerHead(x.status_, x.sent_, x.info_, true, length, stopping, x.framing_));
    x.whole_->res.body() = std::move(x.body_);
    x.body_.clear();
    x.whole_->writer.emplace(x.whole_->res);
    sendNow(fd_, *x.whole_->writer, ec);
    sent = !ec && x.whole_->writer->is_done();
    if (sent) {
      // Freed here, into this worker's own heap, rather than by the network
      // thread, whose free would take that heap's lock while this worker
      // allocates from it.
      x.whole_.reset();
    }
  }
  if (sent) {
    shared_.closes = x.framing_.closeAfter;
    shared_.answeredAt = Clock::now();
    shared_.answered.store(true);
    // Unless it ends the connection, the network thread takes the answer
    // as done when it next looks: at the next request's bytes or the time
    // limit. The stop looks too, but may have looked just before `answered`
    // was set: then this sees the stop (both are sequentially consistent).
    nudge = !shared_.watching.load() || x.framing_.closeAfter || srv_.draining();
  }
  if (!nudge) return;
  post([ex, ec](Session& s) {
    if (s.srv_.draining()) s.drain();  // as the stop would have found the connection
    if (s.settle() || s.phase_ != Phase::Answering || ex != s.exchange_) return;
    if (ec) {
      s.close();
      return;
    }
    Exchange& x = *ex;
    // All of it went out, and the answer was taken as done already (its
    // connection waits for a background read to end before it goes on).
    if (!x.whole_) return;
    // The socket took part of it: the rest goes out from here.
    x.headSent_ = true;
    x.last_ = true;
    x.busy_ = true;
    bhttp::async_write(s.sock_, *x.whole_->writer,
                       [self = s.shared_from_this(), ex](const error_code& e, std::size_t) { self->writeDone(ex, e); });
  });
}

bool Session::settle() {
  if (phase_ != Phase::Answering || !shared_.answered.exchange(false)) return false;
  if (shared_.closes) closeAfter_ = true;
  afterAnswer(shared_.answeredAt);
  return true;
}

void Session::pump(const std::shared_ptr<Exchange>& ex) {
  Exchange& x = *ex;
  if (phase_ != Phase::Answering || ex != exchange_) {
    // Closed: nothing more goes out; whoever waits for a part hears so.
    for (auto* list : {&x.writing_, &x.waiting_}) {
      for (auto& done : *list) done(false);
      list->clear();
    }
    return;
  }
  if (x.busy_) return;
  if (!x.headSent_ && x.last_) {
    // The whole answer at once: one message with its length.
    const std::size_t length = x.info_.head ? x.headLength_ : x.outbox_.size();
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>(
        answerHead(x.status_, x.sent_, x.info_, true, length, srv_.draining(), x.framing_));
    res->body() = std::move(x.outbox_);
    x.outbox_.clear();
    x.headSent_ = true;
    x.busy_ = true;
    x.writing_ = std::move(x.waiting_);
    x.waiting_.clear();
    bhttp::async_write(sock_, *res, [self = shared_from_this(), ex, res](const error_code& ec, std::size_t) {
      self->writeDone(ex, ec);
    });
    return;
  }
  if (x.headSent_ && x.outbox_.empty() && !x.last_) {
    for (auto& done : x.waiting_) done(true);  // nothing new to send
    x.waiting_.clear();
    return;
  }
  // The head goes out before the body is complete: a serializer that sends
  // the rest as it comes (chunks, or for HTTP/1.0 up to the close).
  if (!x.headSent_) {
    x.stream_ = std::make_unique<Outgoing<bhttp::buffer_body>>(
        answerHead(x.status_, x.sent_, x.info_, false, 0, srv_.draining(), x.framing_));
    x.stream_->writer.emplace(x.stream_->res);
    x.headSent_ = true;
  }
  x.inFlight_ = std::move(x.outbox_);
  x.outbox_.clear();
  auto& body = x.stream_->res.body();
  body.data = x.inFlight_.empty() ? nullptr : x.inFlight_.data();
  body.size = x.inFlight_.size();
  body.more = !x.last_;
  x.busy_ = true;
  x.writing_ = std::move(x.waiting_);
  x.waiting_.clear();
  bhttp::async_write(sock_, *x.stream_->writer, [self = shared_from_this(), ex](error_code ec, std::size_t) {
    if (ec == bhttp::error::need_buffer) ec = {};  // the part is out; the serializer waits for more
    self->writeDone(ex, ec);
  });
}

void Session::writeDone(const std::shared_ptr<Exchange>& ex, const error_code& ec) {
  Exchange& x = *ex;
  x.busy_ = false;
  x.inFlight_.clear();
  auto written = std::move(x.writing_);
  x.writing_.clear();
  if (ec) close();
  for (auto& done : written) done(!ec);
  if (ec || phase_ != Phase::Answering || ex != exchange_) return;
  if (x.framing_.closeAfter) closeAfter_ = true;
  const bool complete = x.last_ && x.outbox_.empty() && (!x.stream_ || x.stream_->writer->is_done());
  if (complete) {
    afterAnswer();
  } else {
    pump(ex);
  }
}

// The answer is written: next request, or close.
void Session::afterAnswer(Clock::time_point answeredAt) {
  setWriteDeadline(std::nullopt);
  // A background read still under way simply goes on as the wait for the
  // next request; only when something else must read first is it stopped.
  if (bgPending_ && (closeAfter_ || buf_.size() > 0 || srv_.draining())) {
    resumeAfterBackground_ = true;
    error_code ec;
    sock_.cancel(ec);
    return;
  }
  const bool closeAfter = closeAfter_;
  closeAfter_ = false;
  exchange_.reset();
  queued_.reset();
  onDropped_ = nullptr;
  end_.reset();
  if (bgPending_) {
    phase_ = Phase::WaitRequest;
    const auto idle = srv_.opt.idleTimeout;
    setReadDeadline(idle.count() > 0 ? std::optional(answeredAt + idle) : std::nullopt);
    return;
  }
  // A large header section leaves a large buffer behind; idle connections keep a small one.
  if (buf_.size() == 0 && buf_.capacity() > 2 * kReadChunk) buf_.shrink_to_fit();
  if (closeAfter) {
    linger();
    return;
  }
  waitRequest();
}

// Answers a request the transport refuses itself, then closes.
void Session::refuse(int status) {
  phase_ = Phase::Answering;  // owns the socket's write side until closed
  setReadDeadline(std::nullopt);
  closeAfter_ = true;
  auto res = std::make_shared<bhttp::response<bhttp::string_body>>(refusal(status));
  bhttp::async_write(sock_, *res, [self = shared_from_this(), res](const error_code& ec, std::size_t) {
    if (self->phase_ != Phase::Answering) return;
    if (ec) {
      self->close();
      return;
    }
    self->afterAnswer();
  });
}

// Closes after an answer: stop sending, then drop what the client still
// sends for a moment so that a reset does not destroy the answer on its way.
void Session::linger() {
  phase_ = Phase::Lingering;
  setWriteDeadline(std::nullopt);
  error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) {
    close();
    return;
  }
  setReadDeadline(Clock::now() + kLinger);
  lingerRead();
}

void Session::lingerRead() {
  buf_.clear();
  sock_.async_read_some(buf_.prepare(kReadChunk), [self = shared_from_this()](const error_code& ec, std::size_t) {
    if (self->phase_ != Phase::Lingering) return;
    if (ec) {
      self->close();
      return;
    }
    self->lingerRead();
  });
}

}  // namespace markforge::http
