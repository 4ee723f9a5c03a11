// The update's installers started as the application starts them: a real NSIS setup (built by
// makensis) and a real MSI package (built by wixl), both stand-ins that record what they were
// started with, handed to the install path by tests/windows/start_update_installer.cpp, which ends
// as the application would.
#include "support/files_testing.h"
#include "windows/child_process.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::update {
namespace {

namespace fs = std::filesystem;

fs::path beside_this_program(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / name;
}

std::string utf8(std::wstring_view text) {
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// The arguments that the C runtime's parser finds in `line`, after the program.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out(argv + 1, argv + count);
  ::LocalFree(argv);
  return out;
}

// A temporary folder of its own, the one the started program gets as TMP, with a record file.
class Handover : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // A folder per test: a started installer may keep a file of the one before open a little longer.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = fs::path(temp) / (L"tarvo-handover-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::wstring(name.begin(), name.end()));
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::create_directories(root_ / L"temp");
    record_ = root_ / L"record.txt";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Runs the install path on `payload` in a process of its own, to its end; its exit code and
  // what it wrote to its standard output.
  std::pair<DWORD, std::string> start(const fs::path& payload, const std::wstring& mode,
                                      const std::vector<std::wstring>& start_args) {
    std::vector<std::wstring> words{beside_this_program(L"start_update_installer.exe").wstring(), payload.wstring(),
                                    mode};
    words.insert(words.end(), start_args.begin(), start_args.end());
    // The started programs find their temporary folder and the record file in the environment.
    auto [code, output] = testing_support::run_capturing(
        words, root_ / L"output.txt",
        {{L"TMP", (root_ / L"temp").wstring()}, {L"TARVO_RECORD_FILE", record_.wstring()}});
    return {code, std::move(output)};
  }

  // The one update folder the install path made.
  fs::path update_folder() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(root_ / L"temp")) found.push_back(e.path());
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? fs::path() : found.front();
  }

  // The command line that the recording setup was started with, waiting up to 60 s for it.
  std::wstring recorded_line() const {
    if (!wait_for([&] { return fs::exists(record_) && fs::file_size(record_) > 0; })) {
      ADD_FAILURE() << "the recording setup did not run";
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // written whole
    const std::string bytes = testing_support::read_bytes(record_);
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  }

  // Waits up to 60 s for `ready` to hold.
  template <typename Ready>
  static bool wait_for(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  fs::path root_;
  fs::path record_;
};

// The start arguments the installer carries over, each an edge of one quoting rule or another.
const std::vector<std::wstring> kStartArgs = {L"--x",           L"My App", L"C:\\My Files\\", L"say \"hi\"",
                                              L"--name=My App", L"/flag",  L"\u00e9t\u00e9"};

TEST_F(Handover, AnNsisSetupGetsTheModeAndTheStartArgumentsAsOneWord) {
  const auto [code, output] = start(beside_this_program(L"record_nsis.exe"), L"passive", kStartArgs);
  EXPECT_EQ(code, 0u) << output;
  EXPECT_EQ(output, "cleaned up\n");
  const fs::path installer = update_folder() / L"TarvoLink-0.2.0-installer.exe";
  const std::wstring line = recorded_line();
  // The start arguments, quoted and joined, as one word after /ARGS: "%" and four hexadecimal
  // digits for each UTF-16 unit but letters, digits and -_.=,+~@:.
  const std::wstring word =
      L"--x%0020%0022My%0020App%0022%0020%0022C:%005CMy%0020Files%005C%005C%0022%0020"
      L"%0022say%0020%005C%0022hi%005C%0022%0022%0020%0022--name=My%0020App%0022%0020%0022%002Fflag%0022%0020"
      L"%00E9t%00E9";
  EXPECT_EQ(line, L"\"" + installer.wstring() + L"\" /P /R /UPDATE /ARGS " + word);
  EXPECT_EQ(split(line), (std::vector<std::wstring>{L"/P", L"/R", L"/UPDATE", L"/ARGS", word}));
  // What the new copy would be started with, once the word is decoded: the same arguments.
  std::wstring decoded;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != L'%') {
      decoded += word[i];
      continue;
    }
    decoded += static_cast<wchar_t>(std::stoul(std::wstring(word.substr(i + 1, 4)), nullptr, 16));
    i += 4;
  }
  EXPECT_EQ(split(L"program " + decoded), kStartArgs);
}

TEST_F(Handover, TheSystemsMsiexecInstallsThePackageWithItsProperties) {
  // msiexec as the system has it (Wine starts every program with its own SYSTEMROOT, so no
  // stand-in can take its place), with start arguments that need no quotes: Wine's msiexec drops
  // the doubled quotes of a property value that Windows' msiexec reads as one quote each. The whole
  // parameter string, quotes and all, is checked against the in-memory install command
  // (tests/update_install_test.cpp).
  HKEY key = nullptr;
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\TarvoLinkTest");
  const auto [code, output] =
      start(beside_this_program(L"record_package.msi"), L"quiet", {L"--x", L"/flag", L"\u00e9t\u00e9"});
  EXPECT_EQ(code, 0u) << output;
  EXPECT_EQ(output, "cleaned up\n");
  const fs::path package = update_folder() / L"TarvoLink-0.2.0-installer.msi";
  ASSERT_TRUE(wait_for([&] {
    return ::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\TarvoLinkTest", 0, KEY_READ, &key) == ERROR_SUCCESS;
  })) << "the package was not installed";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // every value written
  auto value = [&](const wchar_t* name) {
    wchar_t text[4096] = {};
    DWORD size = sizeof text;
    ::RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, text, &size);
    return std::wstring(text);
  };
  EXPECT_EQ(value(L"OriginalDatabase"), package.wstring());
  EXPECT_EQ(value(L"AUTOLAUNCHAPP"), L"True");
  EXPECT_EQ(value(L"UILevel"), L"2");  // /quiet: no user interface
  EXPECT_EQ(utf8(value(L"LAUNCHAPPARGS")), "--x /flag \xC3\xA9t\xC3\xA9");
  ::RegCloseKey(key);
}

}  // namespace
}  // namespace tarvo::update
