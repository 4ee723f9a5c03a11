// Runs the command that installs a verified update package (on Linux, the application's install
// step behind a privilege prompt) and reports how it ended; on Windows, starts the update's
// installer and hands over to it. The command is an argument vector,
// never a shell line; the package itself goes to the command's standard input, so no file that
// another program could change stands between the check and the installation. Development builds may name a recording
// program that is run instead, with the whole intended vector as its arguments, so tests see the exact command.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  // Runs `argv` (argv[0] found on PATH) to its end, with `input` as its standard input. The error
  // is the system's error text when the program could not be started at all.
  virtual std::expected<CommandOutcome, std::string> run(const std::vector<std::string>& argv,
                                                         std::string_view input = {}) = 0;
  // Nothing when argv[0] (or the recording program) can be started; else the missing program's
  // name, so that a failure is known before anything is downloaded.
  virtual std::optional<std::string> missing_program(const std::vector<std::string>& argv) = 0;
  // Windows: asks the shell to open `program` with `parameters` (one string, as the shell hands it
  // on), then runs `before_exit` and ends this process with exit code 0. It returns only when the
  // installer could not be started, with the system's error text; nothing has been cleaned up then.
  virtual std::expected<void, std::string> start_installer(const std::filesystem::path& program,
                                                           const std::string& parameters,
                                                           const std::function<void()>& before_exit) = 0;
};

// `recorder`: empty, or (development builds only) a program run as `recorder argv...`.
std::unique_ptr<InstallCommand> create_system_install_command(std::string recorder);

}  // namespace tarvo::platform
