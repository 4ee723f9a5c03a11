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

// The entry's path relative to the folder, or why it may not be written.
std::expected<fs::path, std::string> safe_relative(std::string_view name) {
  if (name.front() == '/' || name.front() == '\\') return std::unexpected(outside(name, "is an absolute path"));
  fs::path relative;
  std::size_t start = 0;
  bool first = true;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::unexpected(outside(name, "climbs out with \"..\""));
    if (first && part.ends_with(':')) return std::unexpected(outside(name, "is an absolute path"));
    if (!part.empty() && part != ".") relative /= std::string(part);
    first = false;
    start = end + 1;
  }
  return relative;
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

// A zip archive read straight from memory.
std::expected<ZipReader, std::string> open_zip(std::string_view bytes) {
  ZipReader reader(archive_read_new());
  if (!reader) return std::unexpected("the update archive could not be read");
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(archive_message(reader.get()));
  return reader;
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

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

std::expected<void, std::string> extract_entries(std::string_view bytes, const fs::path& folder) {
  auto opened = open_zip(bytes);
  if (!opened) return std::unexpected(opened.error());
  auto& reader = *opened;

  archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    // A nameless entry is a fault of the archive, not a way out of the folder.
    if (name.empty()) return std::unexpected(archive_message(reader.get()));
    auto relative = safe_relative(name);
    if (!relative) return std::unexpected(relative.error());
    if (relative->empty()) continue;  // the folder itself
    if (passes_through_link(folder, *relative)) return std::unexpected(outside(name, "is written through a link"));
    if (archive_entry_hardlink(entry) != nullptr) return std::unexpected(outside(name, "is a link to another entry"));
    const fs::path target = folder / *relative;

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
        const fs::path resolved = (relative->parent_path() / link).lexically_normal();
        if (link.empty() || fs::path(link).is_absolute() || link.front() == '\\' ||
            (!resolved.empty() && *resolved.begin() == ".."))
          return std::unexpected(outside(name, "is a link that points to `" + link + "`"));
        if (auto made = make_parents(target); !made) return made;
        std::error_code ec;
        fs::create_symlink(link, target, ec);
        if (ec) return std::unexpected(platform::errno_text(ec.value()));
        break;
      }
      case AE_IFREG: {
        if (auto made = make_parents(target); !made) return made;
        std::string contents;
        char buffer[65536];
        for (;;) {
          const la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
          if (n < 0) return std::unexpected(archive_message(reader.get()));
          if (n == 0) break;
          contents.append(buffer, static_cast<std::size_t>(n));
        }
        std::error_code ec;
        if (fs::exists(fs::symlink_status(target, ec))) fs::remove(target, ec);
        if (auto written = platform::write_new_file(target, contents, fs::perms(0700)); !written) return written;
        break;
      }
      default: break;  // devices, pipes and the like are not part of an installer
    }
  }
  if (rc != ARCHIVE_EOF) return std::unexpected(archive_message(reader.get()));
  return {};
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

std::string quote_for_nsis(std::string_view argument) {
  const bool quote = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string escape_for_msi(std::string_view argument) {
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string escaped;
  for (char c : argument) escaped += c == '"' ? std::string("\"\"\"\"") : std::string(1, c);
  const std::size_t equals = escaped.find('=');
  if (escaped.starts_with('-') && equals != std::string::npos)
    return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
  return "\"\"" + escaped + "\"\"";
}

std::vector<std::string> nsis_arguments(InstallMode mode, const std::vector<std::string>& start_args,
                                        const std::vector<std::string>& installer_args) {
  std::vector<std::string> out;
  if (mode == InstallMode::quiet) out = {"/S", "/R"};
  if (mode == InstallMode::passive) out = {"/P", "/R"};
  out.push_back("/UPDATE");
  out.push_back("/ARGS");
  for (const std::string& a : start_args) out.push_back(quote_for_nsis(text::to_valid_utf8(a)));
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  return out;
}

std::vector<std::string> msi_arguments(const fs::path& package, InstallMode mode,
                                       const std::vector<std::string>& start_args,
                                       const std::vector<std::string>& installer_args) {
  std::vector<std::string> out = {"/i", in_quotes(package.string())};
  out.push_back(mode == InstallMode::basic_ui ? "/qb+" : mode == InstallMode::quiet ? "/quiet" : "/passive");
  out.push_back("/promptrestart");
  out.insert(out.end(), installer_args.begin(), installer_args.end());
  out.push_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> escaped;
  escaped.reserve(start_args.size());
  for (const std::string& a : start_args) escaped.push_back(escape_for_msi(text::to_valid_utf8(a)));
  out.push_back("LAUNCHAPPARGS=" + in_quotes(parameter_string(escaped)));
  return out;
}

std::string msi_program(const std::optional<std::string>& system_root) {
  if (!system_root) return "msiexec.exe";
  return *system_root + "\\System32\\msiexec.exe";
}

std::string parameter_string(const std::vector<std::string>& arguments) {
  std::string out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i) out += ' ';
    out += arguments[i];
  }
  return out;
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

std::vector<std::string> deb_install_command(const fs::path& helper, std::string_view digest) {
  return {"pkexec", helper.string(), std::string(digest)};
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
  auto opened = open_zip(bytes);
  if (!opened) return std::unexpected(opened.error());
  auto& reader = *opened;
  archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    const char* raw = archive_entry_pathname(entry);
    const std::string_view name = raw != nullptr ? raw : "";
    if (archive_entry_filetype(entry) != AE_IFREG || name.find_first_of("/\\") != std::string_view::npos) continue;
    if (name.ends_with(".exe")) return InstallerKind::nsis;
    if (name.ends_with(".msi")) return InstallerKind::msi;
  }
  if (rc != ARCHIVE_EOF) return std::unexpected(archive_message(reader.get()));
  return std::unexpected("binary for the current target not found in the archive");
}

std::expected<void, std::string> install_update(std::string_view bytes, const OfferedUpdate& update,
                                                platform::InstallCommand& installer, const UpdateContext& context) {
  const auto kind = recognise_payload(bytes);
  if (!kind) return std::unexpected(kInvalidFormat);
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
  // as root, which checks their digest again before the package tool sees them.
  auto control = read_deb_control(bytes);
  if (!control) return std::unexpected(control.error());
  const auto architecture = debian_architecture(context.words.arch.value_or(""));
  if (!architecture) return std::unexpected("the update package was refused: this machine's architecture is unknown");
  if (auto checked = check_deb_control(*control, context.package_name, update.version, *architecture); !checked)
    return checked;
  if (auto missing = install_step_missing(installer, context.install_helper)) return std::unexpected(*missing);

  auto outcome = installer.run(deb_install_command(context.install_helper, sha256_hex(bytes)), bytes);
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
