#include "platform/process.h"

#include "platform/files.h"
#include "platform/system_error.h"

#include <spawn.h>
#include <sys/resource.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace tarvo::platform {

namespace {

std::mutex engine_lock;
std::vector<std::string>& engine_names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_engine_variable(const char* name, const char* value) {
  const std::lock_guard lock(engine_lock);
  if (std::getenv(name) != nullptr) return;
  if (::setenv(name, value, 0) == 0) engine_names().emplace_back(name);
}

std::vector<std::string> engine_variables() {
  const std::lock_guard lock(engine_lock);
  return engine_names();
}

ProgramEnvironment::ProgramEnvironment() {
  const std::vector<std::string> skip = engine_variables();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    if (std::ranges::find(skip, name) == skip.end()) entries_.emplace_back(text);
  }
  pointers_.reserve(entries_.size() + 1);
  for (std::string& e : entries_) pointers_.push_back(e.data());
  pointers_.push_back(nullptr);
}

std::expected<ProcessStart, std::string> current_process_start() {
  ProcessStart start;
  std::error_code error;
  start.executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(errno_text(error.value()));
  auto cmdline = read_whole_file("/proc/self/cmdline");
  if (!cmdline) return std::unexpected(cmdline.error());
  const std::string text = cmdline->value_or("");
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\0', at);
    start.arguments.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (start.arguments.empty()) start.arguments.push_back(start.executable.string());
  return start;
}

std::expected<void, std::string> start_detached(const std::filesystem::path& executable,
                                                const std::vector<std::string>& arguments) {
  std::vector<std::string> argv_text = {executable.string()};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  ProgramEnvironment environment;
  const int rc = posix_spawn(&pid, argv_text.front().c_str(), nullptr, &attributes, argv.data(), environment.get());
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return std::unexpected(errno_text(rc));
  return {};
}

std::optional<std::string> windows_folder() { return std::nullopt; }

std::filesystem::path find_helper_program(std::string_view name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path dir = self.parent_path();
  for (const std::filesystem::path& candidate : {dir / name, dir.parent_path() / "libexec" / "tarvolink" / name}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::expected<void, std::string> keep_out_of_core_dumps() {
  // No core file, soft or hard limit: every program started from here on (the web engine's own
  // processes, the helpers) inherits the limit across exec and cannot raise it again.
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return std::unexpected(errno_text(errno));
#ifdef __linux__
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return std::unexpected(errno_text(errno));
#endif
  return {};
}

}  // namespace tarvo::platform
