#include "update/installer.h"

#include "platform/files.h"
#include "platform/system_error.h"
#include "text/utf8.h"
#include "update/deb_package.h"
#include "update/limits.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace tarvo::update {
namespace {

namespace fs = std::filesystem;

constexpr char kInvalidFormat[] = "invalid updater binary format";

bool is_deb(std::string_view bytes) {
  // An ar archive whose first member is "debian-binary" (the name field is padded with blanks,
  // and some tools end it with "/"); each member header is 60 bytes and ends with "`\n".
  constexpr std::string_view kArMagic = "!<arch>\n";
  if (!bytes.starts_with(kArMagic) || bytes.size() < kArMagic.size() + 60) return false;
  const std::string_view header = bytes.substr(kArMagic.size(), 60);
  if (header.substr(58, 2) != "`\n") return false;
  std::string_view name = header.substr(0, 16);
  while (name.ends_with(' ')) name.remove_suffix(1);
  if (name.ends_with('/')) name.remove_suffix(1);
  return name == "debian-binary";
}

std::string refuse_windows_installer(InstallerKind kind) {
  return std::string("This update is a Windows installer (") + (kind == InstallerKind::nsis ? "NSIS" : "MSI") +
         ") and cannot be installed on Linux; install the Linux package of TarvoLink from its download page instead";
}

std::string outside(std::string_view entry, std::string_view why) {
  return "the update archive was refused: its entry `" + std::string(entry) + "` " + std::string(why) +
         ", outside the update's folder; nothing of it was installed";
}

// Whether Windows takes `part` for a device in whatever folder it stands: CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9 (also with the superscript digits 1, 2 and 3), in any
// case, with or without an extension, and with the trailing dots and blanks that Windows drops.
bool names_a_device(std::string_view part) {
  while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (upper == device) return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
  // The superscripts in UTF-8, as the archive's names are read.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The entry's path relative to the folder, or why it may not be written. The archive holds a
// Windows installer, so its names are judged as Windows reads them, whatever the system: "\" is a
// separator, and a ":" (a drive, even one without a root as in "C:..\x", or a data stream of a file)
// and a device name are refused anywhere in the name.
std::expected<fs::path, std::string> safe_relative(std::string_view name) {
  if (name.front() == '/' || name.front() == '\\') return std::unexpected(outside(name, "is an absolute path"));
  if (name.find(':') != std::string_view::npos)
    return std::unexpected(outside(name, "holds a \":\", which names a drive or a data stream on Windows"));
  fs::path relative;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    // Windows drops a name's trailing dots and blanks, so ".. " and "..." may be ".." there.
    if (part.size() > 1 && part.find_first_not_of(". ") == std::string_view::npos)
      return std::unexpected(outside(name, "climbs out with \"..\""));
    if (names_a_device(part))
      return std::unexpected(outside(name, "names the Windows device `" + std::string(part) + "`"));
    // The name is UTF-8 text, whatever the system's code page.
    if (!part.empty() && part != ".") relative /= fs::path(std::u8string(part.begin(), part.end()));
    start = end + 1;
  }
  return relative;
}

// `folder`/`relative`, once the joined path, normalised, is seen to stay inside the folder.
std::expected<fs::path, std::string> target_inside(const fs::path& folder, const fs::path& relative,
                                                   std::string_view name) {
  fs::path target = (folder / relative).lexically_normal();
  const fs::path rest = target.lexically_relative(folder.lexically_normal());
  if (rest.empty() || rest.has_root_path() || *rest.begin() == "..")
    return std::unexpected(outside(name, "lands outside the folder once its path is normalised"));
  return target;
}

// The entry's name as UTF-8 text: empty for a nameless entry, nothing for a name that is not
// UTF-8. The reader converts a name it knows the encoding of; other names are taken as they are.
std::optional<std::string> entry_name(archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  const char* raw = utf8 != nullptr ? utf8 : archive_entry_pathname(entry);
  std::string name = raw != nullptr ? raw : "";
  if (text::first_invalid_utf8(name) != std::string::npos) return std::nullopt;
  return name;
}

// True when a folder or file on the way from `folder` to `folder/relative` is a link: writing
// through it could land anywhere.
bool passes_through_link(const fs::path& folder, const fs::path& relative) {
  fs::path at = folder;
  for (const fs::path& part : relative) {
    at /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return true;
  }
  return false;
}

std::expected<void, std::string> make_parents(const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(platform::errno_text(ec.value()));
  return {};
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_message(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "the update archive could not be read";
}

using ZipReader = std::unique_ptr<archive, ArchiveCloser>;

// A zip archive read straight from memory, entry by entry: `visit` gets each one in the order of
// the archive and answers whether to read on. The error is `visit`'s, or the reader's when the
// archive is damaged.
using EntryVisit = std::function<std::expected<bool, std::string>(archive*, archive_entry*)>;
std::expected<void, std::string> read_zip_entries(std::string_view bytes, const EntryVisit& visit) {
  ZipReader reader(archive_read_new());
  if (!reader) return std::unexpected("the update archive could not be read");
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(archive_message(reader.get()));
  archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    auto read_on = visit(reader.get(), entry);
    if (!read_on) return std::unexpected(read_on.error());
    if (!*read_on) return {};
  }
  if (rc != ARCHIVE_EOF) return std::unexpected(archive_message(reader.get()));
  return {};
}

}  // namespace

