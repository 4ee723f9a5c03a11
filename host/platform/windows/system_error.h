// Windows system error codes in the host's error form: the system's description of the code, then
// " (os error N)".
#pragma once

#include "platform/system_error.h"

#include <string>

namespace tarvo::platform::windows {

// The error for a Windows system error code (GetLastError), described by the system
// (FormatMessageW), without its line end.
SystemError windows_error(unsigned long code);

// system_error_text of windows_error(code), e.g. "Access is denied. (os error 5)".
std::string windows_error_text(unsigned long code);

// The same for the calling thread's last error.
std::string last_error_text();

}  // namespace tarvo::platform::windows
