// The running process as it was started, starting another program without waiting for it (the
// restart after an update), and the environment that programs started by this one get.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

struct ProcessStart {
  std::filesystem::path executable;    // the file that runs, resolved at start
  std::vector<std::string> arguments;  // as given, the program path first
};

// Read once at start: a later update may replace the executable file while this copy runs.
std::expected<ProcessStart, std::string> current_process_start();

// Starts `executable` with `arguments` (after the program path, which is the executable) in a
// session of its own, and does not wait for it. The error is the system's error text.
std::expected<void, std::string> start_detached(const std::filesystem::path& executable,
                                                const std::vector<std::string>& arguments);

// Keeps this process out of core dumps and away from debuggers of other programs of the same user
// (it holds the key in memory while a command runs), and every process started from it after the
// call out of core dumps: the core file size limit becomes 0, hard limit included, and children
// inherit it. The error is the system's error text.
std::expected<void, std::string> keep_out_of_core_dumps();

// The helper program `name` that ships with the application: beside the executable (a build
// folder), else in ../libexec/tarvolink/ (the package). Empty when neither is there.
std::filesystem::path find_helper_program(std::string_view name);

// The Windows folder as the SYSTEMROOT variable names it (msiexec lives under it), read when
// asked; nothing when the variable is not set, and always nothing on other systems.
std::optional<std::string> windows_folder();

// Sets `name` in this process's environment for the web engine's own processes, which inherit
// it, unless the user has set it already (then the user's value stays and nothing is recorded).
// Programs that this process starts get their environment without the variables set here: a
// browser opened for a link must not draw the way this window's engine was told to. Call before
// other threads read the environment.
void set_engine_variable(const char* name, const char* value);

// Names set by set_engine_variable, in the order they were set.
std::vector<std::string> engine_variables();

// This process's environment without the engine's variables, for starting another program. It is
// a copy: it stays as it was when made.
class ProgramEnvironment {
 public:
  ProgramEnvironment();
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace tarvo::platform
