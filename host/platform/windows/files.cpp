// Whole files and folders on Windows (NTFS semantics). A file is replaced whole: the new text goes
// to a temporary file in the same folder, is flushed, and is moved over the old one in one step.
#include "platform/files.h"

#include "platform/windows/system_error.h"

#include <windows.h>

#include <random>

namespace tarvo::platform {
namespace {

constexpr char kShortWrite[] = "failed to write whole buffer";
using windows::last_error_text;

// Owns one file handle and closes it on every return path. INVALID_HANDLE_VALUE means that nothing
// is owned.
struct Handle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  // Closing by hand makes the result of CloseHandle visible, which the destructor drops. The
  // handle is reset even on failure, so the destructor does not close it a second time.
  bool close() {
    const bool closed = ::CloseHandle(handle) != 0;
    handle = INVALID_HANDLE_VALUE;
    return closed;
  }
};

std::expected<void, std::string> write_all(HANDLE file, std::string_view contents) {
  while (!contents.empty()) {
    // WriteFile takes a 32-bit length, so a large text goes out in pieces of at most 1 GiB: 2.5
    // GiB takes pieces of 1, 1 and 0.5 GiB when each is written in full.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, contents.data(), chunk, &written, nullptr)) return std::unexpected(last_error_text());
    // A successful write of zero bytes would leave contents unchanged and the loop endless, so it
    // counts as a failure.
    if (written == 0) return std::unexpected(kShortWrite);
    // Advances by what was really written, so a partial write continues at the first unwritten
    // byte.
    contents.remove_prefix(written);
  }
  return {};
}

// The name of the app's own temporary file for `target`: "." + name + "." + six letters or digits.
bool is_temporary_of(const std::wstring& name, const std::wstring& target) {
  const std::wstring prefix = L"." + target + L".";
  // For the target a.json the prefix .a.json. has 8 characters, so .a.json.x7Qp2Z with its 14 fits
  // and a.json itself does not. This check has to stay in step with the name built in
  // replace_file, because what matches is deleted.
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (wchar_t c : std::wstring_view(name).substr(prefix.size()))
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'))) return false;
  return true;
}

// Temporary files that an earlier write left behind when its process was killed.
void remove_stale_temporaries(const std::filesystem::path& folder, const std::wstring& target) {
  std::error_code ec;
  // A folder that cannot be opened gives an empty iteration through ec. Deletion is best effort: a
  // temporary that another writer still holds open is not shared, so DeleteFileW fails on it and
  // it stays.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (is_temporary_of(entry.path().filename().wstring(), target) && entry.is_regular_file(ec))
      ::DeleteFileW(entry.path().c_str());
}

std::wstring random_suffix() {
  static constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static thread_local std::mt19937 random{std::random_device{}()};
  // The array holds 62 characters and a terminating null, so its size is 63. The distribution
  // includes its upper bound, and 63 - 2 = 61 is the index of the last character.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kAlphabet) - 2);
  std::wstring out;
  for (int i = 0; i < 6; ++i) out += kAlphabet[pick(random)];
  return out;
}

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

}  // namespace

// Three outcomes: an empty optional for a missing file or folder, a string (perhaps empty) for a
// file that was read, and an error text for everything else.
std::expected<std::optional<std::string>, std::string> read_whole_file(const std::filesystem::path& path) {
  // Full sharing lets other programs read, write, rename or delete the file while it is being read
  // here.
  Handle file{::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (is_missing(code)) return std::optional<std::string>();
    return std::unexpected(windows::windows_error_text(code));
  }
  // Devices and pipes can be opened by name too; they are turned away before a read that might
  // block or never end.
  if (::GetFileType(file.handle) != FILE_TYPE_DISK)
    return std::unexpected(windows::windows_error_text(ERROR_INVALID_FUNCTION));
  std::string contents;
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.handle, buffer, sizeof buffer, &got, nullptr)) return std::unexpected(last_error_text());
    // On a disk file, a successful read of zero bytes marks the end.
    if (got == 0) break;
    contents.append(buffer, got);
  }
  return std::optional<std::string>(std::move(contents));
}