std::optional<PayloadKind> recognise_payload(std::string_view bytes) {
  if (bytes.starts_with("PK\x03\x04") || bytes.starts_with("PK\x05\x06") || bytes.starts_with("PK\x07\x08") ||
      (bytes.size() >= 8 && bytes.starts_with("PK00PK\x03\x04")))
    return PayloadKind::zip;
  if (bytes.size() < 2) return std::nullopt;
  if (bytes.starts_with("MZ")) return PayloadKind::nsis;
  if (bytes.size() >= 8 && bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return PayloadKind::msi;
  if (is_deb(bytes)) return PayloadKind::deb;
  return std::nullopt;
}

std::string installer_file_name(std::string_view product, std::string_view version, std::string_view extension) {
  return std::string(product) + "-" + std::string(version) + "-installer" + std::string(extension);
}

std::expected<fs::path, std::string> make_update_folder(const fs::path& root, std::string_view product,
                                                        std::string_view version) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (sodium_init() < 0) return std::unexpected("the random number source is unavailable");
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(product) + "-" + std::string(version) + "-updater-";
    for (int i = 0; i < 6; ++i) name += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
    fs::path folder = root / name;
    auto made = platform::create_private_folder(folder);
    if (!made) return std::unexpected(made.error());
    if (*made) return folder;
  }
  return std::unexpected(platform::errno_text(EEXIST));
}

namespace {

// Each link is judged by its text when it is made, but a link made later can change where an
// earlier one leads ("a" -> "b/c/../.." is inside until "b/c" -> "." exists). So once the entries
// are out, every link is followed on the disk; one that leads out of the folder is removed and
// refuses the archive. A link that cannot be followed (a loop) leads nowhere and stays.
std::expected<void, std::string> remove_links_leading_out(const fs::path& folder) {
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};  // nothing was extracted
  if (ec) return std::unexpected(platform::errno_text(ec.value()));
  std::optional<std::string> refused;
  std::vector<fs::path> leading_out;
  for (fs::recursive_directory_iterator it(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink()) continue;
    std::error_code unresolved;
    const fs::path rest = fs::weakly_canonical(it->path(), unresolved).lexically_relative(root);
    if (unresolved || (!rest.empty() && *rest.begin() != "..")) continue;
    leading_out.push_back(it->path());
    if (!refused) {
      const fs::path link = fs::read_symlink(it->path(), unresolved);
      refused = outside(it->path().lexically_relative(root).generic_string(),
                        "is a link that points to `" + link.generic_string() + "`");
    }
  }
  if (ec) return std::unexpected(platform::errno_text(ec.value()));
  for (const fs::path& link : leading_out) fs::remove(link, ec);
  if (refused) return std::unexpected(*refused);
  return {};
}

