#include "update/deb_package.h"

#include "update/limits.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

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
    while ((rc = archive_read_next_header(inner.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
      const char* name = archive_entry_pathname(entry);
      if (name == nullptr || (std::string_view(name) != "./control" && std::string_view(name) != "control")) continue;
      auto text = entry_data(inner.get(), kMaxControlFileBytes);
      if (!text) return std::unexpected(text.error());
      if (!*text) return std::unexpected(refused("its control file is larger than any package's"));
      return parse_control(**text);
    }
    if (rc != ARCHIVE_EOF) return std::unexpected(reader_message(inner.get()));
    return std::unexpected(refused("it has no control file"));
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

std::expected<void, std::string> check_deb_control(const DebControl& control, std::string_view package,
                                                   std::string_view version, std::string_view architecture) {
  auto differs = [](std::string_view field, const std::string& found, std::string_view expected) {
    return refused("it is " + std::string(field) + " `" + short_quote(found, 80) + "`, not `" + std::string(expected) +
                   "`");
  };
  if (control.package != package) return std::unexpected(differs("the package", control.package, package));
  if (control.version != version) return std::unexpected(differs("version", control.version, version));
  if (control.architecture != architecture)
    return std::unexpected(differs("built for", control.architecture, architecture));
  return {};
}

}  // namespace tarvo::update
