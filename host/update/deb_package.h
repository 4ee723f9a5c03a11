// What a Debian package says of itself, read from the verified bytes before anything is handed
// to the package tool: the package tool installs whatever name and version a package carries, so
// a signed package for another program, another version or another machine is refused here.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::update {

struct DebControl {
  std::string package;
  std::string version;
  std::string architecture;
};

// The Package, Version and Architecture fields of the package's control file. The error says what
// is wrong with the package ("…has no control file", the archive reader's message). A control
// archive with more than one member that unpacks to `control` ("./control", "control",
// "././control", …), or with a member that climbs out with ".." or starts at "/", is refused: the
// package tool would read the last of several, and such names are unpacked differently by
// different tools.
std::expected<DebControl, std::string> read_deb_control(std::string_view bytes);

// The Debian architecture of an architecture word ("x86_64" -> "amd64"); none for an unknown one.
std::optional<std::string> debian_architecture(std::string_view arch_word);

// Nothing when the package is `package` at `version` for `architecture`, else the message that
// names the first field that differs.
std::expected<void, std::string> check_deb_control(const DebControl& control, std::string_view package,
                                                   std::string_view version, std::string_view architecture);

// Nothing when the package is `package` for `architecture`, else the message that names the field.
std::expected<void, std::string> check_deb_identity(const DebControl& control, std::string_view package,
                                                    std::string_view architecture);

// Nothing when `version` is a semantic version above `installed` in the update order, or when
// nothing is installed; else why not. An equal or older version is a rollback.
std::expected<void, std::string> check_newer_than_installed(std::string_view version,
                                                            const std::optional<std::string>& installed);

}  // namespace tarvo::update
