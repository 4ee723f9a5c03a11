// Whole-file reading and replacing, and folder creation. Errors are the system's text for them
// ("Permission denied (os error 13)").
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform {

// The whole content of the regular file at `path`, following symbolic links; nothing when there
// is no file there (no such entry, or a folder on the way is not a folder). Something that is not
// a regular file (a folder, a pipe, a device) is an error; opening never blocks.
std::expected<std::optional<std::string>, std::string> read_whole_file(const std::filesystem::path& path);

// The path with every symbolic link resolved when `path` itself is a symbolic link, else `path`
// as it is. A link whose target does not exist is an error.
std::expected<std::filesystem::path, std::string> resolve_if_link(const std::filesystem::path& path);

// Creates `folder` and any missing parent folders; new ones get `permissions`, existing ones stay
// as they are. Something other than a folder in the way fails with "File exists (os error 17)".
std::expected<void, std::string> create_folders(const std::filesystem::path& folder,
                                                std::filesystem::perms permissions);

// Makes the folder `folder` (its parent must exist) that only this user may enter, read or write:
// mode 0700 from the start, and checked afterwards to be a folder of this user's, not a link.
// False when an entry of that name already exists (nothing is changed then).
std::expected<bool, std::string> create_private_folder(const std::filesystem::path& folder);

// Replaces the file at `path` (not a symbolic link; see resolve_if_link) with `contents`, whole or
// not at all: the text goes to a new file in the same folder, is flushed to disk, and the new file
// is renamed over the old one. An existing file's permission bits carry over (and its owner, where
// the process may set it); a new file gets `new_file_permissions`. On any failure the old file is
// untouched and the temporary file is gone.
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view contents,
                                              std::filesystem::perms new_file_permissions);

// Writes `contents` to a new file at `path`; an entry already there (a link included) is an error
// and stays untouched. The new file gets `permissions` (less the process's umask).
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view contents,
                                                std::filesystem::perms permissions);

}  // namespace tarvo::platform
