// The module operation `open_external`: opens a web, mail or telephone address outside the window,
// in the desktop's handler for its scheme or in a named program, and only an address that passes
// the allowed-address rule.
#pragma once

#include "bridge/bridge.h"
#include "platform/launcher.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::commands {

// The allowed-address rule, matched case-sensitively with search semantics. \w is a word character
// as Unicode defines it (alphabetic, mark, decimal digit, connector punctuation, join control);
// `.` is any character but a line feed.
inline constexpr char kAllowedAddressPattern[] = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// What a refused address is answered with.
inline constexpr char kAddressRefused[] =
    R"(Scoped command argument at position 0 was found, but failed regex validation ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

inline constexpr char kOpenFailedPrefix[] = "Scoped shell IO error: ";

// Whether `address` (UTF-8; text that is not valid UTF-8 never passes) passes the rule.
bool is_allowed_address(std::string_view address);

// The program a `with` name stands for, after Unicode lower-casing ("Google Chrome" →
// "google-chrome"), or nothing when the table has no such name.
std::optional<std::string> program_named(std::string_view name);

// The arguments of `open_external`: the address `path`, and `with`, the optional program it is
// opened in. A `with` the table does not know is refused ("invalid args `with` for command
// `open_external`: unknown program Netscape").
struct OpenExternalArgs {
  std::string path;
  std::optional<std::string> program;  // from `with`: nothing when absent or null
  static OpenExternalArgs read(bridge::ArgReader& in);
};

// Tests the address and hands it to the launcher once. The error is the text the call is
// rejected with.
std::expected<void, std::string> open_address(platform::Launcher& launcher, const OpenExternalArgs& args);

// The whole operation from the page's arguments: decodes them, then `open_address`.
std::expected<void, std::string> open_external(platform::Launcher& launcher, const nlohmann::json& args);

// The module operation `open_external`, on the worker pool: the launcher may wait on the desktop
// (a program that starts slowly), never on the UI thread.
std::vector<bridge::Offer> external_link_operations(platform::Launcher& launcher);

}  // namespace tarvo::commands
