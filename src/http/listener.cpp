/*
 * Opens an IPv4 TCP listening socket from a "host:port" text and keeps one owner for its
 * descriptor. listenTcp parses the whole address before it creates a socket, then wraps the
 * descriptor in a Listener at once, so every later failure closes it on return. Ownership moves
 * through release(), which leaves -1 behind.
 */
#include "http/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "sys_error.hpp"
#include "text/decimal.hpp"

namespace markforge::http {

Listener& Listener::operator=(Listener&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

Result<int> Listener::port() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (fd_ < 0) return Error("no socket");
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return Error("getsockname: " + errnoText(errno));
  // The port arrives in network byte order, so it is swapped to host order before it is returned.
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
  if (s.empty()) return 0;
  const Result<std::int64_t> value = text::parseDecimal(s);
  if (!value) return value.error().is(text::ErrDecimalRange) ? -1 : -2;
  // Both ends are allowed: 0 and 65535 pass, while -1 and 65536 give -1.
  return *value < 0 || *value > 65535 ? -1 : static_cast<long>(*value);
}

}  // namespace

Result<Listener> listenTcp(std::string_view address) {
  const std::string prefix = "listen tcp " + std::string(address) + ": ";
  // Splits at the last colon: ":8080" leaves an empty host, which inet_pton refuses below.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Error(prefix + "missing port in address");
  const std::string host(address.substr(0, colon));
  const long port = parsePort(address.substr(colon + 1));
  // Tested before the general negative check, which would also catch -2 and report the wrong
  // reason.
  if (port == -2) return Error(prefix + "unknown port");
  if (port < 0) return Error(prefix + "invalid port");

  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return Error(prefix + "invalid IPv4 address");

  Listener listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd() < 0) return Error(prefix + "socket: " + errnoText(errno));
  const int one = 1;
  // Must come before bind, which is when the option counts; it lets a restarted service take its
  // port again while old connections linger in TIME_WAIT.
  if (::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    return Error(prefix + "setsockopt: " + errnoText(errno));
  }
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return Error(prefix + "bind: " + errnoText(errno));
  }
  if (::listen(listener.fd(), SOMAXCONN) != 0) return Error(prefix + "listen: " + errnoText(errno));
  return listener;
}

}  // namespace markforge::http
