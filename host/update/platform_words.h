// The three words that describe the running platform to the update server: the OS word, the
// architecture word and the installer word. The installer word comes from a marker in the
// executable, `__TARVO_INSTALLER_KIND__:` and three letters, which the packaging step overwrites
// in the finished binary (NSS, MSI, DEB, RPM, APP); an unstamped build has no installer kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::update {

struct PlatformWords {
  std::optional<std::string> os;         // "linux", "windows", "darwin"; none on other systems
  std::optional<std::string> arch;       // "x86_64", "x86", "aarch64", "arm"
  std::optional<std::string> installer;  // "nsis", "msi", "deb", "rpm", "appimage"; none when unknown
};

// The architecture word of the machine this build is for; none for an architecture without one.
constexpr std::optional<std::string_view> build_arch_word() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
  return "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
  return "arm";
#else
  return std::nullopt;
#endif
}

// The installer word for the three stamped letters; none for anything else.
std::optional<std::string> installer_word(std::string_view stamp);

// The marker's three letters as they are in this executable now.
std::string stamped_installer_letters();

// The words of this build, with the installer word read from the stamped marker.
PlatformWords running_platform();

}  // namespace tarvo::update
