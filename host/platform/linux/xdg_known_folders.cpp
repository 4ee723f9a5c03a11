// Known folders on Linux, after the XDG base-directory rules. Read from the environment on every
// call rather than cached, so a changed environment is seen.
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tarvo::platform {
namespace {

// An environment variable that holds an absolute path; relative values are ignored, as the XDG
// rules require.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

class XdgKnownFolders final : public KnownFolders {
 public:
  std::optional<std::filesystem::path> app_config_folder() const override {
    if (auto config = absolute_env("XDG_CONFIG_HOME")) return config;
    if (auto home = home_folder()) return *home / ".config";
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<KnownFolders> create_system_known_folders() { return std::make_unique<XdgKnownFolders>(); }

}  // namespace tarvo::platform
