// The self-update end to end in the throw-away Wine prefix: the program installed by its real
// installer, the demo update server (tests/windows/with-update-server) offering the real installer
// of 0.1.4, signed with the demo key, and the update driven through the real bridge by
// tests/windows/self_update_app.cpp, which stands in for the installed program. A tampered
// installer is refused and nothing is started; the sound one is downloaded into the temporary
// folder, started as the program starts it, installs 0.1.4 over 0.1.3 keeping the key and the
// assistant's config, and starts the program again; the uninstaller then leaves no program files.
#include "commands/assistant_registration.h"
#include "commands/key_vault.h"
#include "platform/credential_store.h"
#include "platform/known_folders.h"
#include "windows/child_process.h"
#include "windows/installed_program.h"
#include "windows/update_server_control.h"

#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace testing_support;

constexpr char kKey[] = "tk_kept_across_the_self_update";
// The arguments the stand-in program is started with, which the installer hands to the new copy
// as they are. Two of them would be the installer's own switches if it took them from its command
// line: silent (/S) and another folder (/D=).
const std::vector<std::wstring> kStartArguments = {L"--window=Work Space", L"x\" /S \"y", L"a\" /D=C:\\elsewhere",
                                                   L"C:\\My Files\\",      L"100%0025",   L"\u00e9t\u00e9 \U0001F600"};

fs::path beside_this_program(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / name;
}

// What the stand-in program did, as it said it on its standard output.
struct AppRun {
  DWORD exit_code = 0xFFFFFFFF;
  std::string output;
  std::vector<json> answers;  // [command, answer], in order
  std::vector<json> events;   // the progress channel's messages, in index order
  bool channel_ended = false;
  bool cleaned_up = false;
};

// The deliver script's arguments: channel, index, message[, end].
json deliver_arguments(const std::string& script) {
  constexpr std::string_view kStart = "window.__TARVO__.deliver(";
  if (!script.starts_with(kStart) || !script.ends_with(");")) return nullptr;
  return json::parse("[" + script.substr(kStart.size(), script.size() - kStart.size() - 2) + "]", nullptr, false);
}

AppRun read_run(DWORD exit_code, std::string output) {
  AppRun run{.exit_code = exit_code,
             .output = std::move(output),
             .answers = {},
             .events = {},
             .channel_ended = false,
             .cleaned_up = false};
  std::size_t start = 0;
  for (std::size_t end = 0; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = run.output.substr(start, end - start);
    if (line == "pre-exit cleanup") {
      run.cleaned_up = true;
    } else if (line.starts_with("answer ")) {
      const std::size_t space = line.find(' ', 7);
      run.answers.push_back({line.substr(7, space - 7), json::parse(line.substr(space + 1), nullptr, false)});
    } else if (line.starts_with("script main ")) {
      const json args = deliver_arguments(line.substr(12));
      EXPECT_TRUE(args.is_array() && args.size() >= 3) << line;
      if (!args.is_array() || args.size() < 3) continue;
      EXPECT_EQ(args[0], 1) << "the call's channel";
      EXPECT_EQ(args[1], run.events.size() + (run.channel_ended ? 1 : 0)) << "in index order";
      EXPECT_FALSE(run.channel_ended) << "nothing after the end marker";
      if (args.size() == 4 && args[3] == true)
        run.channel_ended = true;
      else
        run.events.push_back(args[2]);
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  return run;
}

// Starts the stand-in program with `temp` as its temporary folder and waits for it to end.
AppRun run_app(const fs::path& temp) {
  std::vector<std::wstring> words = {beside_this_program(L"self_update_app.exe").wstring()};
  words.insert(words.end(), kStartArguments.begin(), kStartArguments.end());
  Ended ended = run_capturing(words, temp.parent_path() / L"app-output.txt", {{L"TMP", temp.wstring()}}, 300000);
  return read_run(ended.exit_code, std::move(ended.output));
}

std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path());
  return found;
}

bool process_running(const wchar_t* image_name) {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more && !found; more = ::Process32NextW(snapshot, &entry))
    found = _wcsicmp(entry.szExeFile, image_name) == 0;
  ::CloseHandle(snapshot);
  return found;
}

// The image file name of the process that shows `hwnd`.
std::wstring image_of(HWND hwnd) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  wchar_t image[MAX_PATH];
  DWORD size = MAX_PATH;
  std::wstring name;
  if (::QueryFullProcessImageNameW(process, 0, image, &size)) name = fs::path(image).filename().wstring();
  ::CloseHandle(process);
  return name;
}