// Where an entry goes: its name, its path relative to the folder and its target there; nothing for
// the folder itself. Judged from the archive alone.
struct Placed {
  std::string name;
  fs::path relative;
  fs::path target;
};
std::expected<std::optional<Placed>, std::string> place(archive* reader, archive_entry* entry, const fs::path& folder) {
  auto name = entry_name(entry);
  if (!name)
    return std::unexpected(
        "the update archive was refused: the name of one of its entries cannot be read as text; nothing of it was "
        "installed");
  // A nameless entry is a fault of the archive, not a way out of the folder.
  if (name->empty()) return std::unexpected(archive_message(reader));
  auto relative = safe_relative(*name);
  if (!relative) return std::unexpected(relative.error());
  if (relative->empty()) return std::nullopt;  // the folder itself
  if (archive_entry_hardlink(entry) != nullptr) return std::unexpected(outside(*name, "is a link to another entry"));
  auto target = target_inside(folder, *relative, *name);
  if (!target) return std::unexpected(target.error());
  return Placed{.name = std::move(*name), .relative = std::move(*relative), .target = std::move(*target)};
}

std::expected<void, std::string> extract_entries(std::string_view bytes, const fs::path& folder) {
  // Every name is judged before anything is written, so that a refused archive leaves nothing.
  auto judged =
      read_zip_entries(bytes, [&folder](archive* reader, archive_entry* entry) -> std::expected<bool, std::string> {
        auto placed = place(reader, entry, folder);
        if (!placed) return std::unexpected(placed.error());
        return true;
      });
  if (!judged) return judged;
  return read_zip_entries(bytes, [&folder](archive* reader, archive_entry* entry) -> std::expected<bool, std::string> {
    auto placed = place(reader, entry, folder);
    if (!placed) return std::unexpected(placed.error());
    if (!*placed) return true;
    const std::string& name = (*placed)->name;
    const fs::path& relative = (*placed)->relative;
    const fs::path& target = (*placed)->target;
    if (passes_through_link(folder, relative)) return std::unexpected(outside(name, "is written through a link"));

    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR: {
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) return std::unexpected(platform::errno_text(ec.value()));
        break;
      }
      case AE_IFLNK: {
        const char* raw_link = archive_entry_symlink(entry);
        const std::string link = raw_link != nullptr ? raw_link : "";
        const fs::path resolved = (relative.parent_path() / link).lexically_normal();
        if (link.empty() || fs::path(link).is_absolute() || link.front() == '\\' ||
            (!resolved.empty() && *resolved.begin() == ".."))
          return std::unexpected(outside(name, "is a link that points to `" + link + "`"));
        if (auto made = make_parents(target); !made) return std::unexpected(made.error());
        std::error_code ec;
        fs::create_symlink(link, target, ec);
        // The C++ library of the Windows build makes no symbolic links.
        if (ec == std::errc::function_not_supported)
          return std::unexpected(
              "the update archive was refused: its entry `" + name +
              "` is a symbolic link, which cannot be made on this system; nothing of it was installed");
        if (ec) return std::unexpected(platform::errno_text(ec.value()));
        break;
      }
      case AE_IFREG: {
        if (auto made = make_parents(target); !made) return std::unexpected(made.error());
        std::string contents;
        char buffer[65536];
        for (;;) {
          const la_ssize_t n = archive_read_data(reader, buffer, sizeof buffer);
          if (n < 0) return std::unexpected(archive_message(reader));
          if (n == 0) break;
          contents.append(buffer, static_cast<std::size_t>(n));
        }
        std::error_code ec;
        if (fs::exists(fs::symlink_status(target, ec))) fs::remove(target, ec);
        if (auto written = platform::write_new_file(target, contents, fs::perms(0700)); !written)
          return std::unexpected(written.error());
        break;
      }
      default: break;  // devices, pipes and the like are not part of an installer
    }
    return true;
  });
}

}  // namespace

