// The system's reason for a failed call, as a message fragment: the C
// library's text with its first letter in lower case ("no such file or
// directory", "address already in use").
#pragma once

#include <string>

namespace markforge {

std::string errnoText(int err);

}  // namespace markforge
