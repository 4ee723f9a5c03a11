// An installation command for tests: records every argument vector and answers with a set
// outcome, or fails to start with a set error.
#pragma once

#include "platform/install_command.h"

#include <mutex>
#include <optional>

namespace tarvo::platform {

class MemoryInstallCommand : public InstallCommand {
 public:
  std::expected<CommandOutcome, std::string> run(const std::vector<std::string>& argv) override {
    std::lock_guard lock(mutex_);
    runs.push_back(argv);
    if (start_error) return std::unexpected(*start_error);
    return outcome;
  }

  CommandOutcome outcome;
  std::optional<std::string> start_error;
  std::vector<std::vector<std::string>> runs;

 private:
  std::mutex mutex_;
};

}  // namespace tarvo::platform
