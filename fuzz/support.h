// Shared by the fuzz programs: a property check that stops the run with a readable reason, and a
// private scratch folder for programs that must touch real files.
#pragma once

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::fuzz {

// A broken property is a finding like a crash: libFuzzer keeps the input that caused it.
[[noreturn]] inline void property_broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "property broken at %s:%d: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::tarvo::fuzz::property_broken(#condition, __FILE__, __LINE__))

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process's own for programs that write files: below $TARVO_FUZZ_SCRATCH when
// set (fuzz/run points it at a memory file system and removes it afterwards), else a new folder in
// /dev/shm or the temporary folder, removed when the process exits normally (libFuzzer does not
// always).
inline const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path base;
    if (const char* given = std::getenv("TARVO_FUZZ_SCRATCH"); given != nullptr && *given != '\0') {
      base = given;
    } else {
      base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    }
    std::string pattern = (base / "tarvo-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_folder(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace tarvo::fuzz
