// The real executable in a Wine prefix, which has no browser-view runtime: it shows the "Error"
// task dialog, whose link hands the download page to the program registered for https while the
// dialog stays open; Esc closes it, and the program ends with exit code 101 and one line on its
// standard error output. The dialog is read through its own windows' texts and driven by key
// presses, as a user would.
#include <windows.h>

#include <gtest/gtest.h>

#include "windows/child_process.h"
#include "windows/recording.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo {
namespace {

using testing_support::Recording;
using testing_support::window_text;

constexpr char kDownloadPage[] = "https://developer.microsoft.com/microsoft-edge/webview2/";

std::string narrow(const std::wstring& text) {
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring class_name(HWND hwnd) {
  wchar_t name[256];
  return std::wstring(name, static_cast<std::size_t>(::GetClassNameW(hwnd, name, 256)));
}

// The program's visible top-level window titled "Error", waiting up to 30 s for it.
HWND wait_for_dialog(DWORD process) {
  struct Search {
    DWORD process;
    HWND found;
  } search{.process = process, .found = nullptr};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (search.found == nullptr && std::chrono::steady_clock::now() < until) {
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(hwnd, &owner);
          if (owner != s->process || !::IsWindowVisible(hwnd) || window_text(hwnd) != L"Error") return TRUE;
          s->found = hwnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return search.found;
}

struct Child {
  HWND hwnd;
  std::wstring class_name;
  std::wstring text;
};

std::vector<Child> children_of(HWND dialog) {
  std::vector<Child> all;
  ::EnumChildWindows(
      dialog,
      [](HWND hwnd, LPARAM data) -> BOOL {
        if (::IsWindowVisible(hwnd))
          reinterpret_cast<std::vector<Child>*>(data)->push_back({hwnd, class_name(hwnd), window_text(hwnd)});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

void press(HWND target, WPARAM key) {
  ::PostMessageW(target, WM_KEYDOWN, key, 1);
  ::PostMessageW(target, WM_KEYUP, key, (1U << 31) | (1U << 30) | 1);
}

// The executable under test, built beside this program.
std::wstring app_path() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"tarvolink.exe";
}

TEST(MissingRuntime, TheErrorDialogOpensTheDownloadPageThenTheProgramEndsWith101) {
  testing_support::register_stand_in();
  Recording recording;

  SECURITY_ATTRIBUTES inherit{
      .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + app_path() + L"\"";
  ASSERT_TRUE(
      ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
      << ::GetLastError();
  ::CloseHandle(write_end);
  std::string output;
  std::thread reader([&] {
    char buffer[512];
    DWORD got = 0;
    while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
  });

  // Whatever fails below, the program goes and its output is read to the end.
  DWORD exit_code = 0;
  struct Ending {
    PROCESS_INFORMATION& process;
    std::thread& reader;
    DWORD& exit_code;
    ~Ending() {
      if (::WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) ::TerminateProcess(process.hProcess, 9);
      ::WaitForSingleObject(process.hProcess, INFINITE);
      ::GetExitCodeProcess(process.hProcess, &exit_code);
      if (reader.joinable()) reader.join();
    }
  };
  std::optional<Ending> ending(std::in_place, process, reader, exit_code);

  HWND dialog = wait_for_dialog(process.dwProcessId);
  ASSERT_NE(dialog, nullptr) << "no \"Error\" dialog";
  EXPECT_EQ(::GetWindow(dialog, GW_OWNER), nullptr);

  const std::vector<Child> children = children_of(dialog);
  std::vector<std::string> texts;
  HWND link = nullptr, ok = nullptr;
  for (const Child& child : children) {
    if (child.class_name == L"SysLink") link = child.hwnd;
    if (child.class_name == L"Button" && child.text == L"OK") ok = child.hwnd;
    if (!child.text.empty()) texts.push_back(narrow(child.class_name) + ": " + narrow(child.text));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "SysLink: Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it "
                       "from <A href=\"" +
                           std::string(kDownloadPage) + "\">" + kDownloadPage +
                           "</A>\n\nYou may have it installed on another user account, but it is not available for "
                           "this one.",
                       "Button: OK",
                   }));
  ASSERT_NE(link, nullptr);
  ASSERT_NE(ok, nullptr);

  // From the OK button, Tab reaches the link; Enter follows it.
  press(ok, VK_TAB);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  press(link, VK_RETURN);
  EXPECT_EQ(recording.wait_for_one(), std::vector<std::string>{kDownloadPage});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(::IsWindow(dialog)) << "the dialog closed when the link was followed";
  DWORD still = 0;
  ::GetExitCodeProcess(process.hProcess, &still);
  EXPECT_EQ(still, STILL_ACTIVE);

  press(ok, VK_ESCAPE);
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0) << "Esc did not close the dialog";
  ending.reset();
  EXPECT_EQ(exit_code, 101U);
  // One line, in the C runtime's text mode.
  EXPECT_EQ(output, "Failed to setup app: Could not find the WebView2 Runtime (HRESULT 0x80070002)\r\n");
  EXPECT_EQ(recording.runs().size(), 1U);
  ::CloseHandle(read_end);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

}  // namespace
}  // namespace tarvo
