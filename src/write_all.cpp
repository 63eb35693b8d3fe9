#include "write_all.hpp"

#include <unistd.h>

#include <cerrno>

namespace markforge {

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress on a non-empty write: give up rather than spin
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace markforge
