#include "platform/system_error.h"

#include <cstring>

namespace tarvo::platform {

SystemError errno_error(int code) {
  char buffer[256];
  // The GNU strerror_r: returns either `buffer` or a static string, never fails.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return SystemError{code, text};
}

std::string system_error_text(const SystemError& error) {
  return error.description + " (os error " + std::to_string(error.code) + ")";
}

std::string errno_text(int code) { return system_error_text(errno_error(code)); }

}  // namespace tarvo::platform
