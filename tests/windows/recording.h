// The record that tests/windows/record_arguments.cpp leaves, for the tests that start it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::testing_support {

// The stand-in program, built beside the test programs.
inline std::filesystem::path recorder_path() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return std::filesystem::path(self).parent_path() / L"record_arguments.exe";
}

// The stand-in, registered as the prefix's handler of both web schemes, as a browser registers
// itself: its path and the address between quotes.
inline void register_stand_in() {
  const std::wstring command = L"\"" + recorder_path().wstring() + L"\" \"%1\"";
  for (const wchar_t* key :
       {L"Software\\Classes\\http\\shell\\open\\command", L"Software\\Classes\\https\\shell\\open\\command"}) {
    ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, nullptr, REG_SZ, command.c_str(),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
}

// A fresh record file, named to the programs this process starts through TARVO_RECORD_FILE.
class Recording {
 public:
  Recording() {
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    path_ = std::filesystem::path(folder) / (L"tarvo-record-" + std::to_wstring(::GetCurrentProcessId()) + L".txt");
    std::filesystem::remove(path_);
    ::SetEnvironmentVariableW(L"TARVO_RECORD_FILE", path_.c_str());
  }
  ~Recording() {
    ::SetEnvironmentVariableW(L"TARVO_RECORD_FILE", nullptr);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  // Every run recorded so far, each as its arguments.
  std::vector<std::vector<std::string>> runs() const {
    std::ifstream in(path_, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> run;
    std::string current;
    for (char c : text) {
      if (c == '\0') {
        run.push_back(current);
        current.clear();
      } else if (c == '\n' && current.empty()) {
        out.push_back(run);
        run.clear();
      } else {
        current += c;
      }
    }
    return out;
  }

  // The arguments of the first run, waiting up to 20 s for it.
  std::vector<std::string> wait_for_one() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      auto all = runs();
      if (!all.empty()) return all.front();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the program did not run";
    return {};
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tarvo::testing_support
