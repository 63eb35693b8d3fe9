/*
 * A small blocking HTTP/1.x client over loopback TCP, for tests that need control of the raw
 * bytes. Every read goes through receive, which waits for the socket and appends what arrives to
 * buffered_; readUntil and readExactly then cut their share from the front. Bytes beyond that
 * share stay buffered, so several responses can be read in sequence from one connection. Time
 * limits are turned into deadlines on the steady clock, so repeated waits do not extend them.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace markforge::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Folds ASCII letters only, independent of the locale, which suits header names and the chunked
// token.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

int connectFd(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  // Turns off Nagle's algorithm, so small writes go out at once instead of waiting for earlier
  // data to be acknowledged.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

// Returns the first match in order of arrival, or null. The pointer refers into headers and is
// good only while that list is unchanged.
const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return &v;
  }
  return nullptr;
}

RawClient::RawClient(RawClient&& other) noexcept : fd_(other.fd_), buffered_(std::move(other.buffered_)) {
  // The descriptor has one owner; without this reset the destructor of the source would close it
  // under the new object.
  other.fd_ = -1;
}

RawClient& RawClient::operator=(RawClient&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    buffered_ = std::move(other.buffered_);
    other.fd_ = -1;
  }
  return *this;
}

RawClient::~RawClient() { close(); }

// A failed connect still gives an object, holding -1; its localPort then returns -1 and its reads
// end at once as Closed.
RawClient RawClient::connect(int port) { return RawClient(connectFd(port)); }

int RawClient::localPort() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
  return ntohs(sa.sin_port);
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process. The call may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Ends only the sending direction: the peer sees end of input, while its answer can still be read.
void RawClient::closeWrite() { ::shutdown(fd_, SHUT_WR); }

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

RawClient::Received RawClient::receive(Clock::time_point deadline) {
  if (fd_ < 0) return Received::Closed;
  for (;;) {
    // Recomputed on each pass, so a wait interrupted by a signal resumes with the time that is
    // left. Less than a full millisecond truncates to 0 and counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Received::TimedOut;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return Received::TimedOut;
    if (r < 0) return Received::Closed;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer ended its stream; errors such as a reset are reported as Closed too.
    if (n <= 0) return Received::Closed;
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return Received::Data;
  }
}

bool RawClient::fill(Clock::time_point deadline) { return receive(deadline) == Received::Data; }

std::optional<std::string> RawClient::readUntil(std::string_view delimiter, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Searching the whole buffer finds a delimiter that was split across two receives. The
    // delimiter is part of the returned text, and on failure the buffer keeps what has arrived.
    const std::size_t at = buffered_.find(delimiter);
    if (at != std::string::npos) {
      std::string out = buffered_.substr(0, at + delimiter.size());
      buffered_.erase(0, at + delimiter.size());
      return out;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::optional<std::string> RawClient::readExactly(std::size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (buffered_.size() < n) {
    if (!fill(deadline)) return std::nullopt;
  }
  std::string out = buffered_.substr(0, n);
  buffered_.erase(0, n);
  return out;
}

std::optional<HttpResponse> RawClient::readResponse(bool head, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The later reads get only the remainder of the one deadline, so a response of many chunks
  // cannot outlast the timeout given.
  auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
  const auto section = readUntil("\r\n\r\n", timeout);
  if (!section) return std::nullopt;
  HttpResponse r;
  std::size_t pos = section->find("\r\n");
  const std::string statusLine = section->substr(0, pos);
  // "HTTP/1.1 200" is 12 characters long, with the status code starting at offset 9.
  if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12) return std::nullopt;
  r.status = std::atoi(statusLine.c_str() + 9);
  pos += 2;
  // The section ends in a blank line, whose two bytes stop the loop. For "HTTP/1.1 200 OK", "A: b"
  // and the blank line, the size is 25; pos goes from 17 to 23, and 23 + 2 is no longer below 25.
  while (pos + 2 < section->size()) {
    const std::size_t eol = section->find("\r\n", pos);
    const std::string line = section->substr(pos, eol - pos);
    const std::size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace_back(line.substr(0, colon), value);
    pos = eol + 2;
  }
  // These responses carry no body even if Content-Length is present, so waiting for one would run
  // into the timeout.
  if (head || (r.status >= 100 && r.status < 200) || r.status == 204 || r.status == 304) return r;
  const std::string* te = r.header("Transfer-Encoding");
  if (te != nullptr && equalFold(*te, "chunked")) {
    r.chunked = true;
    for (;;) {
      const auto sizeLine = readUntil("\r\n", left());
      if (!sizeLine) return std::nullopt;
      const std::size_t size = std::strtoul(sizeLine->c_str(), nullptr, 16);
      // The two extra bytes are the CRLF after the chunk data: for "5" and "hello", 7 bytes are
      // read and 5 appended. For size 0 they are the closing blank line.
      const auto data = readExactly(size + 2, left());
      if (!data) return std::nullopt;
      if (size == 0) return r;
      r.body.append(*data, 0, size);
    }
  }
  if (const std::string* cl = r.header("Content-Length")) {
    const auto data = readExactly(std::strtoul(cl->c_str(), nullptr, 10), left());
    if (!data) return std::nullopt;
    r.body = *data;
    return r;
  }
  // With neither header, the body is delimited by the end of the connection, so everything
  // received goes into it.
  while (fill(deadline)) {
  }
  r.body = std::move(buffered_);
  buffered_.clear();
  return r;
}

bool RawClient::waitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    switch (receive(deadline)) {
      case Received::Data: continue;
      // A client that never connected also gets Closed from receive, but must not pass for one
      // whose peer hung up.
      case Received::Closed: return fd_ >= 0;
      case Received::TimedOut: return false;
    }
  }
}

// Each line in extra must bring its own CRLF, as in "Connection: close\r\n"; the CRLF added after
// it ends the header section.
std::string httpGet(std::string_view target, std::string_view method, std::string_view extra) {
  std::string r;
  r.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  r.append(extra).append("\r\n");
  return r;
}

bool canConnect(int port) {
  const int fd = connectFd(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  // The port in sa is still 0, which makes the kernel pick an unused one; getsockname then reads
  // the choice back into sa.
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(sa.sin_port);
}

}  // namespace markforge::testing
