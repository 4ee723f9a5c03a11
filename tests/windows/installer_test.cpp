// The Windows installer (packaging/windows/tarvolink.nsi) run silently in the throw-away Wine
// prefix, as an update runs it: a per-user install, an upgrade in place over it that keeps the key
// and the assistant's config, and an uninstall that leaves no program files behind.
#include "commands/assistant_registration.h"
#include "commands/key_vault.h"
#include "platform/credential_store.h"
#include "platform/known_folders.h"
#include "windows/installed_program.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(Installer, InstallsPerUserUpgradesInPlaceKeepingKeyAndConfigAndUninstallsCleanly) {
  const fs::path folder = install_folder();
  const fs::path shortcut = start_menu_entry();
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
  const fs::path config = assistant_config();
  const std::string config_before = file_text(config);
  ASSERT_FALSE(config_before.empty());

  ASSERT_EQ(run(L"\"" TARVO_UPGRADE_INSTALLER L"\" /S"), 0U);
  EXPECT_EQ(uninstall_value(L"DisplayVersion"), L"0.1.4");
  EXPECT_TRUE(fs::is_regular_file(folder / L"tarvolink.exe"));
  EXPECT_EQ(commands::get_key(*store).value_or("(failed)"), "tk_kept_across_updates");
  EXPECT_EQ(file_text(config), config_before);

  uninstall();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_EQ(uninstall_value(L"DisplayName"), L"(none)");
  EXPECT_EQ(commands::get_key(*store).value_or("(failed)"), "tk_kept_across_updates");
  EXPECT_EQ(file_text(config), config_before);
  ASSERT_TRUE(commands::delete_key(*store));
}

}  // namespace
}  // namespace tarvo
