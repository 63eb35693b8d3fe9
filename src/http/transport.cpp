#include "http/transport.hpp"

// <utility> ahead of Asio, which g++ 12 needs for Asio's headers to compile.
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "log/log.hpp"
#include "sys_error.hpp"

namespace markforge::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

const Error ErrServerClosed("http: Server closed");

// ---------------------------------------------------------------- listener

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::port() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
  return ntohs(sa.sin_port);
}

int Listener::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

// A port text: optional sign and decimal digits. Empty means 0.
// Returns -1 for a value outside 0..65535, -2 when it is not a number.
long parsePort(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return -2;
  }
  long value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return -2;
    value = std::min(value * 10 + (c - '0'), 1000000L);  // saturates well above 65535
  }
  if (negative && value != 0) return -1;
  return value > 65535 ? -1 : value;
}

}  // namespace

Result<Listener> listenTcp(std::string_view address) {
  const std::string prefix = "listen tcp " + std::string(address) + ": ";
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Error(prefix + "missing port in address");
  const std::string host(address.substr(0, colon));
  const long port = parsePort(address.substr(colon + 1));
  if (port == -2) return Error(prefix + "unknown port");
  if (port < 0) return Error(prefix + "invalid port");

  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return Error(prefix + "invalid IPv4 address");

  Listener listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd() < 0) return Error(prefix + "socket: " + errnoText(errno));
  const int one = 1;
  if (::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    return Error(prefix + "setsockopt: " + errnoText(errno));
  }
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return Error(prefix + "bind: " + errnoText(errno));
  }
  if (::listen(listener.fd(), SOMAXCONN) != 0) return Error(prefix + "listen: " + errnoText(errno));
  return listener;
}

namespace {

// ---------------------------------------------------------------- helpers

// IMF-fixdate, as HTTP wants it in Date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

std::string statusLine(int status) {
  const auto known = bhttp::int_to_status(static_cast<unsigned>(status));
  std::string line = "HTTP/1.1 " + std::to_string(status) + ' ';
  if (known == bhttp::status::unknown) {
    line += "status code " + std::to_string(status);
  } else {
    const auto reason = bhttp::obsolete_reason(known);
    line.append(reason.data(), reason.size());
  }
  line += "\r\n";
  return line;
}

// Statuses whose answers never have a body (RFC 9110, 6.4.1).
bool bodyAllowed(int status) { return !((status >= 100 && status < 200) || status == 204 || status == 304); }

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// RFC 9110 token characters, the only ones a field name may hold.
bool validFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" → the byte; nullopt for a "%" without two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

struct Target {
  std::string path;
  std::string rawQuery;
};

// The request target in origin form ("/path?query") or absolute form
// ("http://host/path?query"); nullopt for anything else or a bad escape.
std::optional<Target> parseTarget(std::string_view target) {
  std::string_view rest = target;
  if (rest.empty()) return std::nullopt;
  if (rest[0] != '/') {
    const std::size_t sep = rest.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    for (std::size_t i = 0; i < sep; ++i) {
      const char c = rest[i];
      const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      const bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
      if (!ok) return std::nullopt;
    }
    rest.remove_prefix(sep + 3);
    const std::size_t pathStart = rest.find_first_of("/?");
    rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  }
  Target t;
  const std::size_t q = rest.find('?');
  std::string_view rawPath = rest.substr(0, q);
  if (q != std::string_view::npos) t.rawQuery.assign(rest.substr(q + 1));
  if (rawPath.empty()) rawPath = "/";
  auto path = percentDecode(rawPath);
  if (!path) return std::nullopt;
  t.path = std::move(*path);
  return t;
}

void logf(const std::string& message) { log::print(message); }

// ---------------------------------------------------------------- worker pool

// Runs tasks on threads of its own. A task never waits for a thread: when
// every thread is busy (handlers may block for long), a new one starts.
// Threads that stay idle are kept for reuse, down to a small reserve.
//
// A task goes straight to one idle thread, the one idle for the shortest
// time (its stack and caches are the warmest), through that thread's own
// slot: the thread is woken alone and finds its task without touching the
// pool's lock, and it is signalled after every lock is let go, so it never
// wakes only to wait for a lock its waker still holds.
class WorkerPool {
 public:
  WorkerPool() : st_(std::make_shared<State>()) {}
  ~WorkerPool() {
    std::vector<std::shared_ptr<Slot>> idle;
    std::unique_lock<std::mutex> lock(st_->mu);
    st_->stop = true;
    idle.swap(st_->idle);
    lock.unlock();
    for (auto& slot : idle) hand(*slot, nullptr);  // an empty task: look at the queue, then stop
    lock.lock();
    st_->changed.wait(lock, [&] { return st_->threads == 0; });
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(st_->mu);
    if (!st_->idle.empty()) {
      const std::shared_ptr<Slot> slot = std::move(st_->idle.back());
      st_->idle.pop_back();
      ++st_->busy;  // from here on, so that drain() waits for it
      lock.unlock();
      hand(*slot, std::move(task));
      return;
    }
    st_->tasks.push_back(std::move(task));
    try {
      std::thread(run, st_).detach();
      ++st_->threads;
    } catch (const std::system_error& e) {
      // The task waits for the next thread that comes free.
      logf(std::string("http: cannot start a worker thread: ") + e.what());
    }
  }

