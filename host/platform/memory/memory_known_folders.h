// Known folders for tests: whatever the test sets, or none.
#pragma once

#include "platform/known_folders.h"

#include <filesystem>
#include <optional>
#include <utility>

namespace tarvo::platform {

// Hands back the folder given at construction or by the latest set_app_config_folder(), with no
// look at the environment or disk; an empty optional stands for a system that has no such folder.
class MemoryKnownFolders final : public KnownFolders {
 public:
  explicit MemoryKnownFolders(std::optional<std::filesystem::path> app_config = std::nullopt)
      : app_config_(std::move(app_config)) {}

  std::optional<std::filesystem::path> app_config_folder() const override { return app_config_; }

  void set_app_config_folder(std::optional<std::filesystem::path> folder) { app_config_ = std::move(folder); }

 private:
  std::optional<std::filesystem::path> app_config_;
};

}  // namespace tarvo::platform
