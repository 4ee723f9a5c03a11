// Starting the programs under test from a test program: with variables of their own in the
// environment and their output captured, and reading their windows' texts.
#pragma once

#include "platform/windows/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::testing_support {

struct Ended {
  DWORD exit_code = 0xFFFFFFFF;
  std::string output;  // its standard output and standard error, as written
};

// Runs `words` (the program first) with the variables `environment` added to this process's, its
// standard output and error going to `output_file`, and waits for it, `limit_ms` at most.
inline Ended run_capturing(const std::vector<std::wstring>& words, const std::filesystem::path& output_file,
                           const std::vector<std::pair<std::wstring, std::wstring>>& environment,
                           DWORD limit_ms = 60000) {
  SECURITY_ATTRIBUTES inherit{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
  HANDLE out = ::CreateFileW(output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(out, INVALID_HANDLE_VALUE);
  std::wstring line = platform::windows::command_line(words);
  // The started program inherits the environment as it is when it starts.
  std::vector<std::optional<std::wstring>> before;
  for (const auto& [name, value] : environment) {
    wchar_t old[MAX_PATH] = {};
    before.push_back(::GetEnvironmentVariableW(name.c_str(), old, MAX_PATH) > 0 ? std::optional<std::wstring>(old)
                                                                                : std::nullopt);
    ::SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(words.front().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
  for (std::size_t i = 0; i < environment.size(); ++i)
    ::SetEnvironmentVariableW(environment[i].first.c_str(), before[i] ? before[i]->c_str() : nullptr);
  ::CloseHandle(out);
  EXPECT_TRUE(started) << ::GetLastError();
  if (!started) return {};
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, limit_ms), WAIT_OBJECT_0) << "the program did not end";
  Ended ended;
  ::GetExitCodeProcess(process.hProcess, &ended.exit_code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  std::ifstream in(output_file, std::ios::binary);
  ended.output.assign(std::istreambuf_iterator<char>(in), {});
  return ended;
}

inline std::wstring window_text(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace tarvo::testing_support
