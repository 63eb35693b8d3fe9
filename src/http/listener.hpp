// The listening socket the service accepts on.
#pragma once

#include <string_view>

#include "result.hpp"

namespace markforge::http {

// An open, listening TCP socket; owns its descriptor.
class Listener {
 public:
  Listener() = default;
  explicit Listener(int fd) : fd_(fd) {}
  Listener(Listener&& other) noexcept : fd_(other.release()) {}
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  // The port the socket is bound to (the chosen one after binding port 0).
  Result<int> port() const;
  // Gives up ownership of the descriptor.
  int release();

 private:
  int fd_ = -1;
};

// Opens a TCP listener on "host:port", host an IPv4 address. Failures read
// "listen tcp <address>: <operation>: <reason>", or
// "listen tcp <address>: invalid port" for a port outside 0..65535.
Result<Listener> listenTcp(std::string_view address);

}  // namespace markforge::http
