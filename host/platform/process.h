// The running process as it was started, and starting another program without waiting for it
// (the restart after an update).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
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

}  // namespace tarvo::platform
