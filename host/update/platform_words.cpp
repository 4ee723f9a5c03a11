#include "update/platform_words.h"

#include <cstddef>

namespace tarvo::update {
namespace {

// Only its length: the text itself must stand in the executable once, inside the marker, where the
// packaging step looks for it.
constexpr std::size_t kMarkerPrefixLength = sizeof("__TARVO_INSTALLER_KIND__:") - 1;

// The packaging step finds this text in the executable and overwrites its last three letters.
// It must survive as one contiguous array: kept even though nothing names it, and read through a
// volatile access so the compiler cannot fold the letters into the code that reads them.
[[gnu::used]] volatile const char kInstallerMarker[] = "__TARVO_INSTALLER_KIND__:UNK";

}  // namespace

std::optional<std::string> installer_word(std::string_view stamp) {
  if (stamp == "NSS") return "nsis";
  if (stamp == "MSI") return "msi";
  if (stamp == "DEB") return "deb";
  if (stamp == "RPM") return "rpm";
  if (stamp == "APP") return "appimage";
  return std::nullopt;
}

std::string stamped_installer_letters() {
  std::string letters;
  for (std::size_t i = kMarkerPrefixLength; i < sizeof(kInstallerMarker) - 1; ++i) letters += kInstallerMarker[i];
  return letters;
}

PlatformWords running_platform() {
  PlatformWords words;
#if defined(__linux__)
  words.os = "linux";
#elif defined(_WIN32)
  words.os = "windows";
#elif defined(__APPLE__)
  words.os = "darwin";
#endif
  if (const auto arch = build_arch_word()) words.arch = std::string(*arch);
  words.installer = installer_word(stamped_installer_letters());
  return words;
}

}  // namespace tarvo::update
