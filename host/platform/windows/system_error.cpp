#include "platform/windows/system_error.h"

#include "platform/windows/wide.h"

#include <windows.h>

#include <cstring>

namespace tarvo::platform {

// The C runtime's numbering, for the errors the standard library reports as errno values.
SystemError errno_error(int code) { return SystemError{code, std::strerror(code)}; }

std::string system_error_text(const SystemError& error) {
  return error.description + " (os error " + std::to_string(error.code) + ")";
}

std::string errno_text(int code) { return system_error_text(errno_error(code)); }

namespace windows {

SystemError windows_error(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, length));
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "Unknown error";
  return SystemError{static_cast<int>(code), std::move(text)};
}

std::string windows_error_text(unsigned long code) { return system_error_text(windows_error(code)); }

std::string last_error_text() { return windows_error_text(::GetLastError()); }

}  // namespace windows
}  // namespace tarvo::platform
