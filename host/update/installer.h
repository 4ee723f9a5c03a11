// Turning a verified update into an installation: recognising the package by its first bytes,
// the temporary folder it is written to, safe zip extraction, the command lines of the Windows
// installers, and on Linux the installation of a Debian package through the system's package
// tool. Nothing here runs before the signature has held.
#pragma once

#include "platform/install_command.h"
#include "update/check.h"
#include "update/installer_arguments.h"
#include "update/settings.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::update {

enum class PayloadKind { zip, nsis, msi, deb };
enum class InstallerKind { nsis, msi };

// What the bytes are; none for "invalid updater binary format".
std::optional<PayloadKind> recognise_payload(std::string_view bytes);

// `product`-`version`-updater-`six letters and digits`, made fresh (a name that exists is drawn
// again) under `root`.
std::expected<std::filesystem::path, std::string> make_update_folder(const std::filesystem::path& root,
                                                                     std::string_view product,
                                                                     std::string_view version);
// `product`-`version`-installer`extension`.
std::string installer_file_name(std::string_view product, std::string_view version, std::string_view extension);

// Extracts a zip archive held in memory into `folder`. An entry that would land outside the
// folder (a "..", an absolute path, a link that points out of it, a path through a link) stops
// the extraction with a message that says so; other archive faults give the reader's message.
std::expected<void, std::string> extract_zip(std::string_view bytes, const std::filesystem::path& folder);

// The first top-level entry named *.exe (NSIS) or *.msi (MSI), in the order the system lists
// the folder; else "binary for the current target not found in the archive".
std::expected<std::pair<InstallerKind, std::filesystem::path>, std::string> find_installer(
    const std::filesystem::path& folder);

// The SHA-256 digest of `bytes` in lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);

// pkexec <helper> <signature>: the install step, run as root, gets the package on its standard
// input and checks it against the signature (the update's, Base64 of the minisign file) itself.
std::vector<std::string> deb_install_command(const std::filesystem::path& helper, std::string_view signature);

// The message for an install step that cannot run here (pkexec or the helper missing), or nothing.
std::optional<std::string> install_step_missing(platform::InstallCommand& installer,
                                                const std::filesystem::path& helper);

// The kind of the first top-level installer named in a zip archive's directory, read from memory
// without unpacking anything; else "binary for the current target not found in the archive".
std::expected<InstallerKind, std::string> installer_in_zip(std::string_view bytes);

// Installs the verified `bytes` of `update` on this system. On Linux a Debian package whose control
// data names this application, the offered version and this machine's architecture is handed to
// the install step; success means the package tool succeeded. Windows installers are refused there
// with a message, before anything is written. On Windows the installer (bare, or the first one at
// the top of a zip archive) is written to a fresh folder of the temporary folder and started; once
// it has started, `pre_exit_cleanup` runs and the process ends, so success never returns there.
std::expected<void, std::string> install_update(std::string_view bytes, const OfferedUpdate& update,
                                                platform::InstallCommand& installer, const UpdateContext& context,
                                                const std::function<void()>& pre_exit_cleanup = {});

}  // namespace tarvo::update
