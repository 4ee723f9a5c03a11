// Windows installs an update by starting its installer, not through a package tool: a command of
// that kind has nothing to run here and says so. The installer is opened by the shell, as a user's
// double click would, and this process ends at once so that it can replace the running files.
#include "platform/install_command.h"

#include "platform/windows/launcher.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

namespace tarvo::platform {
namespace {

class ShellInstallCommand final : public InstallCommand {
 public:
  std::expected<CommandOutcome, std::string> run(const std::vector<std::string>& argv, std::string_view) override {
    return std::unexpected("this system has no package tool to run " + (argv.empty() ? std::string() : argv.front()) +
                           "; install the update with its Windows installer");
  }
  std::optional<std::string> missing_program(const std::vector<std::string>& argv) override {
    if (argv.empty()) return std::string();
    return argv.front();
  }

  std::expected<void, std::string> start_installer(const std::filesystem::path& program, const std::string& parameters,
                                                   const std::function<void()>& before_exit) override {
    auto wide_parameters = windows::wide(parameters);
    if (!wide_parameters) return std::unexpected(windows::windows_error_text(ERROR_NO_UNICODE_TRANSLATION));
    // The calling thread (a worker) joins COM for the call, as the shell asks of its callers.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", program.c_str(), wide_parameters->c_str(), nullptr, SW_SHOW));
    const DWORD code = windows::shell_failure_code(result, ::GetLastError());
    if (SUCCEEDED(com)) ::CoUninitialize();
    // A shell that could not start the installer leaves this process running, untouched, to say so.
    if (result <= 32) return std::unexpected(windows::windows_error_text(code));
    if (before_exit) before_exit();
    ::ExitProcess(0);
  }
};

}  // namespace

std::unique_ptr<InstallCommand> create_system_install_command(std::string) {
  return std::make_unique<ShellInstallCommand>();
}

}  // namespace tarvo::platform