  // Waits until no task is queued or running.
  void drain() {
    std::unique_lock<std::mutex> lock(st_->mu);
    st_->changed.wait(lock, [&] { return st_->tasks.empty() && st_->busy == 0; });
  }

 private:
  static constexpr std::size_t kReserve = 8;
  static constexpr auto kKeepIdle = std::chrono::seconds(60);

  // Where an idle thread waits for its next task. Shared, so that a waker
  // that is slow to signal never signals a thread that has gone.
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    bool handed = false;
    std::function<void()> task;
  };

  struct State {
    std::mutex mu;
    std::condition_variable changed;  // a task finished or a thread ended
    std::deque<std::function<void()>> tasks;  // waiting for a thread
    std::vector<std::shared_ptr<Slot>> idle;  // the most recently idle last
    std::size_t busy = 0, threads = 0;
    bool stop = false;
  };

  static void hand(Slot& slot, std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(slot.mu);
      slot.task = std::move(task);
      slot.handed = true;
    }
    slot.cv.notify_one();
  }

  static void runTask(std::function<void()>& task) {
    try {
      task();
    } catch (...) {
      // Tasks catch their own failures; nothing more to do here.
    }
    task = nullptr;
  }

  // Waits for a task handed to `slot`; false when none came within kKeepIdle
  // and the slot was taken off the idle list unused.
  static bool awaitTask(State& st, Slot& slot, const std::shared_ptr<Slot>& self) {
    std::unique_lock<std::mutex> lock(slot.mu);
    if (slot.cv.wait_for(lock, kKeepIdle, [&] { return slot.handed; })) return true;
    lock.unlock();
    {
      std::lock_guard<std::mutex> poolLock(st.mu);
      const auto it = std::find(st.idle.begin(), st.idle.end(), self);
      if (it != st.idle.end()) {
        st.idle.erase(it);
        return false;
      }
    }
    // Taken off the list by a submitter that is about to hand it a task.
    lock.lock();
    slot.cv.wait(lock, [&] { return slot.handed; });
    return true;
  }

  static void run(std::shared_ptr<State> st) {
    const auto slot = std::make_shared<Slot>();
    std::unique_lock<std::mutex> lock(st->mu);
    for (;;) {
      if (!st->tasks.empty()) {
        std::function<void()> task = std::move(st->tasks.front());
        st->tasks.pop_front();
        ++st->busy;
        lock.unlock();
        runTask(task);
        lock.lock();
        --st->busy;
        st->changed.notify_all();
        continue;
      }
      if (st->stop) break;
      st->idle.push_back(slot);
      lock.unlock();
      if (!awaitTask(*st, *slot, slot)) {
        lock.lock();
        if (st->threads > kReserve) break;
        continue;
      }
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> slotLock(slot->mu);
        task = std::move(slot->task);
        slot->task = nullptr;
        slot->handed = false;
      }
      const bool handed = task != nullptr;  // nothing is handed only at stop
      if (handed) runTask(task);
      lock.lock();
      if (handed) {
        --st->busy;  // counted by the submitter
        st->changed.notify_all();
      }
    }
    --st->threads;
    st->changed.notify_all();
  }

  std::shared_ptr<State> st_;
};

