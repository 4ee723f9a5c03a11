// tarvolink-install-update: the one step of an update that runs as root. The application starts
// it through pkexec as `tarvolink-install-update <signature>`, where the signature is the
// package's minisign signature as the update server gave it (Base64 of the signature file), and
// writes the package to its standard input.
//
// It trusts nothing its caller says. It reads the package once into its own memory and, from
// those bytes alone, checks the signature with the public key compiled into it (the
// application's), reads the control data with the application's own reader, and refuses a package
// that is not this application for this machine, or not newer than the installed one (a signed
// old release is a rollback). Only then does it write those same bytes into a folder that only
// root can reach and hand that copy to the package tool, told never to remove another package;
// it removes its copy afterwards. Its exit status is the package tool's (or, for its own
// refusals, 2), and it explains a refusal in one line on standard error.
//
// It takes nothing else from its caller: no path, no program, no option, no environment. The
// package tool and the query for the installed version are fixed when it is built (development
// builds name stand-ins that install nothing).
#include "build_config.h"
#include "update/deb_package.h"
#include "update/limits.h"
#include "update/minisign.h"
#include "update/platform_words.h"

#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#ifndef TARVO_PACKAGE_TOOL
#error "TARVO_PACKAGE_TOOL names the package tool (/usr/bin/apt-get)"
#endif
#ifndef TARVO_PACKAGE_QUERY
#error "TARVO_PACKAGE_QUERY names the query for the installed version (/usr/bin/dpkg-query)"
#endif

namespace {

constexpr int kRefused = 2;
// The answer of the version query is one version; more is not an answer.
constexpr std::size_t kMaxQueryAnswer = 4096;

int refuse(const std::string& why) {
  std::fprintf(stderr, "tarvolink-install-update: %s\n", why.c_str());
  return kRefused;
}

std::string system_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The environment of the programs it runs: nothing of the caller's reaches them.
std::string env_path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
std::string env_frontend = "DEBIAN_FRONTEND=noninteractive";
char* plain_environment[] = {env_path.data(), env_frontend.data(), nullptr};

struct Ended {
  int status = 0;  // from waitpid
};

std::optional<std::string> wait_for(pid_t pid, Ended& ended) {
  while (::waitpid(pid, &ended.status, 0) < 0) {
    if (errno != EINTR) return system_text(errno);
  }
  return std::nullopt;
}

// The installed version of the application's package, as the package database has it; none when
// it is not installed. The error says why it could not be asked.
std::expected<std::optional<std::string>, std::string> installed_version() {
  std::string query = TARVO_PACKAGE_QUERY;
  std::string show = "-W", format = "-f=${Version}", package = tarvo::build::kPackageName;
  char* query_argv[] = {query.data(), show.data(), format.data(), package.data(), nullptr};
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(system_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, query.c_str(), &actions, nullptr, query_argv, plain_environment);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::unexpected(query + " could not be started: " + system_text(rc));
  }
  std::string answer;
  char buffer[1024];
  bool too_long = false;
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (answer.size() + static_cast<std::size_t>(n) > kMaxQueryAnswer) too_long = true;
    if (!too_long) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  Ended ended;
  if (auto lost = wait_for(pid, ended)) return std::unexpected(query + " was lost: " + *lost);
  if (!WIFEXITED(ended.status)) return std::unexpected(query + " was ended by a signal");
  // dpkg-query ends with 1 and prints nothing when no such package is known, and prints an empty
  // version for one it knows of that is not installed.
  if (WEXITSTATUS(ended.status) == 1 && answer.empty()) return std::nullopt;
  if (WEXITSTATUS(ended.status) != 0 || too_long)
    return std::unexpected(query + " ended with exit status " + std::to_string(WEXITSTATUS(ended.status)));
  if (answer.empty()) return std::nullopt;
  return answer;
}

// Removes the package and its folder however the installation went.
struct Cleanup {
  std::string folder;
  std::string file;
  ~Cleanup() {
    if (!file.empty()) ::unlink(file.c_str());
    if (!folder.empty()) ::rmdir(folder.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return refuse(
        "usage: tarvolink-install-update <minisign signature of the package, in Base64>, the package on "
        "standard input");
  if (sodium_init() < 0) return refuse("the cryptography library could not start");

  // The package, whole, from standard input: at most the largest update the application takes.
  // Every check below and the copy the package tool gets are made from these bytes.
  std::string package;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse("the package could not be read: " + system_text(errno));
    if (n == 0) break;
    if (static_cast<std::uint64_t>(package.size()) + static_cast<std::uint64_t>(n) > tarvo::update::kMaxPayloadBytes)
      return refuse("the package is larger than any update; nothing was installed");
    package.append(buffer, static_cast<std::size_t>(n));
  }

  if (auto signed_by_us = tarvo::update::verify_minisign(package, tarvo::build::kUpdatePublicKey, argv[1]);
      !signed_by_us)
    return refuse("the package's signature does not hold: " + signed_by_us.error() + "; nothing was installed");
  auto control = tarvo::update::read_deb_control(package);
  if (!control) return refuse(control.error());
  const auto architecture = tarvo::update::debian_architecture(tarvo::update::build_arch_word().value_or(""));
  if (!architecture) return refuse("this machine's architecture is unknown; nothing was installed");
  if (auto ours = tarvo::update::check_deb_identity(*control, tarvo::build::kPackageName, *architecture); !ours)
    return refuse(ours.error());
  auto installed = installed_version();
  if (!installed)
    return refuse("the installed version could not be asked for: " + installed.error() + "; nothing was installed");
  if (auto newer = tarvo::update::check_newer_than_installed(control->version, *installed); !newer)
    return refuse(newer.error());

  // A folder of root's own that nobody else may enter, made with its mode, then checked.
  ::umask(077);
  Cleanup cleanup;
  std::string folder = "/tmp/tarvolink-install-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return refuse("no private folder: " + system_text(errno));
  cleanup.folder = folder;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return refuse("the private folder " + folder + " is not private");
  const std::string file = folder + "/update.deb";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return refuse("the package could not be written: " + system_text(errno));
  cleanup.file = file;
  const bool written = write_all(fd, package) && ::fsync(fd) == 0;
  const int write_error = errno;
  if (::close(fd) != 0 || !written) return refuse("the package could not be written: " + system_text(write_error));
  package.clear();
  package.shrink_to_fit();

  // The package tool, with the plain environment.
  std::string tool = TARVO_PACKAGE_TOOL;
  std::string install = "install", yes = "-y", no_remove = "--no-remove", reinstall = "--reinstall";
  std::string path = file;
  char* tool_argv[] = {tool.data(),      install.data(), yes.data(), no_remove.data(),
                       reinstall.data(), path.data(),    nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, tool_argv, plain_environment);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return refuse("the package tool " + tool + " could not be started: " + system_text(rc));
  Ended ended;
  if (auto lost = wait_for(pid, ended)) return refuse("the package tool was lost: " + *lost);
  if (WIFSIGNALED(ended.status)) return 128 + WTERMSIG(ended.status);
  return WEXITSTATUS(ended.status);
}