// Whether a window of the program `image_name` is shown, or one titled `title`.
bool window_shown(const wchar_t* image_name, const wchar_t* title = nullptr) {
  struct Search {
    const wchar_t* image;
    const wchar_t* title;
    bool found;
  } search{image_name, title, false};
  ::EnumWindows(
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (!::IsWindowVisible(hwnd)) return TRUE;
        s->found = (s->title != nullptr && window_text(hwnd) == s->title) ||
                   (s->image != nullptr && _wcsicmp(image_of(hwnd).c_str(), s->image) == 0);
        return !s->found;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The arguments that the C runtime's parser finds in a command line, after the program.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
  if (argv == nullptr) return {};
  std::vector<std::wstring> out(argv + 1, argv + count);
  ::LocalFree(argv);
  return out;
}

// The command line of another process, read from its process parameters (Wine 8 answers no
// ProcessCommandLineInformation).
std::wstring command_line_of(HANDLE process) {
  PROCESS_BASIC_INFORMATION basic{};
  ULONG length = 0;
  if (::NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &length) < 0) return {};
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!::ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
      !::ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr))
    return {};
  std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!::ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(), parameters.CommandLine.Length, nullptr))
    return {};
  return text;
}

// A program started again after the update: the installed executable, which under Wine (no
// browser-view runtime) shows its "Error" dialog.
struct Relaunched {
  HWND dialog = nullptr;
  HANDLE process = nullptr;
  std::wstring image;
  std::wstring command_line;
};

Relaunched find_relaunched() {
  Relaunched found;
  wait_for(
      [&] {
        ::EnumWindows(
            [](HWND hwnd, LPARAM data) -> BOOL {
              auto* dialog = reinterpret_cast<HWND*>(data);
              if (!::IsWindowVisible(hwnd) || window_text(hwnd) != L"Error") return TRUE;
              *dialog = hwnd;
              return FALSE;
            },
            reinterpret_cast<LPARAM>(&found.dialog));
        return found.dialog != nullptr;
      },
      std::chrono::seconds(120));
  if (found.dialog == nullptr) return found;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(found.dialog, &pid);
  found.process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, pid);
  wchar_t image[MAX_PATH];
  DWORD size = MAX_PATH;
  if (found.process != nullptr && ::QueryFullProcessImageNameW(found.process, 0, image, &size))
    found.image.assign(image, size);
  found.command_line = command_line_of(found.process);
  return found;
}

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("TARVO_UPDATE_SERVER").empty()) GTEST_SKIP() << "run through tests/windows/with-update-server";
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    root_ = fs::path(temp) / (L"tarvo-self-update-" + std::to_wstring(::GetCurrentProcessId()));
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A temporary folder of its own for one run of the stand-in program.
  fs::path fresh_temp(const wchar_t* name) const {
    fs::path temp = root_ / name;
    fs::create_directories(temp);
    return temp;
  }

  fs::path root_;
};

