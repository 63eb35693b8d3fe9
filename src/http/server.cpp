#include "http/server.hpp"

// <utility> ahead of Asio, which g++ 12 needs for Asio's headers to compile.
#include <utility>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <exception>
#include <vector>

#include "http/server_state.hpp"
#include "http/session.hpp"
#include "log/log.hpp"
#include "sys_error.hpp"

namespace markforge::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr SentinelError ErrServerClosed("http: Server closed");

// ---------------------------------------------------------------- the accept loop

void ServerState::startAccepting() {
  acceptRetry.emplace(io);
  doAccept();
}

void ServerState::doAccept() {
  acceptor->async_accept([this](const error_code& ec, tcp::socket socket) {
    if (stage.load() >= Stage::Draining || !acceptor->is_open()) return;
    if (ec) {
      const int e = ec.value();
      const bool temporary =
          ec.category() == boost::system::system_category() &&
          (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM || e == ECONNABORTED || e == EINTR ||
           e == EAGAIN || e == EPROTO || e == ENETDOWN || e == ENOPROTOOPT || e == EHOSTDOWN || e == ENONET ||
           e == EHOSTUNREACH || e == EOPNOTSUPP || e == ENETUNREACH || e == EPERM);
      if (!temporary) {
        error_code ignored;
        acceptor->close(ignored);
        endServe(Error("accept tcp " + localAddress + ": " + errnoText(e)));
        return;
      }
      // Out of descriptors and the like: wait a little and try again.
      acceptDelay = acceptDelay.count() == 0 ? std::chrono::milliseconds(5)
                                             : std::min(acceptDelay * 2, std::chrono::milliseconds(1000));
      log::print("http: accept error: " + errnoText(e) + "; retrying in " + std::to_string(acceptDelay.count()) + "ms");
      acceptRetry->expires_after(acceptDelay);
      acceptRetry->async_wait([this](const error_code& te) {
        if (!te && stage.load() < Stage::Draining) doAccept();
      });
      return;
    }
    acceptDelay = std::chrono::milliseconds(0);
    addConn(std::move(socket));
    doAccept();
  });
}

void ServerState::addConn(tcp::socket socket) {
  auto conn = std::make_shared<Session>(*this, std::move(socket));
  conns.emplace(conn.get(), conn);
  ++live;
  conn->start();
}

void ServerState::removeConn(Session* s) {
  if (conns.erase(s) == 0) return;
  if (--live > 0 || stage.load() < Stage::Draining) return;
  std::lock_guard<std::mutex> lock(mu);
  advance(Stage::Stopped);
}

void ServerState::requestCame() {
  ++requests;
  if (!restArmed && opt.atRest) watchRest();
}

void ServerState::watchRest() {
  restArmed = true;
  requestsAtRestCheck = requests;
  if (!restTimer) restTimer.emplace(io);
  restTimer->expires_after(opt.restAfter);
  restTimer->async_wait([this](const error_code& ec) {
    restArmed = false;
    if (ec) return;
    // Renderings queued or running still hold their memory.
    const bool busy = requests != requestsAtRestCheck || jobs.load() > 0;
    if (busy) {
      watchRest();  // not quiet yet: look again a while after
      return;
    }
    opt.atRest();
  });
}

void ServerState::endServe(const Error& e) {
  std::lock_guard<std::mutex> lock(mu);
  if (!serveResult) serveResult = e;
  cv.notify_all();
}

void ServerState::jobStarted() { jobs.fetch_add(1); }

// Only the destructor waits for jobs (for none to be left), on a condition
// of its own: waking the main thread at every job's end would cost a thread
// switch per request. The last job's end is counted under mu, so that the
// destructor, which waits under it, cannot go on (and free this) first.
void ServerState::jobOver() {
  std::size_t n = jobs.load();
  while (n > 1) {
    if (jobs.compare_exchange_weak(n, n - 1)) return;
  }
  std::lock_guard<std::mutex> lock(mu);
  if (jobs.fetch_sub(1) == 1) noJobs.notify_all();
}

// ---------------------------------------------------------------- the stop

bool ServerState::advance(Stage next) {
  if (stage.load() >= next) return false;
  stage.store(next);
  cv.notify_all();
  return true;
}

