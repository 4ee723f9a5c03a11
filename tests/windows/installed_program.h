// The program as its Windows installer leaves it in the throw-away Wine prefix, for the tests that
// install it: where it goes, its uninstall entry, and running the installer or the uninstaller.
// TARVO_IDENTIFIER names the uninstall entry (cmake/windows-tests.cmake).
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace tarvo::testing_support {

inline constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" TARVO_IDENTIFIER;

inline std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  EXPECT_EQ(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path), S_OK);
  std::filesystem::path out(path);
  ::CoTaskMemFree(path);
  return out;
}

// Where the installer puts the program, and its Start-menu entry.
inline std::filesystem::path install_folder() {
  return known_folder(FOLDERID_LocalAppData) / L"Programs" / L"TarvoLink";
}
inline std::filesystem::path start_menu_entry() { return known_folder(FOLDERID_Programs) / L"TarvoLink.lnk"; }

// The assistant's config, which the program writes and every installer leaves alone.
inline std::filesystem::path assistant_config() {
  return known_folder(FOLDERID_RoamingAppData) / L"Claude" / L"claude_desktop_config.json";
}

// Runs `command` and waits for it, two minutes at most; its exit code.
inline DWORD run(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "could not start " << std::filesystem::path(command).string() << ": " << ::GetLastError();
    return 0xFFFFFFFF;
  }
  ::WaitForSingleObject(process.hProcess, 120000);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return code;
}

// A value of the program's uninstall entry, or "(none)".
inline std::wstring uninstall_value(const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return L"(none)";
  return value;
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Waits up to `limit` for `ready` to hold.
template <typename Ready>
bool wait_for(Ready ready, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

// Runs the registered quiet uninstaller. It copies itself away and returns at once, so this waits
// for the program's folder to go.
inline void uninstall() {
  EXPECT_EQ(run(uninstall_value(L"QuietUninstallString")), 0U);
  EXPECT_TRUE(wait_for([] { return !std::filesystem::exists(install_folder()); }, std::chrono::seconds(30)));
}

}  // namespace tarvo::testing_support