// ---------------------------------------------------------------- request body

// A request body is read and dropped: handlers never look at it.
struct DiscardBody {
  struct value_type {};
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      ec = {};
      return asio::buffer_size(buffers);
    }
    void finish(error_code& ec) { ec = {}; }
  };
};

// One piece of an answer on its way to the socket.
struct Outgoing {
  std::string head;
  std::string body;
  std::string tail;
  bool closeAfter = false;
};

class Conn;

}  // namespace

// ---------------------------------------------------------------- server state

struct ServerState {
  ServerState(Handler h, ServerOptions o) : handler(std::move(h)), opt(o) {}

  void startAccepting();
  void doAccept();
  void beginShutdown();
  void cutAll();
  void endServe(const Error& e);
  void addConn(tcp::socket socket);
  void removeConn(Conn* c);

  const Handler handler;
  const ServerOptions opt;

  // Declared first so that it outlives every socket and timer below.
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread ioThread;

  // Network thread only.
  std::optional<tcp::acceptor> acceptor;
  std::string localAddress;
  std::optional<asio::steady_timer> acceptRetry;
  std::chrono::milliseconds acceptDelay{0};
  std::unordered_map<Conn*, std::shared_ptr<Conn>> conns;
  bool shutdownBegun = false;

  // Read by worker threads when they frame an answer.
  std::atomic<bool> shuttingDown{false};

  // Guarded by mu.
  std::mutex mu;
  std::condition_variable cv;
  bool serving = false;
  bool ioStarted = false;
  bool stopRequested = false;
  bool shutdownPosted = false;
  bool shutdownRan = false;
  std::size_t live = 0;
  std::optional<Error> serveResult;

  WorkerPool pool;
};

namespace {

// ---------------------------------------------------------------- the writer

struct RequestInfo {
  bool head = false;
  bool http10 = false;
  bool keepAlive = true;
};

class Exchange;

// One connection. Its state belongs to the network thread; worker threads
// reach it only through post().
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(ServerState& srv, tcp::socket socket)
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

  void start() { waitRequest(); }

  // Shutdown began: close now if no request is under way, else after its answer.
  void beginShutdown() {
    if (phase_ == Phase::WaitRequest) close();
  }

  // Closes at once, ending the request in progress.
  void close() {
    if (phase_ == Phase::Closed) return;
    auto self = shared_from_this();
    phase_ = Phase::Closed;
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
    readTimer_.cancel();
    writeTimer_.cancel();
    if (end_) {
      auto end = std::move(end_);
      end->fire();
    }
    srv_.removeConn(this);
  }

  // From a worker: hands `out` to the socket; `done(ok)` runs on the network
  // thread once it has been written (or could not be).
  void post(std::shared_ptr<Outgoing> out, bool last, std::function<void(bool)> done) {
    asio::post(srv_.io, [self = shared_from_this(), out = std::move(out), last, done = std::move(done)]() mutable {
      self->writeOut(std::move(out), last, std::move(done));
    });
  }

  // From a worker whose handler failed: the answer is abandoned.
  void postAbort() {
    asio::post(srv_.io, [self = shared_from_this()] { self->close(); });
  }

  bool shuttingDown() const { return srv_.shuttingDown.load(); }

