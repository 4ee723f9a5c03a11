// Opening addresses and finding folders on the real desktop services of a throw-away session
// (scripts/with-test-session): a stand-in browser registered as the https handler in the
// session's XDG folders, stand-in programs on PATH, and the configuration folder of the session.
#include "platform/launcher.h"
#include "commands/assistant_registration.h"
#include "commands/external_link.h"
#include "platform/known_folders.h"
#include "platform/process.h"

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kHandlerId[] = "tarvo-test-browser.desktop";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes whole files by renaming, so that a test running alongside never reads half a file.
void put_file(const fs::path& path, const std::string& bytes,
              fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  const fs::path temp = path.string() + ".part" + std::to_string(::getpid());
  std::ofstream(temp, std::ios::binary) << bytes;
  fs::permissions(temp, mode);
  fs::rename(temp, path);
}

// A script that records its argument count and first argument in a new file of `records`, and
// beside it (.env) the value of kEngineVariable it got.
constexpr char kEngineVariable[] = "TARVO_TEST_ENGINE_VARIABLE";
std::string recorder_script(const fs::path& records) {
  return "#!/bin/sh\n"
         "f='" +
         records.string() +
         "'/$$\n"
         "printf '%s' \"${" +
         kEngineVariable +
         "-<unset>}\" > \"$f.env\"\n"
         "{ printf '%s\\n' \"$#\"; printf '%s' \"$1\"; } > \"$f.part\" && mv \"$f.part\" \"$f.rec\"\n";
}

// What a recorder got when it was started with `address`: "<count>\n<first argument>", waiting up
// to five seconds for it to show up; with `environment`, its value of kEngineVariable instead.
std::optional<std::string> recorded(const fs::path& records, const std::string& address, bool environment = false) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(records, ec)) {
      if (e.path().extension() != ".rec") continue;
      const std::string content = read_bytes(e.path());
      if (content.ends_with("\n" + address))
        return environment ? read_bytes(fs::path(e.path()).replace_extension(".env")) : content;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

class DesktopSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("TARVO_IN_TEST_SESSION") != "1") GTEST_SKIP() << "runs only inside scripts/with-test-session";
    session = env("TARVO_SESSION_ROOT");
    ASSERT_FALSE(session.empty());
    records = session / "launch-records";
    fs::create_directories(records);
  }

  // The stand-in browser, the session's handler for web addresses.
  void register_browser() {
    const fs::path script = session / "stand-ins" / "browser";
    const auto executable = fs::perms::owner_all;
    put_file(script, recorder_script(records), executable);
    put_file(fs::path(env("XDG_DATA_HOME")) / "applications" / kHandlerId,
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
    put_file(fs::path(env("XDG_CONFIG_HOME")) / "mimeapps.list",
             std::string("[Default Applications]\nx-scheme-handler/http=") + kHandlerId +
                 "\nx-scheme-handler/https=" + kHandlerId + "\n");
  }

  // A folder with a stand-in "firefox", put first on PATH (or alone, with `only`).
  void programs_on_path(bool only = false) {
    const fs::path bin = session / "stand-in-bin";
    put_file(bin / "firefox", recorder_script(records), fs::perms::owner_all);
    old_path = env("PATH");
    ::setenv("PATH", (only ? bin.string() : bin.string() + ":" + *old_path).c_str(), 1);
  }

  void TearDown() override {
    if (old_path) ::setenv("PATH", old_path->c_str(), 1);
  }

  fs::path session, records;
  std::optional<std::string> old_path;
};

TEST_F(DesktopSession, TheDefaultHandlerGetsTheAddressAsItIs) {
  register_browser();
  auto launcher = platform::create_system_launcher();
  // Characters a shell would act on reach the handler untouched.
  const std::string address = "https://tarvo.test/dashboard?from=" + std::to_string(::getpid()) + "&x=$(id);'q'";
  auto opened = commands::open_external(*launcher, json{{"path", address}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(recorded(records, address), "1\n" + address);
}

TEST_F(DesktopSession, ANamedProgramIsStartedWithTheAddressAsItsOneArgument) {
  programs_on_path();
  auto launcher = platform::create_system_launcher();
  const std::string address = "https://tarvo.test/a b;c|d?pid=" + std::to_string(::getpid());
  auto opened = commands::open_external(*launcher, json{{"path", address}, {"with", "FireFox"}});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(recorded(records, address), "1\n" + address);
}

TEST_F(DesktopSession, ProgramsStartWithoutWhatTheWindowSetForItsEngine) {
  register_browser();
  programs_on_path();
  platform::set_engine_variable(kEngineVariable, "engine only");
  ASSERT_EQ(env(kEngineVariable), "engine only");
  auto launcher = platform::create_system_launcher();
  const std::string pid = std::to_string(::getpid());
  const std::string by_handler = "https://tarvo.test/env-handler?pid=" + pid;
  const std::string by_name = "https://tarvo.test/env-named?pid=" + pid;
  ASSERT_TRUE(commands::open_external(*launcher, json{{"path", by_handler}}));
  ASSERT_TRUE(commands::open_external(*launcher, json{{"path", by_name}, {"with", "firefox"}}));
  EXPECT_EQ(recorded(records, by_handler, true), "<unset>");
  EXPECT_EQ(recorded(records, by_name, true), "<unset>");
}

TEST_F(DesktopSession, AMissingProgramIsTheSystemsNoSuchFile) {
  programs_on_path(/*only=*/true);
  auto launcher = platform::create_system_launcher();
  auto opened = commands::open_external(*launcher, json{{"path", "https://tarvo.test"}, {"with", "chromium"}});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Scoped shell IO error: No such file or directory (os error 2)");

  auto direct = launcher->run_program("tarvo-no-such-program", "https://tarvo.test");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().code, 2);
}

TEST_F(DesktopSession, AnAddressNobodyHandlesFailsWithGiosReason) {
  if (GAppInfo* handler = g_app_info_get_default_for_uri_scheme("tel")) {
    g_object_unref(handler);
    GTEST_SKIP() << "this system has a handler for tel: addresses";
  }
  auto launcher = platform::create_system_launcher();
  auto opened = commands::open_external(*launcher, json{{"path", "tel:0123456789"}});
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("Scoped shell IO error: ")) << opened.error();
  EXPECT_TRUE(opened.error().ends_with(" (os error 95)")) << opened.error();
}

TEST_F(DesktopSession, TheConfigurationFolderFollowsXdgRules) {
  const std::string config = env("XDG_CONFIG_HOME"), home = env("HOME");
  auto folders = platform::create_system_known_folders();
  EXPECT_EQ(folders->app_config_folder(), fs::path(config));

  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // relative values are ignored
  EXPECT_EQ(folders->app_config_folder(), fs::path(home) / ".config");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(folders->app_config_folder(), fs::path(home) / ".config");
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

  // The command on the real folders writes where the assistant looks.
  auto answer = commands::add_to_claude(*folders, "tk_session");
  ASSERT_TRUE(answer) << answer.error();
  const fs::path file = fs::path(config) / "Claude" / "claude_desktop_config.json";
  EXPECT_EQ(*answer, "Added to " + file.string() + " - restart Claude Desktop.");
  EXPECT_EQ(json::parse(read_bytes(file))["mcpServers"]["tarvolink"]["env"]["TARVO_KEY"], "tk_session");
}

}  // namespace
}  // namespace tarvo
