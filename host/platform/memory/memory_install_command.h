// An installation command for tests: records every argument vector and answers with a set
// outcome, or fails to start with a set error.
#pragma once

#include "platform/install_command.h"

#include <mutex>
#include <optional>

namespace tarvo::platform {

class MemoryInstallCommand : public InstallCommand {
 public:
  std::expected<CommandOutcome, std::string> run(const std::vector<std::string>& argv,
                                                 std::string_view input = {}) override {
    std::lock_guard lock(mutex_);
    runs.push_back(argv);
    inputs.emplace_back(input);
    if (start_error) return std::unexpected(*start_error);
    return outcome;
  }
  std::optional<std::string> missing_program(const std::vector<std::string>& argv) override {
    if (missing && !argv.empty()) return argv.front();
    return std::nullopt;
  }

  CommandOutcome outcome;
  std::optional<std::string> start_error;
  bool missing = false;  // argv[0] is not installed
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> inputs;

 private:
  std::mutex mutex_;
};

}  // namespace tarvo::platform
