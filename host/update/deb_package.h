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
// is wrong with the package ("…has no control file", the archive reader's message).
std::expected<DebControl, std::string> read_deb_control(std::string_view bytes);

// The Debian architecture of an architecture word ("x86_64" -> "amd64"); none for an unknown one.
std::optional<std::string> debian_architecture(std::string_view arch_word);

// Nothing when the package is `package` at `version` for `architecture`, else the message that
// names the first field that differs.
std::expected<void, std::string> check_deb_control(const DebControl& control, std::string_view package,
                                                   std::string_view version, std::string_view architecture);

}  // namespace tarvo::update
