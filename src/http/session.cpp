#include "http/session.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <exception>

#include "http/exchange.hpp"
#include "http/server_state.hpp"
#include "log/log.hpp"
#include "text/ascii.hpp"

namespace markforge::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// What one read asks for. Small, because a waiting connection keeps what it
// was given: thousands queued for a slot must not hold 64 KiB each. The
// parser asks for more itself when a header section is larger.
constexpr std::size_t kReadChunk = 4 * 1024;
constexpr std::size_t kBackgroundCap = 64 * 1024;
constexpr auto kLinger = std::chrono::milliseconds(500);

}  // namespace

Session::Session(ServerState& srv, tcp::socket socket)
    : srv_(srv),
      sock_(std::move(socket)),
      buf_(srv.opt.maxHeaderBytes + kReadChunk),
      readTimer_(srv.io),
      writeTimer_(srv.io),
      acceptedAt_(Clock::now()) {
  error_code ec;
  const auto remote = sock_.remote_endpoint(ec);
  if (!ec) remote_ = remote.address().to_string() + ":" + std::to_string(remote.port());
  sock_.set_option(tcp::no_delay(true), ec);
}

void Session::drain() {
  if (phase_ == Phase::WaitRequest) close();
}

void Session::close() {
  if (phase_ == Phase::Closed) return;
  auto self = shared_from_this();
  phase_ = Phase::Closed;
  // Deferred work still waiting for a slot leaves the queue first, before
  // the client can see the close: it never runs.
  if (queued_ && srv_.queue.cancel(*queued_)) {
    if (onDropped_) onDropped_();
    srv_.jobOver();
  }
  queued_.reset();
  onDropped_ = nullptr;
  error_code ec;
  sock_.shutdown(tcp::socket::shutdown_both, ec);
  sock_.close(ec);
  readTimer_.cancel();
  writeTimer_.cancel();
  if (end_) {
    auto end = std::move(end_);
    end->fire();
  }
  if (exchange_) {
    auto ex = std::move(exchange_);
    pump(ex);  // lets a worker waiting in flush() go on
  }
  srv_.removeConn(this);
}

void Session::post(std::function<void(Session&)> fn) {
  asio::post(srv_.io, [self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
}

void Session::armRead(Clock::time_point at) {
  const std::uint64_t gen = ++readGen_;
  readTimer_.expires_at(at);
  readTimer_.async_wait([self = shared_from_this(), gen](const error_code& ec) {
    if (!ec && gen == self->readGen_) self->close();
  });
}

void Session::disarmRead() {
  ++readGen_;
  readTimer_.cancel();
}

// Before a request: waits for its first bytes (unless some are buffered).
// A new connection has the header limit counted from its acceptance; a
// kept-alive one waits up to the idle limit.
void Session::waitRequest() {
  if (srv_.draining() || (peerClosed_ && buf_.size() == 0)) {
    linger();
    return;
  }
  if (buf_.size() > 0) {
    startRead();
    return;
  }
  phase_ = Phase::WaitRequest;
  const auto limit = firstRequest_ ? srv_.opt.readHeaderTimeout : srv_.opt.idleTimeout;
  const auto from = firstRequest_ ? acceptedAt_ : Clock::now();
  if (limit.count() > 0) {
    armRead(from + limit);
  } else {
    disarmRead();
  }
  sock_.async_read_some(buf_.prepare(kReadChunk), [self = shared_from_this()](const error_code& ec, std::size_t n) {
    self->buf_.commit(n);
    if (self->phase_ != Phase::WaitRequest) return;
    if (ec) {
      self->close();
      return;
    }
    self->startRead();
  });
}

void Session::startRead() {
  phase_ = Phase::ReadHeader;
  const auto t0 = firstRequest_ ? acceptedAt_ : Clock::now();
  firstRequest_ = false;
  headerDeadline_.reset();
  readDeadline_.reset();
  if (srv_.opt.readHeaderTimeout.count() > 0) headerDeadline_ = t0 + srv_.opt.readHeaderTimeout;
  if (srv_.opt.readTimeout.count() > 0) readDeadline_ = t0 + srv_.opt.readTimeout;
  std::optional<Clock::time_point> first = headerDeadline_;
  if (readDeadline_ && (!first || *readDeadline_ < *first)) first = readDeadline_;
  if (first) {
    armRead(*first);
  } else {
    disarmRead();
  }
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(srv_.opt.maxHeaderBytes, UINT32_MAX)));
  parser_->body_limit(srv_.opt.maxBodyBytes);
  bhttp::async_read_header(sock_, buf_, *parser_, [self = shared_from_this()](const error_code& ec, std::size_t) {
    if (self->phase_ != Phase::ReadHeader) return;
    self->onHeader(ec);
  });
}

