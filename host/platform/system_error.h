// An operating-system error as the page sees it: the system's description of the code, then
// " (os error N)".
#pragma once

#include <string>

namespace tarvo::platform {

struct SystemError {
  int code = 0;             // errno on Linux
  std::string description;  // the system's own words for it, without the code
};

// The error for an errno value, described by the C library ("Permission denied").
SystemError errno_error(int code);

// description + " (os error " + code + ")", e.g. "No such file or directory (os error 2)".
std::string system_error_text(const SystemError& error);

// The same for an errno value.
std::string errno_text(int code);

}  // namespace tarvo::platform
