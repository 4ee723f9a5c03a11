// Debian packages built in memory for the tests: an ar archive of debian-binary, a gzipped
// control archive and an empty data archive, made with libarchive as the package tools lay them
// out.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::testing_support {

// A gzipped tar archive of `members` (name, contents), in this order.
inline std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string buffer(1 << 16, '\0');
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_set_format_ustar(writer);
  archive_write_add_filter_gzip(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const auto& [name, contents] : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(contents.size()));
    archive_write_header(writer, entry);
    archive_write_data(writer, contents.data(), contents.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  buffer.resize(used);
  return buffer;
}

// One member; none when `name` is empty.
inline std::string tar_gz(const std::string& name, const std::string& contents) {
  if (name.empty()) return tar_gz(std::vector<std::pair<std::string, std::string>>{});
  return tar_gz({{name, contents}});
}

// One member of an ar archive, padded to an even length.
inline std::string ar_member(std::string name, const std::string& data) {
  name.resize(16, ' ');
  std::string size = std::to_string(data.size());
  size.resize(10, ' ');
  std::string out = name + "0           0     0     100644  " + size + "`\n" + data;
  if (data.size() % 2) out += '\n';
  return out;
}

// A control file of these fields.
inline std::string control_text(const std::string& package = "tarvolink", const std::string& version = "0.2.0",
                                const std::string& architecture = "amd64", const std::string& extra = "") {
  return "Package: " + package + "\nVersion: " + version + "\nArchitecture: " + architecture +
         "\nMaintainer: m <m@tarvo.invalid>\nDescription: d\n long text\n" + extra;
}

// A package whose control archive holds exactly `members`, in this order.
inline std::string deb_with_control_members(const std::vector<std::pair<std::string, std::string>>& members) {
  return "!<arch>\n" + ar_member("debian-binary", "2.0\n") + ar_member("control.tar.gz", tar_gz(members)) +
         ar_member("data.tar.gz", tar_gz("", ""));
}

// A package with a control file `./control` of these fields.
inline std::string make_deb(const std::string& package = "tarvolink", const std::string& version = "0.2.0",
                            const std::string& architecture = "amd64", const std::string& extra = "") {
  return deb_with_control_members({{"./control", control_text(package, version, architecture, extra)}});
}

}  // namespace tarvo::testing_support