// StopAsked -> Draining, on the network thread: no new connection, idle ones
// closed, busy ones closed after their answer.
void ServerState::beginDrain() {
  {
    std::lock_guard<std::mutex> lock(mu);
    if (!advance(Stage::Draining)) return;
  }
  error_code ec;
  if (acceptor) acceptor->close(ec);
  if (acceptRetry) acceptRetry->cancel();
  if (restTimer) restTimer->cancel();
  endServe(ErrServerClosed);
  // Copy first: closing a connection removes it from the map.
  std::vector<std::shared_ptr<Session>> all;
  all.reserve(conns.size());
  for (auto& [ptr, conn] : conns) all.push_back(conn);
  for (auto& conn : all) conn->drain();
  if (live > 0) return;
  std::lock_guard<std::mutex> lock(mu);
  advance(Stage::Stopped);
}

void ServerState::cutAll() {
  std::vector<std::shared_ptr<Session>> all;
  all.reserve(conns.size());
  for (auto& [ptr, conn] : conns) all.push_back(conn);
  for (auto& conn : all) conn->close();
}

Server::Server(Handler handler, ServerOptions options, GenQueue& queue)
    : impl_(std::make_shared<ServerState>(std::move(handler), options, queue)) {}

Server::~Server() {
  ServerState& s = *impl_;
  {
    std::unique_lock<std::mutex> lock(s.mu);
    if (!s.ioThread.joinable()) {  // never served
      s.advance(Stage::Stopped);
      return;
    }
    s.advance(Stage::StopAsked);
  }
  asio::post(s.io, [&s] {
    s.beginDrain();
    s.cutAll();
  });
  // Deferred work under way may yet hand in its answer; the network thread
  // keeps running (and drops it) until every piece is over.
  {
    std::unique_lock<std::mutex> lock(s.mu);
    s.noJobs.wait(lock, [&] { return s.jobs.load() == 0; });
  }
  asio::post(s.io, [&s] { s.cutAll(); });
  s.work.reset();
  s.ioThread.join();
}

Error Server::serve(Listener listener) {
  ServerState& s = *impl_;
  std::unique_lock<std::mutex> lock(s.mu);
  if (s.stage.load() == Stage::Serving) return Error("http: server is already serving");
  if (s.stage.load() != Stage::Ready) return ErrServerClosed;

  error_code ec;
  s.acceptor.emplace(s.io);
  s.acceptor->assign(tcp::v4(), listener.fd(), ec);
  if (ec) return Error("http: cannot serve on the listener: " + ec.message());
  listener.release();
  const auto local = s.acceptor->local_endpoint(ec);
  s.localAddress = ec ? std::string("?") : local.address().to_string() + ":" + std::to_string(local.port());

  s.advance(Stage::Serving);
  s.work.emplace(s.io.get_executor());
  s.ioThread = std::thread([&s] {
    for (;;) {
      try {
        s.io.run();
        return;
      } catch (const std::exception& e) {
        log::print(std::string("http: network thread: ") + e.what());
      }
    }
  });
  asio::post(s.io, [&s] { s.startAccepting(); });
  s.cv.wait(lock, [&] { return s.serveResult.has_value(); });
  return *s.serveResult;
}

void Server::beginShutdown() {
  ServerState& s = *impl_;
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.stage.load() == Stage::Ready) {
    s.advance(Stage::Stopped);
    return;
  }
  if (s.advance(Stage::StopAsked)) asio::post(s.io, [&s] { s.beginDrain(); });
}

bool Server::shutdown(std::chrono::milliseconds limit) {
  ServerState& s = *impl_;
  const auto deadline = Clock::now() + limit;
  beginShutdown();
  std::unique_lock<std::mutex> lock(s.mu);
  const auto stopped = [&] { return s.stage.load() == Stage::Stopped; };
  if (s.cv.wait_until(lock, deadline, stopped)) return true;
  if (s.advance(Stage::CuttingOff)) asio::post(s.io, [&s] { s.cutAll(); });
  s.cv.wait(lock, stopped);
  return false;
}

}  // namespace markforge::http
