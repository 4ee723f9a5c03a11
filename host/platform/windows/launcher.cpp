// Links on Windows: ShellExecuteExW with the address as the file (the scheme's default verb), or a
// named program as the file and the address as its parameters. No command interpreter is involved.
#include "platform/launcher.h"

#include "platform/windows/launcher.h"
#include "platform/windows/process.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

namespace tarvo::platform {

namespace windows {

std::string address_for_handler(std::string_view address) {
  std::string out;
  for (char c : address) out += c == '"' ? std::string("%22") : std::string(1, c);
  std::size_t trailing = 0;
  while (trailing < out.size() && out[out.size() - 1 - trailing] == '\\') ++trailing;
  out.resize(out.size() - trailing);
  for (std::size_t i = 0; i < trailing; ++i) out += "%5C";
  return out;
}

DWORD shell_failure_code(INT_PTR shell_result, DWORD last_error) {
  switch (shell_result) {
    case SE_ERR_FNF: return ERROR_FILE_NOT_FOUND;
    case SE_ERR_PNF: return ERROR_PATH_NOT_FOUND;
    case SE_ERR_ACCESSDENIED: return ERROR_ACCESS_DENIED;
    case SE_ERR_OOM: return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_SHARE: return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC: return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY: return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND: return ERROR_DLL_NOT_FOUND;
    default: return last_error;
  }
}

}  // namespace windows

namespace {

std::expected<void, SystemError> shell_execute(const std::string& file, const std::string* parameters) {
  auto wide_file = windows::wide(file);
  std::optional<std::wstring> wide_parameters;
  if (parameters != nullptr) wide_parameters = windows::wide(*parameters);
  if (!wide_file || (parameters != nullptr && !wide_parameters))
    return std::unexpected(windows::windows_error(ERROR_NO_UNICODE_TRANSLATION));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = 0;
  info.hwnd = nullptr;
  info.lpVerb = nullptr;
  info.lpFile = wide_file->c_str();
  info.lpParameters = wide_parameters ? wide_parameters->c_str() : nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  // Handlers of a scheme may be COM objects: the calling thread (a worker) joins COM for the call.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const BOOL opened = ::ShellExecuteExW(&info);
  const DWORD code = windows::shell_failure_code(reinterpret_cast<INT_PTR>(info.hInstApp), ::GetLastError());
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (opened != TRUE) return std::unexpected(windows::windows_error(code));
  return {};
}

class ShellLauncher final : public Launcher {
 public:
  std::expected<void, SystemError> open_with_default_handler(const std::string& address) override {
    return shell_execute(windows::address_for_handler(address), nullptr);
  }
  std::expected<void, SystemError> run_program(const std::string& program, const std::string& address) override {
    // The program's C runtime splits its parameters: the address is quoted to stay one argument.
    auto wide_address = windows::wide(address);
    if (!wide_address) return std::unexpected(windows::windows_error(ERROR_NO_UNICODE_TRANSLATION));
    const std::string parameters = windows::narrow(windows::command_line({*wide_address}));
    return shell_execute(program, &parameters);
  }
};

}  // namespace

std::unique_ptr<Launcher> create_system_launcher() { return std::make_unique<ShellLauncher>(); }

}  // namespace tarvo::platform
