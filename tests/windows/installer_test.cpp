// The Windows installer (packaging/windows/tarvolink.nsi) run silently in the throw-away Wine
// prefix, as an update runs it: a per-user install, an upgrade in place over it that keeps the key
// and the assistant's config, and an uninstall that leaves no program files behind.
#include "commands/assistant_registration.h"
#include "commands/key_vault.h"
#include "platform/credential_store.h"
#include "platform/known_folders.h"

#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace tarvo {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" TARVO_IDENTIFIER;

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  EXPECT_EQ(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path), S_OK);
  fs::path out(path);
  ::CoTaskMemFree(path);
  return out;
}

// Runs `command` and waits for it; its exit code.
DWORD run(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "could not start " << fs::path(command).string() << ": " << ::GetLastError();
    return 0xFFFFFFFF;
  }
  ::WaitForSingleObject(process.hProcess, 120000);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return code;
}

std::wstring uninstall_value(const wchar_t* name) {
  wchar_t value[1024];
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return L"(none)";
  return value;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Installer, InstallsPerUserUpgradesInPlaceKeepingKeyAndConfigAndUninstallsCleanly) {
  const fs::path folder = known_folder(FOLDERID_LocalAppData) / L"Programs" / L"TarvoLink";
  const fs::path shortcut = known_folder(FOLDERID_Programs) / L"TarvoLink.lnk";
  ASSERT_FALSE(fs::exists(folder));

  ASSERT_EQ(run(L"\"" TARVO_INSTALLER L"\" /S"), 0U);
  for (const wchar_t* file : {L"tarvolink.exe", L"WebView2Loader.dll", L"uninstall.exe"})
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << fs::path(file).string();
  EXPECT_TRUE(fs::is_regular_file(shortcut));
  // The packaged executable asks for the NSIS installer when it looks for updates.
  EXPECT_NE(file_text(folder / L"tarvolink.exe").find("__TARVO_INSTALLER_KIND__:NSS"), std::string::npos);
  EXPECT_EQ(uninstall_value(L"DisplayName"), L"TarvoLink");
  EXPECT_EQ(uninstall_value(L"DisplayVersion"), L"0.1.3");
  EXPECT_EQ(uninstall_value(L"UninstallString"), L"\"" + (folder / L"uninstall.exe").wstring() + L"\"");
  const std::wstring quiet = uninstall_value(L"QuietUninstallString");
  EXPECT_EQ(quiet, L"\"" + (folder / L"uninstall.exe").wstring() + L"\" /S");
  EXPECT_EQ(uninstall_value(L"DisplayIcon"), (folder / L"tarvolink.exe").wstring() + L",0");

  // What the user keeps across an upgrade: the key in the credential store, the assistant's config.
  auto store = platform::create_system_credential_store();
  auto folders = platform::create_system_known_folders();
  ASSERT_TRUE(commands::set_key(*store, "tk_kept_across_updates"));
  auto added = commands::add_to_claude(*folders, "tk_kept_across_updates");
  ASSERT_TRUE(added) << added.error();
  const fs::path config = known_folder(FOLDERID_RoamingAppData) / L"Claude" / L"claude_desktop_config.json";
  const std::string config_before = file_text(config);
  ASSERT_FALSE(config_before.empty());

  ASSERT_EQ(run(L"\"" TARVO_UPGRADE_INSTALLER L"\" /S"), 0U);
  EXPECT_EQ(uninstall_value(L"DisplayVersion"), L"0.1.4");
  EXPECT_TRUE(fs::is_regular_file(folder / L"tarvolink.exe"));
  EXPECT_EQ(commands::get_key(*store).value_or("(failed)"), "tk_kept_across_updates");
  EXPECT_EQ(file_text(config), config_before);

  // The uninstaller copies itself away and returns at once: wait for the folder to go.
  EXPECT_EQ(run(quiet), 0U);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fs::exists(folder) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_EQ(uninstall_value(L"DisplayName"), L"(none)");
  EXPECT_EQ(commands::get_key(*store).value_or("(failed)"), "tk_kept_across_updates");
  EXPECT_EQ(file_text(config), config_before);
  ASSERT_TRUE(commands::delete_key(*store));
}

}  // namespace
}  // namespace tarvo
