// Folders the operating system names for a purpose, as other applications use them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace tarvo::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;

  // The folder where applications keep the user's configuration (on Linux $XDG_CONFIG_HOME, else
  // ~/.config; on Windows the roaming application-data folder). Nothing when the system cannot
  // name one. The folder need not exist yet.
  virtual std::optional<std::filesystem::path> app_config_folder() const = 0;
};

// The running system's folders, looked up afresh on every call.
std::unique_ptr<KnownFolders> create_system_known_folders();

}  // namespace tarvo::platform
