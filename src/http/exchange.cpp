/*
 * Buffers a handler's answer and passes it in parts to the network thread, where the session sends
 * it. The handler's side collects status, fields and body; hand() moves the body collected so far
 * into the outbox, directly on the network thread or by a posted call from a worker. An answer
 * that deferred work completes without a flush skips that path and goes to the session whole.
 */
#include "http/exchange.hpp"

#include <exception>
#include <future>

#include "http/session.hpp"
#include "log/log.hpp"

namespace markforge::http {

Exchange::Exchange(std::shared_ptr<Session> session, RequestInfo info, Request request)
    : session_(std::move(session)), info_(info), request_(std::move(request)) {}

void Exchange::writeHeader(int status) {
  if (status_ != 0) return;
  if (status < 100 || status > 999) {
    log::print("http: invalid WriteHeader code " + std::to_string(status));
    return;
  }
  status_ = status;
  sent_ = header_.fields();
}

void Exchange::write(std::string_view bytes) {
  if (status_ == 0) writeHeader(200);
  if (!bodyAllowed(status_) || bytes.empty()) return;
  if (info_.head) {
    headLength_ += bytes.size();
    return;
  }
  body_.append(bytes);
}

void Exchange::flush() {
  if (status_ == 0) writeHeader(200);
  if (onNetwork_) {
    hand(false, nullptr);
    return;
  }
  // Blocking until the callback has run also keeps the promise, which it captures by reference,
  // alive for it.
  std::promise<void> handed;
  auto future = handed.get_future();
  hand(false, [&handed](bool) { handed.set_value(); });
  future.wait();
}

std::optional<Deferred> Exchange::takeDeferred() {
  std::optional<Deferred> work = std::move(deferred_);
  // A moved-from optional still holds a value, so it is reset by hand; a second call then finds
  // nothing.
  deferred_.reset();
  if (work) onNetwork_ = false;
  return work;
}

void Exchange::runDeferred(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    log::print("http: panic serving " + session_->remote() + ": " + e.what());
    session_->post([](Session& s) { s.close(); });
    return;
  } catch (...) {
    log::print("http: panic serving " + session_->remote() + ": unknown exception");
    session_->post([](Session& s) { s.close(); });
    return;
  }
  if (status_ == 0) writeHeader(200);
  // After a flush, part of the answer is already with the network thread, so the rest must follow
  // the same way to stay in order.
  if (handed_) {
    finish();
    return;
  }
  session_->answerFromWorker(shared_from_this());
}

void Exchange::finish() {
  if (status_ == 0) writeHeader(200);
  hand(true, nullptr);
}

void Exchange::hand(bool last, std::function<void(bool)> done) {
  std::string part = std::move(body_);
  body_.clear();
  auto apply = [part = std::move(part), last, done = std::move(done)](Exchange& x) mutable {
    x.outbox_ += part;
    if (last) x.last_ = true;
    if (done) x.waiting_.push_back(std::move(done));
  };
  if (onNetwork_) {
    apply(*this);
    session_->pump(shared_from_this());
    return;
  }
  // From the worker: the network thread takes it from here.
  handed_ = true;
  std::shared_ptr<Exchange> self = shared_from_this();
  session_->post([self, apply = std::move(apply)](Session& s) mutable {
    apply(*self);
    s.pump(self);
  });
}

}  // namespace markforge::http
