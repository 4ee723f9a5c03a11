// tarvolink-install-update: the one step of an update that runs as root. The application starts
// it through pkexec as `tarvolink-install-update <sha256>` and writes the verified package to its
// standard input. It keeps the package in a folder that only root can reach, installs it only if
// its digest is the one the application verified, with the package tool told never to remove
// another package, and removes its copy afterwards. Its exit status is the package tool's (or,
// for its own refusals, 2), and it explains a refusal in one line on standard error.
//
// It takes nothing else from its caller: no path, no program, no option. The package tool is
// fixed when it is built (development builds name a stand-in that installs nothing).
#include "update/limits.h"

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
#include <string>
#include <string_view>

#ifndef TARVO_PACKAGE_TOOL
#error "TARVO_PACKAGE_TOOL names the package tool (/usr/bin/apt-get)"
#endif

namespace {

constexpr int kRefused = 2;

int refuse(const std::string& why) {
  std::fprintf(stderr, "tarvolink-install-update: %s\n", why.c_str());
  return kRefused;
}

std::string system_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

bool is_digest(std::string_view text) {
  if (text.size() != crypto_hash_sha256_BYTES * 2) return false;
  for (char c : text)
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  return true;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xF];
  }
  return out;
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
  if (argc != 2 || !is_digest(argv[1])) return refuse("usage: tarvolink-install-update <sha256 of the package>");
  if (sodium_init() < 0) return refuse("the cryptography library could not start");

  // The package, whole, from standard input: at most the largest update the application takes.
  std::string package;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse("the package could not be read: " + system_text(errno));
    if (n == 0) break;
    if (static_cast<std::uint64_t>(package.size()) + static_cast<std::uint64_t>(n) > tarvo::update::kMaxPayloadBytes)
      return refuse("the package is larger than any update");
    package.append(buffer, static_cast<std::size_t>(n));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(package.data()), package.size());
  if (hex(digest, sizeof digest) != argv[1])
    return refuse("the package handed over is not the one the application verified; nothing was installed");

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

  // The package tool, with a plain environment: nothing of the caller's reaches it.
  std::string tool = TARVO_PACKAGE_TOOL;
  std::string install = "install", yes = "-y", no_remove = "--no-remove", reinstall = "--reinstall";
  std::string path = file;
  char* tool_argv[] = {tool.data(),      install.data(), yes.data(), no_remove.data(),
                       reinstall.data(), path.data(),    nullptr};
  std::string env_path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin", frontend = "DEBIAN_FRONTEND=noninteractive";
  char* tool_env[] = {env_path.data(), frontend.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, tool_argv, tool_env);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return refuse("the package tool " + tool + " could not be started: " + system_text(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return refuse("the package tool was lost: " + system_text(errno));
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
