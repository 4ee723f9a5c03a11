// An installation command for tests: records every argument vector (and every installer it is
// asked to start) and answers with a set outcome, or fails to start with a set error.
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

  // Records the start and runs `before_exit`, but returns: the test goes on where the process would end.
  std::expected<void, std::string> start_installer(const std::filesystem::path& program, const std::string& parameters,
                                                   const std::function<void()>& before_exit) override {
    std::lock_guard lock(mutex_);
    if (start_error) return std::unexpected(*start_error);
    installers.emplace_back(program, parameters);
    if (before_exit) before_exit();
    return {};
  }

  CommandOutcome outcome;
  std::optional<std::string> start_error;
  bool missing = false;  // argv[0] is not installed
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> inputs;
  std::vector<std::pair<std::filesystem::path, std::string>> installers;  // program and parameters

 private:
  std::mutex mutex_;
};

}  // namespace tarvo::platform
