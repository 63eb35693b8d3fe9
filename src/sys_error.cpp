#include "sys_error.hpp"

#include <cstring>

#include "text/ascii.hpp"

namespace markforge {

std::string errnoText(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  std::string reason = ::strerror_r(err, buf, sizeof buf);
  // "No such file" reads "no such file"; an acronym such as "RPC" stays.
  if (!reason.empty() && text::isUpper(reason[0]) && !(reason.size() > 1 && text::isUpper(reason[1]))) {
    reason[0] = text::toLower(reason[0]);
  }
  return reason;
}

}  // namespace markforge
