#include "http/session.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <exception>

#include "http/exchange.hpp"
#include "http/server_state.hpp"
#include "log/log.hpp"
#include "text/ascii.hpp"

namespace markforge::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

Session::Session(ServerState& srv, tcp::socket socket)
    : srv_(srv),
      sock_(std::move(socket)),
      buf_(srv.opt.maxHeaderBytes + kReadChunk),
      timer_(srv.io),
      acceptedAt_(Clock::now()),
      fd_(sock_.native_handle()) {
  error_code ec;
  const auto remote = sock_.remote_endpoint(ec);
  if (!ec) remote_ = remote.address().to_string() + ":" + std::to_string(remote.port());
  sock_.set_option(tcp::no_delay(true), ec);
}

void Session::drain() {
  if (phase_ == Phase::Answering && shared_.answered.load() && !shared_.closes && buf_.size() == 0) {
    close();  // its worker wrote the answer and it is idle since, as after an answer of the network thread's
    return;
  }
  settle();
  if (phase_ == Phase::WaitRequest) close();
}

void Session::close() {
  if (phase_ == Phase::Closed) return;
  auto self = shared_from_this();
  phase_ = Phase::Closed;
  {
    std::lock_guard<std::mutex> lock(shared_.mu);  // waits for a worker's write in progress
    shared_.open = false;
  }
  if (shared_.answered.exchange(false)) {  // a worker wrote the whole answer: no request is in progress
    end_.reset();
    exchange_.reset();
  }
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
  readAt_.reset();
  writeAt_.reset();
  timer_.cancel();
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

void Session::setReadDeadline(std::optional<Clock::time_point> at) {
  readAt_ = at;
  armTimer();
}

void Session::setWriteDeadline(std::optional<Clock::time_point> at) {
  writeAt_ = at;
  armTimer();
}

void Session::armTimer() {
  std::optional<Clock::time_point> due = readAt_;
  if (writeAt_ && (!due || *writeAt_ < *due)) due = writeAt_;
  if (!due || (timerPending_ && armedAt_ <= *due)) return;
  const std::uint64_t gen = ++timerGen_;  // a wait this replaces ends as aborted and is ignored
  timerPending_ = true;
  armedAt_ = *due;
  timer_.expires_at(*due);
  timer_.async_wait([self = shared_from_this(), gen](const error_code& ec) { self->onTimer(gen, ec); });
}

void Session::onTimer(std::uint64_t gen, const error_code& ec) {
  if (gen != timerGen_) return;
  timerPending_ = false;
  if (ec || phase_ == Phase::Closed) return;
  settle();  // an answer a worker wrote ends the write limit
  const auto now = Clock::now();
  if ((readAt_ && *readAt_ <= now) || (writeAt_ && *writeAt_ <= now)) {
    close();
    return;
  }
  armTimer();
}

namespace {

// Holds `flag` at `value` while a handler runs, and clears it after.
class FlagScope {
 public:
  FlagScope(bool& flag, bool value) : flag_(flag) { flag_ = value; }
  ~FlagScope() { flag_ = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

std::size_t Session::readNow(error_code& ec) {
  if (!sock_.is_open()) {  // its descriptor may be another connection's by now
    ec = asio::error::bad_descriptor;
    return 0;
  }
  const auto space = buf_.prepare(kReadChunk);
  for (;;) {
    const ssize_t got = ::recv(fd_, space.data(), space.size(), MSG_DONTWAIT);
    if (got > 0) {
      buf_.commit(static_cast<std::size_t>(got));
      ec = {};
      return static_cast<std::size_t>(got);
    }
    if (got == 0) {
      ec = asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    ec = errno == EAGAIN || errno == EWOULDBLOCK ? error_code(asio::error::would_block)
                                                 : error_code(errno, boost::system::system_category());
    return 0;
  }
}

// Asio 1.18 tries a read at once whenever a socket's last read found bytes,
// so the read after each request would cost a recv that finds none. A read
// that leaves fewer bytes than it asked for has emptied the socket; until
// the network thread next waits in epoll, anything that arrives after it
// raises a readiness edge still to come, so waiting for that edge is enough.
// Otherwise this tries a read at once, as Asio would, and waits only when it
// finds nothing.
template <class Done>
void Session::readSome(Done done) {
  if (!drained_) {
    error_code ec;
    const std::size_t n = readNow(ec);
    if (ec != asio::error::would_block) {
      asio::post(srv_.io, [self = shared_from_this(), done = std::move(done), ec, n]() mutable { done(ec, n); });
      return;
    }
  }
  sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), done = std::move(done)](error_code ec) mutable {
    std::size_t n = 0;
    if (!ec) n = self->readNow(ec);
    if (ec == asio::error::would_block) {  // readiness without bytes: still empty, wait again
      FlagScope drained(self->drained_, true);
      self->readSome(std::move(done));
      return;
    }
    FlagScope drained(self->drained_, !ec && n < kReadChunk);
    done(ec, n);
  });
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
  setReadDeadline(limit.count() > 0 ? std::optional(from + limit) : std::nullopt);
  readSome([self = shared_from_this()](const error_code& ec, std::size_t) {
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
  setReadDeadline(first);
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(srv_.opt.maxHeaderBytes, UINT32_MAX)));
  parser_->body_limit(srv_.opt.maxBodyBytes);
  if (buf_.size() > 0) {
    // Mostly the whole header section is already here: parsed at once, in
    // the turn of the read that brought it, as Beast's read would parse it.
    error_code ec;
    buf_.consume(parser_->put(buf_.data(), ec));
    if (ec != bhttp::error::need_more && (ec || parser_->is_header_done())) {
      onHeader(ec);
      return;
    }
  }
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
  if (srv_.opt.writeTimeout.count() > 0) setWriteDeadline(Clock::now() + srv_.opt.writeTimeout);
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
  setReadDeadline(readDeadline_);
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
  setReadDeadline(std::nullopt);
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
  if (buf_.size() == 0) shared_.watching.store(true);
  readSome([self = shared_from_this()](const error_code& ec, std::size_t n) { self->onBackgroundRead(ec, n); });
}

void Session::onBackgroundRead(const error_code& ec, std::size_t) {
  bgPending_ = false;
  shared_.watching.store(false);
  if (phase_ == Phase::Answering && shared_.answered.exchange(false)) {
    if (shared_.closes) closeAfter_ = true;
    // A worker wrote the answer before this read ended: as after any answer
    // whose next request's read ended so.
    if (ec) {
      close();
      return;
    }
    afterAnswer();
    return;
  }
  if (phase_ == Phase::WaitRequest) {  // the answer went out meanwhile: this is the next request
    if (ec) {
      close();
      return;
    }
    startRead();
    return;
  }
  if (phase_ != Phase::Answering) return;
  if (ec && ec != asio::error::operation_aborted) {
    peerClosed_ = true;
    peerGone();
  }
  if (resumeAfterBackground_) {
    resumeAfterBackground_ = false;
    afterAnswer();
    return;
  }
  if (!ec) backgroundRead();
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

}  // namespace markforge::http
