// The assistant's registration into the roaming application-data folder of the Wine prefix the
// tests run in (throw-away, made by scripts/with-wine-prefix), on the system's own files.
#include "commands/assistant_registration.h"
#include "platform/known_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "support/assistant_config_testing.h"
#include "support/files_testing.h"

#include <filesystem>
#include <set>
#include <string>

namespace tarvo::commands {
namespace {

namespace fs = std::filesystem;
using testing_support::kFreshDocument;
using testing_support::names_in;
using testing_support::read_bytes;
using testing_support::write_bytes;

// Asks the shell directly, so the expected path does not come from the code under test. A failed
// lookup is reported and gives an empty path; the string is freed either way, as CoTaskMemFree
// accepts null.
fs::path roaming() {
  wchar_t* path = nullptr;
  EXPECT_EQ(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path), S_OK);
  fs::path out = path ? fs::path(path) : fs::path();
  ::CoTaskMemFree(path);
  return out;
}

class RoamingConfig : public ::testing::Test {
 protected:
  // Leaves each test with no folder at all. The read-only attribute is cleared first, since a file
  // left that way by an interrupted run could resist deletion.
  void SetUp() override {
    // Must come first: with an empty base, `folder` would be the relative path "Claude", and
    // remove_all would delete under the current directory.
    ASSERT_FALSE(roaming().empty());
    folder = roaming() / "Claude";
    file = folder / "claude_desktop_config.json";
    std::error_code ignored;
    if (fs::exists(file)) ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(folder, ignored);
  }
  // Can be called again within one test, because create_directories accepts a folder that is
  // already there.
  void existing(std::string_view bytes) {
    fs::create_directories(folder);
    write_bytes(file, bytes);
  }

  std::unique_ptr<platform::KnownFolders> folders = platform::create_system_known_folders();
  fs::path folder, file;
};

TEST_F(RoamingConfig, AFreshRegistrationMakesTheFolderAndWritesTheWholeDocument) {
  auto added = add_to_claude(*folders, "tk_1");
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(read_bytes(file), kFreshDocument);
  // The answer spells the path as the system does, with backslashes under the roaming folder.
  const std::u8string spelled = file.u8string();
  EXPECT_EQ(*added, "Added to " + std::string(spelled.begin(), spelled.end()) + " - restart Claude Desktop.");
  // The comparison above takes its spelling from `file`, so these two look for literal backslashes
  // independently of it.
  EXPECT_NE(added->find(":\\"), std::string::npos) << *added;
  EXPECT_NE(added->find("\\Claude\\claude_desktop_config.json"), std::string::npos) << *added;
  EXPECT_EQ(names_in(folder), std::set<std::string>{"claude_desktop_config.json"});
}

TEST_F(RoamingConfig, OtherSettingsAreKeptAndSorted) {
  existing(R"({"zeta": [1, 2.5, "\u00e9"], "mcpServers": {"tarvolink": {"x": 1}, "alpha": {"command": "a"}}})");
  ASSERT_TRUE(add_to_claude(*folders, "tk_1"));
  const std::string text = read_bytes(file);
  EXPECT_LT(text.find("\"alpha\""), text.find("\"tarvolink\""));
  EXPECT_LT(text.find("\"mcpServers\""), text.find("\"zeta\""));
  // The escape comes back as the two UTF-8 bytes C3 A9. The element sits two levels deep, hence
  // four spaces.
  EXPECT_NE(text.find("2.5,\n    \"\xC3\xA9\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"x\""), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(RoamingConfig, RefusedFilesStayByteForByte) {
  struct Case {
    const char* name;
    // A std::string, because a C string would end at the NUL. The explicit length 12 counts the
    // whole of {"a": "x?y"}, with the NUL in place of the question mark.
    std::string bytes;
    const char* error_part;
  };
  const Case cases[] = {
      {"servers not an object", R"({"mcpServers": []})", "mcpServers is not an object"},
      {"NUL byte", std::string("{\"a\": \"x\0y\"}", 12), "NUL byte"},
      {"not JSON", "{\"a\": ", "not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    existing(c.bytes);
    auto refused = add_to_claude(*folders, "tk_1");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(c.error_part), std::string::npos) << refused.error();
    EXPECT_EQ(read_bytes(file), c.bytes);
    // No temporary may be left beside the refused file.
    EXPECT_EQ(names_in(folder), std::set<std::string>{"claude_desktop_config.json"});
  }
}

TEST_F(RoamingConfig, AReadOnlyFileIsRefusedWithTheSystemsText) {
  existing(R"({"mcpServers": {}})");
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  auto refused = add_to_claude(*folders, "tk_1");
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  // Checked only after the attribute is back to normal, so a failure here leaves a file that can
  // be deleted. Error 5 is Windows' "access denied".
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().ends_with(" (os error 5)")) << refused.error();
  EXPECT_EQ(read_bytes(file), R"({"mcpServers": {}})");
  EXPECT_EQ(names_in(folder), std::set<std::string>{"claude_desktop_config.json"});
}

TEST_F(RoamingConfig, StaleTemporariesOfOurPatternGoOthersStay) {
  existing(R"({"mcpServers": {}})");
  // Only this name goes: the file's own name between dots, then six letters and digits. "notours"
  // has seven characters, and ".other.json" belongs to another file.
  write_bytes(folder / ".claude_desktop_config.json.Ab3dE9", "half");
  write_bytes(folder / ".claude_desktop_config.json.notours", "theirs");
  write_bytes(folder / ".other.json.Ab3dE9", "theirs");
  ASSERT_TRUE(add_to_claude(*folders, "tk_1"));
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(names_in(folder), (std::set<std::string>{".claude_desktop_config.json.notours", ".other.json.Ab3dE9",
                                                     "claude_desktop_config.json"}));
  EXPECT_EQ(read_bytes(file), kFreshDocument);
}

}  // namespace
}  // namespace tarvo::commands