 private:
  enum class Phase { WaitRequest, ReadHeader, ReadBody, Handling, Lingering, Closed };
  static constexpr std::size_t kReadChunk = 64 * 1024;
  static constexpr std::size_t kBackgroundCap = 64 * 1024;
  static constexpr auto kLinger = std::chrono::milliseconds(500);

  template <class F>
  void armRead(Clock::time_point at, F onExpiry) {
    const std::uint64_t gen = ++readGen_;
    readTimer_.expires_at(at);
    readTimer_.async_wait([self = shared_from_this(), gen, onExpiry](const error_code& ec) {
      if (!ec && gen == self->readGen_) onExpiry(*self);
    });
  }
  void disarmRead() {
    ++readGen_;
    readTimer_.cancel();
  }

  // Before a request: waits for its first bytes (unless some are buffered).
  // A new connection has the header time-out counted from its acceptance;
  // a kept-alive one waits up to the idle time-out.
  void waitRequest() {
    if (srv_.shuttingDown.load() || (peerClosed_ && buf_.size() == 0)) {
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
      armRead(from + limit, [](Conn& c) { c.close(); });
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

  void startRead() {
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
      armRead(*first, [](Conn& c) { c.close(); });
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
  void readFailed(const error_code& ec) {
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      refuse(431);
    } else if (ec == bhttp::error::body_limit) {
      refuse(413);
    } else if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
               ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      refuse(400);
    } else {
      close();
    }
  }

  void onHeader(const error_code& ec) {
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
    if (msg.version() / 10 != 1) {
      refuse(505);
      return;
    }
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
    if (!info_.http10 && equalFold(std::string_view(expect.data(), expect.size()), "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(sock_, asio::buffer(kContinue), [self = shared_from_this()](const error_code& e, std::size_t) {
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

  void readBody() {
    if (readDeadline_) {
      armRead(*readDeadline_, [](Conn& c) { c.close(); });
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

  void dispatch();

  // While a handler runs, keep reading so that a client that goes away ends
  // the request. Bytes that arrive stay buffered for the next request.
  void backgroundRead() {
    if (bgPending_ || peerClosed_ || buf_.size() >= kBackgroundCap) return;
    bgPending_ = true;
    sock_.async_read_some(buf_.prepare(kReadChunk), [self = shared_from_this()](const error_code& ec, std::size_t n) {
      self->bgPending_ = false;
      self->buf_.commit(n);
      if (self->phase_ != Phase::Handling) return;
      if (ec && ec != asio::error::operation_aborted) {
        self->peerClosed_ = true;
        if (self->end_) self->end_->fire();
      }
      if (self->resumeAfterBackground_) {
        self->resumeAfterBackground_ = false;
        self->afterAnswer();
        return;
      }
      if (!ec) self->backgroundRead();
    });
  }

  void writeOut(std::shared_ptr<Outgoing> out, bool last, std::function<void(bool)> done) {
    if (phase_ != Phase::Handling) {
      if (done) done(false);
      return;
    }
    if (out->closeAfter) closeAfter_ = true;
    const std::array<asio::const_buffer, 3> pieces{asio::buffer(out->head), asio::buffer(out->body),
                                                    asio::buffer(out->tail)};
    asio::async_write(sock_, pieces,
                      [self = shared_from_this(), out, last, done = std::move(done)](const error_code& ec, std::size_t) {
                        if (ec) self->close();
                        if (done) done(!ec);
                        if (!ec && last && self->phase_ == Phase::Handling) self->afterAnswer();
                      });
  }

  // The answer is written: next request, or close.
  void afterAnswer() {
    ++writeGen_;
    writeTimer_.cancel();
    if (bgPending_) {
      resumeAfterBackground_ = true;
      error_code ec;
      sock_.cancel(ec);
      return;
    }
    end_.reset();
    // A large header section leaves a large buffer behind; idle connections keep a small one.
    if (buf_.size() == 0 && buf_.capacity() > 2 * kReadChunk) buf_.shrink_to_fit();
    if (closeAfter_) {
      linger();
      return;
    }
    waitRequest();
  }

  // Answers a request the transport refuses itself, then closes.
  void refuse(int status) {
    phase_ = Phase::Handling;  // owns the socket's write side until closed
    disarmRead();
    auto b = statusLine(status);
    const auto reason = b.substr(13, b.size() - 15);
    const std::string body = std::to_string(status) + " " + reason;
    auto out = std::make_shared<Outgoing>();
    out->head = std::move(b);
    out->head += "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nDate: " + httpDate() +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out->body = body;
    out->closeAfter = true;
    writeOut(std::move(out), true, nullptr);
  }

  // Closes after an answer: stop sending, then drop what the client still
  // sends for a moment so that a reset does not destroy the answer on its way.
  void linger() {
    phase_ = Phase::Lingering;
    ++writeGen_;
    writeTimer_.cancel();
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
      close();
      return;
    }
    armRead(Clock::now() + kLinger, [](Conn& c) { c.close(); });
    drain();
  }

  void drain() {
    buf_.clear();
    sock_.async_read_some(buf_.prepare(kReadChunk), [self = shared_from_this()](const error_code& ec, std::size_t) {
      if (self->phase_ != Phase::Lingering) return;
      if (ec) {
        self->close();
        return;
      }
      self->drain();
    });
  }

  ServerState& srv_;
  tcp::socket sock_;
  beast::flat_buffer buf_;
  asio::steady_timer readTimer_;
  asio::steady_timer writeTimer_;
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

  friend class Exchange;
};

// The response writer given to a handler; used by the worker thread that runs
// the handler only. It keeps the answer until the handler returns, or until
// flush() sends what there is so far and switches to chunked framing.
class Exchange final : public ResponseWriter {
 public:
  Exchange(std::shared_ptr<Conn> conn, RequestInfo info) : conn_(std::move(conn)), info_(info) {}

  Header& header() override { return header_; }

  void writeHeader(int status) override {
    if (status_ != 0) return;
    if (status < 100 || status > 999) {
      logf("http: invalid WriteHeader code " + std::to_string(status));
      return;
    }
    status_ = status;
    sent_ = header_.fields();
  }

  void write(std::string_view bytes) override {
    if (status_ == 0) writeHeader(200);
    if (!bodyAllowed(status_) || bytes.empty()) return;
    if (info_.head) {
      headLength_ += bytes.size();
      return;
    }
    body_.append(bytes);
  }

  void flush() override {
    if (status_ == 0) writeHeader(200);
    if (headSent_ && body_.empty()) return;
    std::promise<void> handed;
    auto future = handed.get_future();
    send(false, [&handed](bool) { handed.set_value(); });
    future.wait();
  }

  // The handler failed: the answer is abandoned and the connection closed.
  void abort() { conn_->postAbort(); }

  // The handler has returned.
  void finish() {
    if (status_ == 0) writeHeader(200);
    send(true, nullptr);
  }

 private:
  std::string buildHead(bool last) {
    std::string h = statusLine(status_);
    bool haveDate = false;
    for (const auto& [name, value] : sent_) {
      if (!validFieldName(name) || equalFold(name, "Content-Length") || equalFold(name, "Transfer-Encoding")) continue;
      if (equalFold(name, "Connection")) {
        if (equalFold(value, "close")) closeAfter_ = true;
        continue;
      }
      if (equalFold(name, "Date")) haveDate = true;
      h += name;
      h += ": ";
      for (const char c : value) h.push_back(c == '\r' || c == '\n' ? ' ' : c);
      h += "\r\n";
    }
    if (!haveDate) h += "Date: " + httpDate() + "\r\n";
    if (bodyAllowed(status_)) {
      if (last) {
        h += "Content-Length: " + std::to_string(info_.head ? headLength_ : body_.size()) + "\r\n";
      } else if (info_.http10 && !info_.head) {
        closeAfter_ = true;  // no chunked framing before HTTP/1.1: the close ends the body
      } else if (!info_.head) {
        h += "Transfer-Encoding: chunked\r\n";
        chunked_ = true;
      }
    }
    if (!info_.keepAlive || conn_->shuttingDown()) closeAfter_ = true;
    if (closeAfter_) {
      h += "Connection: close\r\n";
    } else if (info_.http10) {
      h += "Connection: keep-alive\r\n";
    }
    h += "\r\n";
    return h;
  }

  void send(bool last, std::function<void(bool)> done) {
    auto out = std::make_shared<Outgoing>();
    if (!headSent_) {
      out->head = buildHead(last);
      headSent_ = true;
    }
    if (chunked_) {
      if (!body_.empty()) {
        char size[24];
        std::snprintf(size, sizeof size, "%zx\r\n", body_.size());
        out->head += size;
        out->body = std::move(body_);
        out->tail = "\r\n";
      }
      if (last) out->tail += "0\r\n\r\n";
    } else {
      out->body = std::move(body_);
    }
    body_.clear();
    out->closeAfter = closeAfter_;
    conn_->post(std::move(out), last, std::move(done));
  }

  std::shared_ptr<Conn> conn_;
  const RequestInfo info_;
  Header header_;
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> sent_;
  std::string body_;
  std::size_t headLength_ = 0;
  bool headSent_ = false;
  bool chunked_ = false;
  bool closeAfter_ = false;
};

void Conn::dispatch() {
  phase_ = Phase::Handling;
  disarmRead();
  parser_.reset();
  end_ = std::make_shared<EndSignal>();
  request_.end = end_;
  closeAfter_ = false;
  auto exchange = std::make_shared<Exchange>(shared_from_this(), info_);
  srv_.pool.submit([&srv = srv_, exchange, request = std::move(request_), remote = remote_] {
    try {
      srv.handler(*exchange, request);
      exchange->finish();
    } catch (const std::exception& e) {
      logf("http: panic serving " + remote + ": " + e.what());
      exchange->abort();
    } catch (...) {
      logf("http: panic serving " + remote + ": unknown exception");
      exchange->abort();
    }
  });
  request_ = Request{};
  if (peerClosed_) {
    end_->fire();
  } else {
    backgroundRead();
  }
}

}  // namespace

// ---------------------------------------------------------------- Server

void ServerState::startAccepting() {
  acceptRetry.emplace(io);
  doAccept();
}

void ServerState::doAccept() {
  acceptor->async_accept([this](const error_code& ec, tcp::socket socket) {
    if (shutdownBegun || !acceptor->is_open()) return;
    if (ec) {
      const int e = ec.value();
      const bool temporary = ec.category() == boost::system::system_category() &&
                             (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM || e == ECONNABORTED ||
                              e == EINTR || e == EAGAIN || e == EPROTO || e == ENETDOWN || e == ENOPROTOOPT ||
                              e == EHOSTDOWN || e == ENONET || e == EHOSTUNREACH || e == EOPNOTSUPP ||
                              e == ENETUNREACH || e == EPERM);
      if (!temporary) {
        error_code ignored;
        acceptor->close(ignored);
        endServe(Error("accept tcp " + localAddress + ": " + errnoText(e)));
        return;
      }
      // Out of descriptors and the like: wait a little and try again.
      acceptDelay = acceptDelay.count() == 0 ? std::chrono::milliseconds(5)
                                             : std::min(acceptDelay * 2, std::chrono::milliseconds(1000));
      logf("http: accept error: " + errnoText(e) + "; retrying in " + std::to_string(acceptDelay.count()) + "ms");
      acceptRetry->expires_after(acceptDelay);
      acceptRetry->async_wait([this](const error_code& te) {
        if (!te && !shutdownBegun) doAccept();
      });
      return;
    }
    acceptDelay = std::chrono::milliseconds(0);
    addConn(std::move(socket));
    doAccept();
  });
}

void ServerState::addConn(tcp::socket socket) {
  auto conn = std::make_shared<Conn>(*this, std::move(socket));
  conns.emplace(conn.get(), conn);
  {
    std::lock_guard<std::mutex> lock(mu);
    ++live;
  }
  conn->start();
}

void ServerState::removeConn(Conn* c) {
  if (conns.erase(c) == 0) return;
  std::lock_guard<std::mutex> lock(mu);
  --live;
  if (live == 0) cv.notify_all();
}

void ServerState::endServe(const Error& e) {
  std::lock_guard<std::mutex> lock(mu);
  if (!serveResult) serveResult = e;
  cv.notify_all();
}

void ServerState::beginShutdown() {
  if (!shutdownBegun) {
    shutdownBegun = true;
    shuttingDown.store(true);
    error_code ec;
    if (acceptor) acceptor->close(ec);
    if (acceptRetry) acceptRetry->cancel();
    endServe(ErrServerClosed);
    // Copy first: closing a connection removes it from the map.
    std::vector<std::shared_ptr<Conn>> all;
    all.reserve(conns.size());
    for (auto& [ptr, conn] : conns) all.push_back(conn);
    for (auto& conn : all) conn->beginShutdown();
  }
  std::lock_guard<std::mutex> lock(mu);
  shutdownRan = true;
  cv.notify_all();
}

void ServerState::cutAll() {
  std::vector<std::shared_ptr<Conn>> all;
  all.reserve(conns.size());
  for (auto& [ptr, conn] : conns) all.push_back(conn);
  for (auto& conn : all) conn->close();
}

Server::Server(Handler handler, ServerOptions options) : impl_(std::make_shared<ServerState>(std::move(handler), options)) {}

Server::~Server() {
  ServerState& s = *impl_;
  {
    std::unique_lock<std::mutex> lock(s.mu);
    s.stopRequested = true;
    if (!s.ioStarted) return;
  }
  asio::post(s.io, [&s] {
    s.beginShutdown();
    s.cutAll();
  });
  // Handlers that are still running may yet post their answers; the
  // network thread keeps running (and drops them) until they are done.
  s.pool.drain();
  asio::post(s.io, [&s] { s.cutAll(); });
  s.work.reset();
  s.ioThread.join();
}

Error Server::serve(Listener listener) {
  ServerState& s = *impl_;
  std::unique_lock<std::mutex> lock(s.mu);
  if (s.serving) return Error("http: server is already serving");
  if (s.stopRequested) return ErrServerClosed;
  s.serving = true;

  error_code ec;
  s.acceptor.emplace(s.io);
  s.acceptor->assign(tcp::v4(), listener.fd(), ec);
  if (ec) return Error("http: cannot serve on the listener: " + ec.message());
  listener.release();
  const auto local = s.acceptor->local_endpoint(ec);
  s.localAddress = ec ? std::string("?") : local.address().to_string() + ":" + std::to_string(local.port());

  s.ioStarted = true;
  s.work.emplace(s.io.get_executor());
  s.ioThread = std::thread([&s] {
    for (;;) {
      try {
        s.io.run();
        return;
      } catch (const std::exception& e) {
        logf(std::string("http: network thread: ") + e.what());
      }
    }
  });
  asio::post(s.io, [&s] { s.startAccepting(); });
  s.cv.wait(lock, [&] { return s.serveResult.has_value(); });
  return *s.serveResult;
}

bool Server::shutdown(std::chrono::milliseconds limit) {
  ServerState& s = *impl_;
  const auto deadline = Clock::now() + limit;
  std::unique_lock<std::mutex> lock(s.mu);
  s.stopRequested = true;
  if (!s.ioStarted) return true;
  if (!s.shutdownPosted) {
    s.shutdownPosted = true;
    asio::post(s.io, [&s] { s.beginShutdown(); });
  }
  auto done = [&] { return s.shutdownRan && s.live == 0; };
  if (s.cv.wait_until(lock, deadline, done)) return true;
  lock.unlock();
  asio::post(s.io, [&s] { s.cutAll(); });
  lock.lock();
  s.cv.wait(lock, done);
  return false;
}

}  // namespace markforge::http