std::expected<std::filesystem::path, std::string> resolve_if_link(const std::filesystem::path& path) {
  std::error_code ec;
  // A path that does not exist, or cannot be examined, is not seen as a link and comes back
  // unchanged; errors are then left to whoever opens it.
  if (!std::filesystem::is_symlink(path, ec)) return path;
  // Follows the whole chain of links. It needs an existing target, so a dangling link is reported
  // as a file not found.
  auto target = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(windows::windows_error_text(ERROR_FILE_NOT_FOUND));
  return target;
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder, std::filesystem::perms) {
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return std::unexpected(windows::windows_error_text(ERROR_ALREADY_EXISTS));
  }
  // Parents are created first, from the outermost down. The recursion ends at an existing folder,
  // at a relative name without a parent, or at a root, whose parent path is itself.
  if (folder.has_parent_path() && folder.parent_path() != folder)
    if (auto parent = create_folders(folder.parent_path(), {}); !parent) return parent;
  if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
    // The code is saved before the next system call can replace it. If another process created the
    // folder since the first check, the result is the wanted one and counts as success.
    const DWORD code = ::GetLastError();
    const DWORD now = ::GetFileAttributesW(folder.c_str());
    if (code == ERROR_ALREADY_EXISTS && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return std::unexpected(windows::windows_error_text(code));
  }
  return {};
}

// The user's temporary folder is already the user's alone (it lies in the profile, whose access list
// names the user, the system and administrators); a new folder there inherits that list.
std::expected<bool, std::string> create_private_folder(const std::filesystem::path& folder) {
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return true;
  const DWORD code = ::GetLastError();
  // False means that the name was already taken, by a folder or by a file; the caller has to tell
  // this apart from having created the folder.
  if (code == ERROR_ALREADY_EXISTS) return false;
  return std::unexpected(windows::windows_error_text(code));
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view contents,
                                              std::filesystem::perms) {
  const std::filesystem::path folder = path.parent_path();
  const std::wstring name = path.filename().wstring();
  // A read-only file is the user's word that it must not change: refused before anything is written.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return std::unexpected(windows::windows_error_text(ERROR_ACCESS_DENIED));
  remove_stale_temporaries(folder, name);

  std::filesystem::path temp;
  Handle file;
  // Only a name collision is worth another random suffix, up to 16 tries; any other error, such as
  // a denied folder, ends the loop at once.
  for (int attempt = 0; attempt < 16 && file.handle == INVALID_HANDLE_VALUE; ++attempt) {
    temp = folder / (L"." + name + L"." + random_suffix());
    // CREATE_NEW never opens an existing file, and share mode 0 keeps others out while the text is
    // being written.
    file.handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file.handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
  // Captures temp by reference, so it deletes the name of the last attempt, the one that was
  // opened.
  auto failed = [&temp](std::string text) -> std::expected<void, std::string> {
    ::DeleteFileW(temp.c_str());
    return std::unexpected(std::move(text));
  };
  if (auto written = write_all(file.handle, contents); !written) {
    // The handle has to be closed before failed() runs, because a file opened without sharing
    // cannot be deleted while it is open.
    file.close();
    return failed(written.error());
  }
  // The data has to reach the disk before the move; otherwise a power loss could leave the new
  // name on incomplete contents.
  if (!::FlushFileBuffers(file.handle)) {
    std::string text = last_error_text();
    file.close();
    return failed(text);
  }
  // The argument is evaluated before the call, so the error text is read before failed() deletes
  // the file and changes the last error.
  if (!file.close()) return failed(last_error_text());
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return failed(last_error_text());
  return {};
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view contents,
                                                std::filesystem::perms) {
  // An existing file is never overwritten: CREATE_NEW fails and its error is returned.
  Handle file{::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
  auto written = write_all(file.handle, contents);
  // Closes by hand only after a complete write, so a failed close is reported too. After a failed
  // write the destructor closes the handle and the write's own error is kept.
  if (written && !file.close()) written = std::unexpected(last_error_text());
  return written;
}

}  // namespace tarvo::platform
