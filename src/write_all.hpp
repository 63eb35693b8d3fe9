#pragma once

#include <string_view>

namespace markforge {

// Writes all of `data` to the file descriptor in as few write calls as the
// system allows, going on after short writes and EINTR. Returns 0, or the
// errno of the write that failed.
int writeAll(int fd, std::string_view data);

}  // namespace markforge
