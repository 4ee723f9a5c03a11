// Runs the command that installs a verified update package (on Linux, the system's package
// tool behind a privilege prompt) and reports how it ended. The command is an argument vector,
// never a shell line. Development builds may name a recording program that is run instead,
// with the whole intended vector as its arguments, so tests see the exact command.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::platform {

struct CommandOutcome {
  int exit_status = 0;      // the exit status, or the signal number when `signalled`
  bool signalled = false;   // ended by a signal
  std::string stderr_text;  // everything it wrote to its standard error output
};

class InstallCommand {
 public:
  virtual ~InstallCommand() = default;
  // Runs `argv` (argv[0] found on PATH) to its end. The error is the system's error text when the
  // program could not be started at all.
  virtual std::expected<CommandOutcome, std::string> run(const std::vector<std::string>& argv) = 0;
};

// `recorder`: empty, or (development builds only) a program run as `recorder argv...`.
std::unique_ptr<InstallCommand> create_system_install_command(std::string recorder);

}  // namespace tarvo::platform
