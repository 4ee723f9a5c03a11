#include "update/deb_package.h"

#include "update/limits.h"
#include "update/semver.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>

namespace tarvo::update {
namespace {

// A control archive is a few kilobytes; these bounds only keep a hostile one from costing memory.
constexpr std::size_t kMaxControlArchiveBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxControlFileBytes = std::size_t{1} << 20;

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ArchiveCloser>;

std::string refused(std::string_view why) {
  return "the update package was refused: " + std::string(why) + "; nothing was installed";
}

std::string reader_message(archive* a) {
  const char* text = archive_error_string(a);
  return refused(text != nullptr ? text : "it could not be read");
}

// The current entry's data, at most `limit` bytes; none when it is larger.
std::expected<std::optional<std::string>, std::string> entry_data(archive* a, std::size_t limit) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n < 0) return std::unexpected(reader_message(a));
    if (n == 0) return out;
    if (static_cast<std::size_t>(n) > limit - out.size()) return std::nullopt;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The fields of the first paragraph; continuation lines (starting with a blank) belong to the
// field before and are not needed here.
DebControl parse_control(std::string_view text) {
  DebControl out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (trim(line).empty()) break;
    if (line.front() == ' ' || line.front() == '\t') continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string value(trim(line.substr(colon + 1)));
    if (name == "Package") out.package = value;
    if (name == "Version") out.version = value;
    if (name == "Architecture") out.architecture = value;
  }
  return out;
}

// Where a member of the control archive lands once unpacked: its name without empty and "."
// parts ("././control" and ".//control" are `control`). A name that climbs out with ".." or starts
// at "/" refuses the package: unpacking tools drop or rewrite such names, each in its own way.
std::expected<std::string, std::string> control_member_path(std::string_view name) {
  if (name.starts_with('/'))
    return std::unexpected(
        refused("its control archive holds the member `" + short_quote(name, 80) + "`, an absolute path"));
  std::string out;
  const std::string_view whole = name;
  while (!name.empty()) {
    const std::size_t end = name.find('/');
    const std::string_view part = name.substr(0, end);
    name.remove_prefix(end == std::string_view::npos ? name.size() : end + 1);
    if (part == "..")
      return std::unexpected(refused("its control archive holds the member `" + short_quote(whole, 80) +
                                     "`, which climbs out with \"..\""));
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

}  // namespace

std::expected<DebControl, std::string> read_deb_control(std::string_view bytes) {
  Reader outer(archive_read_new());
  if (!outer) return std::unexpected(refused("it could not be read"));
  archive_read_support_format_ar(outer.get());
  if (archive_read_open_memory(outer.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(reader_message(outer.get()));
  archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  while ((rc = archive_read_next_header(outer.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr || !std::string_view(raw).starts_with("control.tar")) continue;
    auto members = entry_data(outer.get(), kMaxControlArchiveBytes);
    if (!members) return std::unexpected(members.error());
    if (!*members) return std::unexpected(refused("its control archive is larger than any package's"));

    Reader inner(archive_read_new());
    if (!inner) return std::unexpected(refused("it could not be read"));
    archive_read_support_format_tar(inner.get());
    archive_read_support_filter_all(inner.get());
    if (archive_read_open_memory(inner.get(), (*members)->data(), (*members)->size()) != ARCHIVE_OK)
      return std::unexpected(reader_message(inner.get()));
    // The package tool unpacks every member and then reads the file `control`: a later member of
    // that name would replace an earlier one. So every member is looked at, and a second one that
    // lands on `control` refuses the package rather than being read differently from the tool.
    std::optional<std::string> control_name;
    std::string control_text;
    while ((rc = archive_read_next_header(inner.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
      const char* raw_name = archive_entry_pathname(entry);
      const std::string_view name = raw_name != nullptr ? raw_name : "";
      auto where = control_member_path(name);
      if (!where) return std::unexpected(where.error());
      if (*where != "control") continue;
      if (control_name)
        return std::unexpected(refused("its control archive holds more than one control file (`" +
                                       short_quote(*control_name, 80) + "` and `" + short_quote(name, 80) + "`)"));
      control_name = std::string(name);
      auto text = entry_data(inner.get(), kMaxControlFileBytes);
      if (!text) return std::unexpected(text.error());
      if (!*text) return std::unexpected(refused("its control file is larger than any package's"));
      control_text = std::move(**text);
    }
    if (rc != ARCHIVE_EOF) return std::unexpected(reader_message(inner.get()));
    if (!control_name) return std::unexpected(refused("it has no control file"));
    return parse_control(control_text);
  }
  if (rc != ARCHIVE_EOF) return std::unexpected(reader_message(outer.get()));
  return std::unexpected(refused("it has no control archive"));
}

std::optional<std::string> debian_architecture(std::string_view arch_word) {
  if (arch_word == "x86_64") return "amd64";
  if (arch_word == "aarch64") return "arm64";
  if (arch_word == "x86") return "i386";
  if (arch_word == "arm") return "armhf";
  return std::nullopt;
}

namespace {

std::string differs(std::string_view field, const std::string& found, std::string_view expected) {
  return refused("it is " + std::string(field) + " `" + short_quote(found, 80) + "`, not `" + std::string(expected) +
                 "`");
}

}  // namespace

std::expected<void, std::string> check_deb_control(const DebControl& control, std::string_view package,
                                                   std::string_view version, std::string_view architecture) {
  if (control.package != package) return std::unexpected(differs("the package", control.package, package));
  if (control.version != version) return std::unexpected(differs("version", control.version, version));
  if (control.architecture != architecture)
    return std::unexpected(differs("built for", control.architecture, architecture));
  return {};
}

std::expected<void, std::string> check_deb_identity(const DebControl& control, std::string_view package,
                                                    std::string_view architecture) {
  if (control.package != package) return std::unexpected(differs("the package", control.package, package));
  if (control.architecture != architecture)
    return std::unexpected(differs("built for", control.architecture, architecture));
  return {};
}

std::expected<void, std::string> check_newer_than_installed(std::string_view version,
                                                            const std::optional<std::string>& installed) {
  auto offered = parse_version(version);
  if (!offered)
    return std::unexpected(
        refused("its version `" + short_quote(version, 80) + "` is not a semantic version (" + offered.error() + ")"));
  if (!installed) return {};
  auto current = parse_version(*installed);
  if (!current)
    return std::unexpected(refused("the installed version `" + short_quote(*installed, 80) +
                                   "` cannot be ordered against it (" + current.error() + ")"));
  if (compare_versions(*offered, *current) != std::strong_ordering::greater)
    return std::unexpected(refused("it is version `" + short_quote(version, 80) + "`, not newer than the installed `" +
                                   short_quote(*installed, 80) + "`"));
  return {};
}

}  // namespace tarvo::update