// A failed read: a parse fault is answered, a broken or closed connection is just closed.
void Session::readFailed(const error_code& ec) {
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    refuse(431);
  } else if (ec == bhttp::error::body_limit) {
    refuse(413);
  } else if (ec == bhttp::error::bad_version && otherHttpVersion(buf_)) {
    refuse(505);
  } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
             ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    refuse(400);
  } else {
    close();
  }
}

void Session::onHeader(const error_code& ec) {
  if (ec) {
    readFailed(ec);
    return;
  }
  if (srv_.opt.writeTimeout.count() > 0) {
    const std::uint64_t gen = ++writeGen_;
    writeTimer_.expires_after(srv_.opt.writeTimeout);
    writeTimer_.async_wait([self = shared_from_this(), gen](const error_code& e) {
      if (!e && gen == self->writeGen_) self->close();
    });
  }
  auto& msg = parser_->get();
  const auto hosts = msg.count(bhttp::field::host);
  if ((msg.version() >= 11 && hosts == 0) || hosts > 1) {
    refuse(400);
    return;
  }
  const auto targetText = msg.target();
  auto target = parseTarget(std::string_view(targetText.data(), targetText.size()));
  if (!target) {
    refuse(400);
    return;
  }
  const auto method = msg.method_string();
  request_.method.assign(method.data(), method.size());
  request_.path = std::move(target->path);
  request_.rawQuery = std::move(target->rawQuery);
  info_.head = request_.method == "HEAD";
  info_.http10 = msg.version() == 10;
  info_.keepAlive = msg.keep_alive();

  if (parser_->is_done()) {
    dispatch();
    return;
  }
  phase_ = Phase::ReadBody;
  const auto expect = msg[bhttp::field::expect];
  if (!info_.http10 && text::equalFold(std::string_view(expect.data(), expect.size()), "100-continue")) {
    auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, 11);
    bhttp::async_write(sock_, *cont, [self = shared_from_this(), cont](const error_code& e, std::size_t) {
      if (self->phase_ != Phase::ReadBody) return;
      if (e) {
        self->close();
        return;
      }
      self->readBody();
    });
    return;
  }
  readBody();
}

void Session::readBody() {
  if (readDeadline_) {
    armRead(*readDeadline_);
  } else {
    disarmRead();
  }
  bhttp::async_read(sock_, buf_, *parser_, [self = shared_from_this()](const error_code& ec, std::size_t) {
    if (self->phase_ != Phase::ReadBody) return;
    if (ec) {
      self->readFailed(ec);
      return;
    }
    self->dispatch();
  });
}

