#include "platform/files.h"

#include "platform/system_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace tarvo::platform {
namespace {

constexpr char kShortWrite[] = "failed to write whole buffer";

std::unexpected<std::string> os_failure(int code) { return std::unexpected(errno_text(code)); }

// Closes a descriptor once, on every path out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result (a delayed write error can show up here).
  int close_now() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) return std::unexpected(kShortWrite);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes the rename itself durable. Best effort: the file is already in place when this runs.
void flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_whole_file(const std::filesystem::path& path) {
  // O_NONBLOCK: a pipe at the path must not hold the caller until a writer comes.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return os_failure(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_failure(errno);
  if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

std::expected<std::filesystem::path, std::string> resolve_if_link(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return os_failure(errno);
  return std::filesystem::path(real.get());
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder,
                                                std::filesystem::perms permissions) {
  const auto mode = static_cast<mode_t>(permissions & std::filesystem::perms::mask);
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), mode) == 0) continue;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // A path that exists but is not a folder (or an unreadable one) reports why mkdir failed.
    return os_failure(error);
  }
  return {};
}

std::expected<bool, std::string> create_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno == EEXIST) return false;
    return os_failure(errno);
  }
  // The mode was given to mkdir itself, so no other user had a moment with a wider one; still,
  // what is there now must be a real folder of this user's that nobody else may enter.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return os_failure(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return os_failure(EPERM);
  return true;
}

namespace {

// The name of the app's own temporary file for `target`: "." + name + "." + six letters or digits.
bool is_temporary_of(const std::string& name, const std::string& target) {
  const std::string prefix = "." + target + ".";
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (char c : std::string_view(name).substr(prefix.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// Temporary files that an earlier write left behind when its process was killed.
void remove_stale_temporaries(const std::filesystem::path& folder, const std::string& target) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (is_temporary_of(name, target) && entry.is_regular_file(ec)) ::unlink(entry.path().c_str());
  }
}

// A file in `folder` with no name yet, where the system offers one: a process killed while
// writing it leaves nothing behind. -1 where it does not.
int open_unnamed(const std::filesystem::path& folder) {
#ifdef O_TMPFILE
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#else
  (void)folder;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// Replaces the six X before the final NUL of a mkstemp-style template with letters and digits.
void fill_random_suffix(std::vector<char>& name) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  for (std::size_t i = name.size() - 7; i + 1 < name.size(); ++i) name[i] = kAlphabet[pick(random)];
}

// Gives the unnamed file open as `fd` the name `path` (which must not exist).
bool name_unnamed(int fd, const char* path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view contents,
                                              std::filesystem::perms new_file_permissions) {
  auto mode = static_cast<mode_t>(new_file_permissions & std::filesystem::perms::mask);
  struct stat old {};
  const bool existed = ::stat(path.c_str(), &old) == 0;
  if (existed) {
    // The rename would replace a file its owner made read-only: a file the caller may not write
    // is left alone. (Permission bits bind the file's owner even where the system would let a
    // privileged process through.)
    if (::access(path.c_str(), W_OK) != 0) return os_failure(errno);
    if (old.st_uid == ::geteuid() && (old.st_mode & S_IWUSR) == 0) return os_failure(EACCES);
    // The file now holds a secret: its owner keeps their bits, nobody else gets any.
    mode = old.st_mode & S_IRWXU;
  }

  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  remove_stale_temporaries(folder, path.filename().string());
  std::string name = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  std::vector<char> temp(name.begin(), name.end());
  temp.push_back('\0');
  int raw = open_unnamed(folder);
  const bool unnamed = raw >= 0;
  if (!unnamed) raw = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600, so no one else sees it half-written
  Descriptor fd(raw);
  if (fd.get() < 0) return os_failure(errno);
  const char* temp_path = temp.data();
  bool named = !unnamed;

  auto failed = [&](std::string message) -> std::expected<void, std::string> {
    if (named) ::unlink(temp_path);
    return std::unexpected(std::move(message));
  };
  if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    // Keeps the owner where the process may (a privileged process, or a group it belongs to);
    // otherwise the new file is the caller's own, with the old permission bits.
    if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) (void)::fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid);
  }
  if (::fchmod(fd.get(), mode) != 0) return failed(errno_text(errno));
  if (auto written = write_all(fd.get(), contents); !written) return failed(written.error());
  if (::fsync(fd.get()) != 0) return failed(errno_text(errno));
  if (unnamed) {
    // The file gets a temporary name only now, whole and on disk, just before the rename.
    for (int attempt = 0; !named && attempt < 16; ++attempt) {
      // A name drawn without making a file: only linkat itself may create it.
      std::ranges::copy(name, temp.begin());
      fill_random_suffix(temp);
      if (name_unnamed(fd.get(), temp_path))
        named = true;
      else if (errno != EEXIST)
        return failed(errno_text(errno));
    }
    if (!named) return failed(errno_text(EEXIST));
  }
  if (fd.close_now() != 0) return failed(errno_text(errno));
  if (::rename(temp_path, path.c_str()) != 0) return failed(errno_text(errno));
  flush_folder(folder);
  return {};
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view contents,
                                                std::filesystem::perms permissions) {
  Descriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(permissions)));
  if (fd.get() < 0) return os_failure(errno);
  // A file cut short is worse than none: it goes again on any failure.
  if (auto written = write_all(fd.get(), contents); !written) {
    ::unlink(path.c_str());
    return written;
  }
  if (fd.close_now() != 0) {
    const int code = errno;
    ::unlink(path.c_str());
    return os_failure(code);
  }
  return {};
}

}  // namespace tarvo::platform
