// Fuzz target: the whole HTTP request path, end to end. One service (the
// transport with the handler that New builds, as the executable runs it)
// listens on 127.0.0.1 for the life of the fuzzer; each input is sent as the
// bytes of one connection, in two writes split where the first byte says,
// followed by the end of the client's stream.
// Properties:
//  - the service answers or closes the connection, within a generous bound,
//    and never crashes (a crash anywhere in the process fails the input);
//  - what comes back is empty or begins with a well-formed HTTP/1.1 status
//    line and header section, with a status the service can give;
//  - the service keeps answering /health afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "fuzz_support.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "log/test_sink.hpp"

namespace {

using namespace markforge;
using Clock = std::chrono::steady_clock;

// Long enough for several of the largest renderings in one pipelined input.
constexpr auto kAnswerLimit = std::chrono::seconds(60);

class Service {
 public:
  Service() {
    // The request log would write a line per request.
    log::setSinkForTesting([](std::string_view) {});
    auto listener = http::listenTcp("127.0.0.1:0");
    FUZZ_CHECK_MSG(listener.ok(), listener.ok() ? std::string() : std::string(listener.error().message()));
    const Result<int> port = listener->port();
    FUZZ_CHECK(port.ok());
    port_ = *port;
    server_ = std::make_unique<http::Server>(http::New([] {}, "fuzz-exit-token"));
    std::thread([this, l = std::move(*listener)]() mutable {
      const Error e = server_->serve(std::move(l));
      fuzz::fail(__FILE__, __LINE__, "serving ended", e.message());
    }).detach();
  }
  int port() const { return port_; }

 private:
  int port_ = -1;
  std::unique_ptr<http::Server> server_;
};

Service& service() {
  static Service* s = new Service;  // lives as long as the process; never torn down under running threads
  return *s;
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  FUZZ_CHECK_MSG(rc == 0, std::string("connect: ") + std::strerror(errno));
  return fd;
}

// Sends all of `bytes`; false when the server has already closed.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the server sends until it closes; fails the input when it does
// neither within the limit.
std::string readToClose(int fd) {
  std::string got;
  const auto deadline = Clock::now() + kAnswerLimit;
  char buf[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    FUZZ_CHECK_MSG(left > 0, "the service neither answered nor closed: " + got.substr(0, 200));
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;  // end of stream, or reset
    got.append(buf, static_cast<std::size_t>(n));
  }
}

bool isStatus(int s) {
  switch (s) {
    case 100:
    case 200:
    case 307:
    case 400:
    case 403:
    case 404:
    case 405:
    case 413:
    case 431:
    case 505: return true;
    default: return false;
  }
}

// A status line and header section as the transport writes them; returns
// the status, or 0 when `answer` does not begin with one.
int checkHead(std::string_view answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  if (end == std::string_view::npos || answer.substr(0, 9) != "HTTP/1.1 ") return 0;
  const std::string_view head = answer.substr(0, end + 2);
  if (head.size() < 14 || head[12] != ' ') return 0;
  int status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (head[i] < '0' || head[i] > '9') return 0;
    status = status * 10 + (head[i] - '0');
  }
  std::size_t pos = head.find("\r\n") + 2;
  while (pos < head.size()) {
    const std::size_t eol = head.find("\r\n", pos);
    const std::string_view line = head.substr(pos, eol - pos);
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) return 0;
    for (const char c : line) {
      if (c == '\r' || c == '\n') return 0;
    }
    pos = eol + 2;
  }
  return status;
}

// The service still answers a plain request on a fresh connection.
void checkHealthy(int port) {
  const int fd = connectTo(port);
  FUZZ_CHECK(sendAll(fd, "GET /health HTTP/1.1\r\nHost: fuzz\r\nConnection: close\r\n\r\n"));
  const std::string answer = readToClose(fd);
  ::close(fd);
  FUZZ_CHECK_MSG(checkHead(answer) == 200, answer);
  const std::string body = "{\"name\":\"markforge\",\"ok\":true,\"version\":\"v0.3.0\"}\n";
  FUZZ_CHECK_MSG(answer.size() >= body.size() && answer.substr(answer.size() - body.size()) == body, answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int port = service().port();
  fuzz::Bytes in(data, size);
  const std::size_t splitAt = in.next();
  const std::string_view request = in.rest();
  const std::size_t split = request.size() * splitAt / 256;

  const int fd = connectTo(port);
  // The server may answer and close before it has read everything (a
  // refused request): a failed send is not a fault.
  if (sendAll(fd, request.substr(0, split))) {
    if (split > 0) std::this_thread::yield();
    if (sendAll(fd, request.substr(split))) ::shutdown(fd, SHUT_WR);
  }
  const std::string answer = readToClose(fd);
  ::close(fd);

  if (!answer.empty()) {
    const int status = checkHead(answer);
    FUZZ_CHECK_MSG(isStatus(status), answer.substr(0, 300));
  }

  static unsigned runs = 0;
  if (++runs % 16 == 0) checkHealthy(port);
  return 0;
}