TEST_F(SelfUpdate, InstallsTheSignedNewerInstallerThroughTheBridgeKeepingKeyAndConfig) {
  const fs::path folder = install_folder();
  ASSERT_FALSE(fs::exists(folder));
  ASSERT_EQ(run(L"\"" TARVO_INSTALLER L"\" /S"), 0U);
  ASSERT_EQ(uninstall_value(L"DisplayVersion"), L"0.1.3");
  auto store = platform::create_system_credential_store();
  auto folders = platform::create_system_known_folders();
  ASSERT_TRUE(commands::set_key(*store, kKey));
  auto added = commands::add_to_claude(*folders, kKey);
  ASSERT_TRUE(added) << added.error();
  const std::string config_before = file_text(assistant_config());
  ASSERT_FALSE(config_before.empty());

  const std::string installer = file_text(fs::path(TARVO_UPGRADE_INSTALLER));
  ASSERT_GT(installer.size(), 100000U);
  const json offered_entry = {{"url", "$url"}, {"signature", "$signature"}};
  // The entry for any NSIS-delivered copy, and one under the bare key that would fail: the
  // stand-in program, stamped as the packaged one is, must ask for the first.
  const json manifest = {
      {"version", "0.1.4"},
      {"notes", "The self-update test's release."},
      {"platforms",
       {{"windows-x86_64",
         {{"url", env("TARVO_UPDATE_SERVER") + "/downloads/p/0/not-for-nsis.exe"}, {"signature", "$signature"}}},
        {"windows-x86_64-nsis", offered_entry}}},
  };

  {
    SCOPED_TRACE("a tampered installer");
    ASSERT_TRUE(control("/_control/release",
                        {{"version", "0.1.4"}, {"payload", "installer"}, {"tamper", true}, {"manifest", manifest}})
                    .contains("payloadUrl"));
    const fs::path temp = fresh_temp(L"temp-tampered");
    const AppRun run = run_app(temp);
    EXPECT_EQ(run.exit_code, 1U) << run.output;
    ASSERT_EQ(run.answers.size(), 2U) << run.output;
    EXPECT_EQ(run.answers[0][1]["ok"]["version"], "0.1.4");
    EXPECT_EQ(run.answers[1],
              json::array({"update_download_and_install", json{{"err", "The signature verification failed"}}}));
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back(), (json{{"event", "Finished"}})) << "the whole body came before the check";
    EXPECT_TRUE(run.channel_ended);
    EXPECT_FALSE(run.cleaned_up);
    EXPECT_TRUE(entries(temp).empty()) << "nothing is written before the signature holds";
    EXPECT_EQ(uninstall_value(L"DisplayVersion"), L"0.1.3");
  }

  const json release =
      control("/_control/release", {{"version", "0.1.4"}, {"payload", "installer"}, {"manifest", manifest}});
  ASSERT_TRUE(release.contains("payloadUrl")) << release.dump();
  const fs::path temp = fresh_temp(L"temp");
  const AppRun run = run_app(temp);

  // The page's view of it: the offer, the progress, then no answer, since the process ended.
  EXPECT_EQ(run.exit_code, 0U) << run.output;
  ASSERT_EQ(run.answers.size(), 1U) << run.output;
  EXPECT_EQ(run.answers[0][0], "update_check");
  const json& description = run.answers[0][1]["ok"];
  EXPECT_EQ(description["currentVersion"], "0.1.3");
  EXPECT_EQ(description["version"], "0.1.4");
  EXPECT_EQ(description["body"], "The self-update test's release.");
  ASSERT_GE(run.events.size(), 3U) << run.output;
  EXPECT_EQ(run.events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", installer.size()}}}}));
  std::size_t received = 0;
  for (std::size_t i = 1; i + 1 < run.events.size(); ++i) {
    EXPECT_EQ(run.events[i]["event"], "Progress");
    received += run.events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, installer.size());
  EXPECT_EQ(run.events.back(), (json{{"event", "Finished"}}));
  EXPECT_TRUE(run.channel_ended);
  EXPECT_TRUE(run.cleaned_up) << "the pre-exit cleanup ran before the process ended";
  EXPECT_TRUE(run.output.ends_with("pre-exit cleanup\n")) << run.output;

  // The installer went, as it was signed, into a fresh folder of the temporary folder.
  const std::vector<fs::path> made = entries(temp);
  ASSERT_EQ(made.size(), 1U);
  EXPECT_TRUE(std::regex_match(made[0].filename().string(), std::regex("TarvoLink-0\\.1\\.4-updater-[A-Za-z0-9]{6}")))
      << made[0].string();
  const std::vector<fs::path> written = entries(made[0]);
  ASSERT_EQ(written.size(), 1U);
  EXPECT_EQ(written[0].filename(), L"TarvoLink-0.1.4-installer.exe");
  EXPECT_TRUE(file_text(written[0]) == installer) << "the downloaded installer differs from the signed one";

  // The installer runs passive, as the program started it: its progress shows, until the program
  // it starts again shows its own window.
  bool progress_shown = false;
  wait_for(
      [&] {
        progress_shown = window_shown(L"TarvoLink-0.1.4-installer.exe");
        return progress_shown || window_shown(nullptr, L"Error");
      },
      std::chrono::seconds(120));
  EXPECT_TRUE(progress_shown) << "the installer ran silently";

  // The installer ends by starting the program again, with the arguments it was started with.
  Relaunched again = find_relaunched();
  ASSERT_NE(again.dialog, nullptr) << "the program was not started again after the update";
  EXPECT_TRUE(fs::equivalent(fs::path(again.image), folder / L"tarvolink.exe")) << fs::path(again.image).string();
  EXPECT_EQ(split(again.command_line), kStartArguments) << fs::path(again.command_line).string();
  for (const auto& e : fs::directory_iterator(L"C:\\"))
    EXPECT_FALSE(e.path().filename().wstring().starts_with(L"elsewhere")) << "installed into " << e.path().string();
  ::PostMessageW(again.dialog, WM_CLOSE, 0, 0);
  EXPECT_EQ(::WaitForSingleObject(again.process, 20000), WAIT_OBJECT_0);
  ::CloseHandle(again.process);
  EXPECT_TRUE(wait_for([] { return !process_running(L"TarvoLink-0.1.4-installer.exe"); }));

  EXPECT_EQ(uninstall_value(L"DisplayVersion"), L"0.1.4");
  EXPECT_EQ(commands::get_key(*store).value_or("(failed)"), kKey);
  EXPECT_EQ(file_text(assistant_config()), config_before);
  const json requests = control("/_control/requests")["requests"];
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()["url"], release["payloadUrl"].get<std::string>().substr(env("TARVO_UPDATE_SERVER").size()));
  EXPECT_EQ(requests.back()["accept"], "application/octet-stream");

  uninstall();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(start_menu_entry()));
  EXPECT_EQ(uninstall_value(L"DisplayName"), L"(none)");
  EXPECT_EQ(commands::get_key(*store).value_or("(failed)"), kKey);
  EXPECT_EQ(file_text(assistant_config()), config_before);
  ASSERT_TRUE(commands::delete_key(*store));
}

}  // namespace
}  // namespace tarvo
