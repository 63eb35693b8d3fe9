// Test helper: a raw HTTP/1.1 client over a loopback TCP socket, for tests
// that need to see exactly what goes over the wire (framing, pipelining,
// half-written requests, when the server closes).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace markforge::testing {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;                                          // de-chunked
  bool chunked = false;

  // The first value of a header field (name compared without case), or nullptr.
  const std::string* header(std::string_view name) const;
};

class RawClient {
 public:
  RawClient() = default;
  RawClient(RawClient&& other) noexcept;
  RawClient& operator=(RawClient&& other) noexcept;
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient();

  // Connects to 127.0.0.1:port; check connected() for the outcome.
  static RawClient connect(int port);
  bool connected() const { return fd_ >= 0; }
  // The socket, for a test that polls many clients at once.
  int fd() const { return fd_; }
  // The client's own port, or -1.
  int localPort() const;

  // Sends all of `bytes`; false when the connection broke.
  bool send(std::string_view bytes);
  // Stops sending (half-close); the server sees the end of the stream.
  void closeWrite();
  void close();

  // Reads until `delimiter` has arrived and returns everything up to and
  // including it; nullopt on close or time-out first.
  std::optional<std::string> readUntil(std::string_view delimiter,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads exactly n bytes; nullopt on close or time-out first.
  std::optional<std::string> readExactly(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Reads one whole response; a response to HEAD has no body.
  std::optional<HttpResponse> readResponse(bool head = false,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the server closes the connection (end of stream or reset)
  // within `timeout`; bytes that arrive before that are kept in `unread()`.
  bool waitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Bytes received but not yet consumed by a read above.
  const std::string& unread() const { return buffered_; }

 private:
  enum class Received { Data, Closed, TimedOut };
  explicit RawClient(int fd) : fd_(fd) {}
  // Receives more bytes into buffered_.
  Received receive(std::chrono::steady_clock::time_point deadline);
  // Receives more bytes into buffered_; false on close, error or time-out.
  bool fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffered_;
};

// A plain request for `target` with a Host header; `extra` holds more header
// lines, each ending in "\r\n".
std::string httpGet(std::string_view target, std::string_view method = "GET", std::string_view extra = "");

// Whether a TCP connection to 127.0.0.1:port is accepted right now.
bool canConnect(int port);

// A port that was free a moment ago (bound to port 0, then released).
int freePort();

}  // namespace markforge::testing
