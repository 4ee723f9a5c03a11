// The Windows platform layer's own pieces on the system: error texts, the settings thread's stack,
// and starting a program again with the same arguments.
#include "platform/process.h"
#include "platform/stack_thread.h"
#include "platform/windows/process.h"
#include "platform/windows/system_error.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "windows/recording.h"

#include <cstring>
#include <string>
#include <vector>

namespace tarvo::platform {
namespace {

TEST(SystemErrorText, IsTheSystemsDescriptionThenTheCode) {
  for (const DWORD code : {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_NOT_FOUND}) {
    wchar_t buffer[512];
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                          buffer, 512, nullptr);
    ASSERT_GT(length, 0u);
    std::wstring system(buffer, length);
    while (!system.empty() && (system.back() == L'\n' || system.back() == L'\r')) system.pop_back();
    const std::string text = windows::windows_error_text(code);
    EXPECT_EQ(text, std::string(system.begin(), system.end()) + " (os error " + std::to_string(code) + ")");
  }
}

// Uses about `bytes` of stack, so that a smaller stack ends the process.
__attribute__((noinline)) int deep(std::size_t bytes) {
  volatile char frame[64 * 1024];
  std::memset(const_cast<char*>(frame), 1, sizeof frame);
  return frame[0] + (bytes > sizeof frame ? deep(bytes - sizeof frame) : 0);
}

TEST(SettingsThread, HasItsEightMegabyteStack) {
  // Seven mebibytes would overflow the one-mebibyte stack of a Windows program's threads.
  int sum = 0;
  auto ran = run_on_thread_with_stack(std::size_t{8} << 20, [&sum] { sum = deep(std::size_t{7} << 20); });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_GT(sum, 100);
}

// Arguments that a naive joining would split, merge or change.
const std::vector<std::string> kTrickyArguments = {
    "plain",
    "",
    "two words",
    "tab\there",
    "quote\"inside",
    "ends with backslash\\",
    "C:\\My Files\\",
    "\\\\server\\share",
    "back\\\\\"quote",
    "--name=My App",
    "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
};

TEST(CommandLine, SplitsBackIntoTheSameArguments) {
  std::vector<std::wstring> words = {L"Z:\\program.exe"};
  for (const std::string& a : kTrickyArguments) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, a.data(), static_cast<int>(a.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, a.data(), static_cast<int>(a.size()), w.data(), n);
    words.push_back(w);
  }
  const std::wstring line = windows::command_line(words);
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(argv, nullptr);
  std::vector<std::wstring> back(argv, argv + count);
  ::LocalFree(argv);
  EXPECT_EQ(back, words);
}

TEST(Restart, StartsTheExecutableAgainWithTheSameArguments) {
  testing_support::Recording recording;
  auto started = start_detached(testing_support::recorder_path(), kTrickyArguments);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(recording.wait_for_one(), kTrickyArguments);

  auto missing = start_detached("Z:\\no\\such\\program.exe", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with("(os error 3)") || missing.error().ends_with("(os error 2)"))
      << missing.error();
}

}  // namespace
}  // namespace tarvo::platform