std::expected<void, std::string> extract_zip(std::string_view bytes, const fs::path& folder) {
  auto extracted = extract_entries(bytes, folder);
  auto links = remove_links_leading_out(folder);
  if (!extracted) return extracted;
  return links;
}

std::expected<std::pair<InstallerKind, fs::path>, std::string> find_installer(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(platform::errno_text(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(platform::errno_text(ec.value()));
    const fs::path& path = it->path();
    if (path.extension() == ".exe") return std::pair(InstallerKind::nsis, path);
    if (path.extension() == ".msi") return std::pair(InstallerKind::msi, path);
  }
  if (ec) return std::unexpected(platform::errno_text(ec.value()));
  return std::unexpected("binary for the current target not found in the archive");
}

std::string sha256_hex(std::string_view bytes) {
  if (sodium_init() < 0) return {};
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::vector<std::string> deb_install_command(const fs::path& helper, std::string_view signature) {
  return {"pkexec", helper.string(), std::string(signature)};
}

std::optional<std::string> install_step_missing(platform::InstallCommand& installer, const fs::path& helper) {
  const auto command = deb_install_command(helper, "");
  if (auto missing = installer.missing_program(command)) {
    return "Updates are installed with `" + *missing +
           "`, which asks for the administrator's password, and it is not installed on this system; install it "
           "(on Debian and Ubuntu: sudo apt install pkexec) and try again. Nothing was downloaded";
  }
  if (!helper.empty()) return std::nullopt;
  return std::string(
      "TarvoLink's install step (tarvolink-install-update) is missing from this installation; reinstall TarvoLink "
      "and try again. Nothing was downloaded");
}

std::expected<InstallerKind, std::string> installer_in_zip(std::string_view bytes) {
  std::optional<InstallerKind> found;
  auto read = read_zip_entries(bytes, [&found](archive*, archive_entry* entry) -> std::expected<bool, std::string> {
    const char* raw = archive_entry_pathname(entry);
    const std::string_view name = raw != nullptr ? raw : "";
    if (archive_entry_filetype(entry) != AE_IFREG || name.find_first_of("/\\") != std::string_view::npos) return true;
    if (name.ends_with(".exe")) found = InstallerKind::nsis;
    if (name.ends_with(".msi")) found = InstallerKind::msi;
    return !found;
  });
  if (!read) return std::unexpected(read.error());
  if (found) return *found;
  return std::unexpected("binary for the current target not found in the archive");
}

namespace {

// Windows: the installer goes into a fresh folder of the user's temporary folder (bare, or the
// archive it came in unpacked there), and is started with the update's install mode and this
// process's start arguments; the process then ends.
std::expected<void, std::string> start_windows_installer(std::string_view bytes, PayloadKind kind,
                                                         const OfferedUpdate& update, const UpdateContext& context,
                                                         platform::InstallCommand& installer,
                                                         const std::function<void()>& pre_exit_cleanup) {
  if (kind == PayloadKind::deb) return std::unexpected(kInvalidFormat);
  std::error_code ec;
  const fs::path temporary = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(platform::errno_text(ec.value()));
  auto folder = make_update_folder(temporary, context.product_name, update.version);
  if (!folder) return std::unexpected(folder.error());

  std::pair<InstallerKind, fs::path> found;
  if (kind == PayloadKind::zip) {
    if (auto extracted = extract_zip(bytes, *folder); !extracted) return extracted;
    auto listed = find_installer(*folder);
    if (!listed) return std::unexpected(listed.error());
    found = std::move(*listed);
  } else {
    found.first = kind == PayloadKind::nsis ? InstallerKind::nsis : InstallerKind::msi;
    found.second = *folder / installer_file_name(context.product_name, update.version,
                                                 found.first == InstallerKind::nsis ? ".exe" : ".msi");
    if (auto written = platform::write_new_file(found.second, bytes, fs::perms(0700)); !written) return written;
  }

  // The start arguments as this process got them, without its program path.
  const std::vector<std::string>& own = context.start_args;
  const std::vector<std::string> start_args(own.empty() ? own.begin() : own.begin() + 1, own.end());
  const UpdateSettings& settings = context.settings;
  fs::path program = found.second;
  std::vector<std::string> arguments;
  if (found.first == InstallerKind::nsis) {
    arguments = nsis_arguments(settings.install_mode, start_args, settings.installer_args);
  } else {
    program = msi_program(context.windows_folder);
    arguments = msi_arguments(found.second, settings.install_mode, start_args, settings.installer_args);
  }
  const std::string parameters = parameter_string(arguments);
  // Cut short, the arguments would reach the new copy other than they are.
  if (const std::size_t length = nsis_command_line_length(program, parameters);
      found.first == InstallerKind::nsis && length > kNsisCommandLineLimit) {
    return std::unexpected(
        "The update's installer was not started: TarvoLink's start arguments make its command line " +
        std::to_string(length) + " characters long, and it takes at most " + std::to_string(kNsisCommandLineLimit) +
        "; it is kept at " + found.second.string() +
        " and can be run from there. Start TarvoLink without those arguments to update it");
  }
  auto started = installer.start_installer(program, parameters, pre_exit_cleanup);
  if (!started) {
    return std::unexpected("The update's installer could not be started: " + started.error() + "; it is kept at " +
                           found.second.string() +
                           " and can be run from there. TarvoLink keeps running, and the update can be tried again");
  }
  return {};
}

}  // namespace

std::expected<void, std::string> install_update(std::string_view bytes, const OfferedUpdate& update,
                                                platform::InstallCommand& installer, const UpdateContext& context,
                                                const std::function<void()>& pre_exit_cleanup) {
  const auto kind = recognise_payload(bytes);
  if (!kind) return std::unexpected(kInvalidFormat);
  if (context.words.os == "windows")
    return start_windows_installer(bytes, *kind, update, context, installer, pre_exit_cleanup);
  if (*kind == PayloadKind::nsis) return std::unexpected(refuse_windows_installer(InstallerKind::nsis));
  if (*kind == PayloadKind::msi) return std::unexpected(refuse_windows_installer(InstallerKind::msi));
  if (*kind == PayloadKind::zip) {
    // Only a Windows installer comes in a zip: it is named from the archive's directory, and
    // nothing of it is unpacked here.
    auto found = installer_in_zip(bytes);
    if (!found) return std::unexpected(found.error());
    return std::unexpected(refuse_windows_installer(*found));
  }

  // A Debian package: what it says of itself must be this application at the offered version,
  // for this machine; then it goes, as the bytes that were verified, to the install step that runs
  // as root with their signature, and which checks for itself everything checked here (and that
  // the version is newer than the installed one) before the package tool sees them.
  auto control = read_deb_control(bytes);
  if (!control) return std::unexpected(control.error());
  const auto architecture = debian_architecture(context.words.arch.value_or(""));
  if (!architecture) return std::unexpected("the update package was refused: this machine's architecture is unknown");
  if (auto checked = check_deb_control(*control, context.package_name, update.version, *architecture); !checked)
    return checked;
  if (auto missing = install_step_missing(installer, context.install_helper)) return std::unexpected(*missing);

  auto outcome = installer.run(deb_install_command(context.install_helper, update.signature), bytes);
  if (!outcome) return std::unexpected("The update could not be installed: " + outcome.error());
  if (outcome->signalled || outcome->exit_status != 0) {
    std::string_view err = outcome->stderr_text;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r' || err.back() == ' ')) err.remove_suffix(1);
    const std::size_t line_start = err.find_last_of('\n');
    const std::string last_line =
        short_quote(line_start == std::string_view::npos ? err : err.substr(line_start + 1), 300);
    std::string message = "Installing the update failed: `pkexec apt-get install` ";
    message += outcome->signalled ? "was ended by signal " + std::to_string(outcome->exit_status)
                                  : "ended with exit status " + std::to_string(outcome->exit_status);
    if (!last_line.empty()) message += ": " + last_line;
    return std::unexpected(message + "; TarvoLink keeps running, and the update can be tried again");
  }
  return {};
}

}  // namespace tarvo::update