// Runs the handler here, on the network thread. Work it defers waits in the
// generation queue while the connection watches for its client going away.
void Session::dispatch() {
  srv_.requestCame();
  phase_ = Phase::Answering;
  disarmRead();
  parser_.reset();
  end_ = std::make_shared<EndSignal>();
  request_.end = end_;
  auto ex = std::make_shared<Exchange>(shared_from_this(), info_, std::move(request_));
  request_ = Request{};
  exchange_ = ex;
  const auto panic = [&](const char* what) {
    log::print("http: panic serving " + remote_ + ": " + what);
    close();
  };
  try {
    srv_.handler(*ex, ex->request());
  } catch (const std::exception& e) {
    panic(e.what());
    return;
  } catch (...) {
    panic("unknown exception");
    return;
  }
  std::optional<Deferred> work = ex->takeDeferred();
  if (!work) {
    ex->finish();
    return;
  }
  onDropped_ = std::move(work->dropped);
  srv_.jobStarted();
  ServerState* srv = &srv_;
  queued_ = srv_.queue.submit([ex, srv, run = std::move(work->run)]() mutable {
    ex->runDeferred(run);
    ex.reset();  // before the server may go: it waits for jobOver()
    run = nullptr;
    srv->jobOver();
  });
  if (peerClosed_) {
    peerGone();
  } else {
    backgroundRead();
  }
}

// While a request is answered, keep reading so that a client that goes away
// ends the request. Bytes that arrive stay buffered for the next request.
void Session::backgroundRead() {
  if (bgPending_ || peerClosed_ || buf_.size() >= kBackgroundCap) return;
  bgPending_ = true;
  sock_.async_read_some(buf_.prepare(kReadChunk), [self = shared_from_this()](const error_code& ec, std::size_t n) {
    self->bgPending_ = false;
    self->buf_.commit(n);
    if (self->phase_ == Phase::WaitRequest) {  // the answer went out meanwhile: this is the next request
      if (ec) {
        self->close();
        return;
      }
      self->startRead();
      return;
    }
    if (self->phase_ != Phase::Answering) return;
    if (ec && ec != asio::error::operation_aborted) {
      self->peerClosed_ = true;
      self->peerGone();
    }
    if (self->resumeAfterBackground_) {
      self->resumeAfterBackground_ = false;
      self->afterAnswer();
      return;
    }
    if (!ec) self->backgroundRead();
  });
}

// The client has stopped sending: its request ends, and deferred work that
// is still waiting leaves the queue; the request is answered as the handler
// left it, with nothing written.
void Session::peerGone() {
  if (end_) end_->fire();
  if (queued_ && srv_.queue.cancel(*queued_)) {
    queued_.reset();
    auto dropped = std::move(onDropped_);
    if (dropped) dropped();
    srv_.jobOver();
    if (exchange_) exchange_->finish();
  }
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
    x.stream_.emplace(answerHead(x.status_, x.sent_, x.info_, false, 0, srv_.draining(), x.framing_));
    x.serializer_.emplace(*x.stream_);
    x.headSent_ = true;
  }
  x.inFlight_ = std::move(x.outbox_);
  x.outbox_.clear();
  auto& body = x.stream_->body();
  body.data = x.inFlight_.empty() ? nullptr : x.inFlight_.data();
  body.size = x.inFlight_.size();
  body.more = !x.last_;
  x.busy_ = true;
  x.writing_ = std::move(x.waiting_);
  x.waiting_.clear();
  bhttp::async_write(sock_, *x.serializer_, [self = shared_from_this(), ex](error_code ec, std::size_t) {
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
  const bool complete = x.last_ && x.outbox_.empty() && (!x.serializer_ || x.serializer_->is_done());
  if (complete) {
    afterAnswer();
  } else {
    pump(ex);
  }
}

// The answer is written: next request, or close.
void Session::afterAnswer() {
  ++writeGen_;
  writeTimer_.cancel();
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
    if (srv_.opt.idleTimeout.count() > 0) {
      armRead(Clock::now() + srv_.opt.idleTimeout);
    } else {
      disarmRead();
    }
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
  disarmRead();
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
  ++writeGen_;
  writeTimer_.cancel();
  error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) {
    close();
    return;
  }
  armRead(Clock::now() + kLinger);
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
