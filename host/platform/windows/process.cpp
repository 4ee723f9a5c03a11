// The running process and the restart on Windows: the module's file and the parsed command line,
// and CreateProcessW with the same arguments.
#include "platform/process.h"

#include "platform/windows/process.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

#include <windows.h>

#include <shellapi.h>

namespace tarvo::platform {

namespace windows {

std::wstring command_line(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (const std::wstring& argument : arguments) {
    if (!line.empty()) line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += argument;
      continue;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote stand for half as many: double them, and escape the quote.
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');  // before the closing quote
    line += L'"';
  }
  return line;
}

}  // namespace windows

std::expected<ProcessStart, std::string> current_process_start() {
  std::wstring file(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, file.data(), static_cast<DWORD>(file.size()));
    if (length == 0) return std::unexpected(windows::last_error_text());
    if (length < file.size()) {
      file.resize(length);
      break;
    }
    file.resize(file.size() * 2);
  }
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return std::unexpected(windows::last_error_text());
  ProcessStart start{std::filesystem::path(file), {}};
  for (int i = 0; i < count; ++i) start.arguments.push_back(windows::narrow(argv[i]));
  ::LocalFree(argv);
  return start;
}

std::expected<void, std::string> start_detached(const std::filesystem::path& executable,
                                                const std::vector<std::string>& arguments) {
  std::vector<std::wstring> words{executable.wstring()};
  for (const std::string& argument : arguments) {
    auto word = windows::wide(argument);
    if (!word) return std::unexpected(windows::windows_error_text(ERROR_NO_UNICODE_TRANSLATION));
    words.push_back(std::move(*word));
  }
  std::wstring line = windows::command_line(words);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process))
    return std::unexpected(windows::last_error_text());
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return {};
}

// Windows keeps no core file of a crashed program of its own accord; Windows Error Reporting's
// local dumps are the user's (or the administrator's) choice, so nothing is changed here.
std::expected<void, std::string> keep_out_of_core_dumps() { return {}; }

// Beside the executable: the installer puts the application's programs in one folder.
std::filesystem::path find_helper_program(std::string_view name) {
  auto start = current_process_start();
  if (!start) return {};
  std::filesystem::path candidate = start->executable.parent_path() / std::filesystem::path(std::string(name) + ".exe");
  const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return candidate;
}

std::optional<std::string> windows_folder() {
  const DWORD size = ::GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(L"SYSTEMROOT", value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return windows::narrow(value);
}

}  // namespace tarvo::platform
