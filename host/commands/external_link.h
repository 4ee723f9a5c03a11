// The module operation `open_external`: opens a web, mail or telephone address outside the window,
// in the desktop's handler for its scheme or in a named program, and only an address that passes
// the allowed-address rule.
#pragma once

#include "bridge/bridge.h"
#include "bridge/worker_pool.h"
#include "platform/launcher.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

// The optional argument `with` of `args`: nothing when absent or null, else the program it names.
// The error is the argument message the page sees ("invalid args `with` for command
// `open_external`: unknown program Netscape").
std::expected<std::optional<std::string>, std::string> with_arg(const nlohmann::json& args);

// The whole operation: decodes `path` and `with`, tests the address, hands it to the launcher
// once. The error is the text the call is rejected with.
std::expected<void, std::string> open_external(platform::Launcher& launcher, const nlohmann::json& args);

// Offers `open_external`, which runs on `workers` and answers from there.
void offer_open_external(bridge::Bridge& bridge, platform::Launcher& launcher, bridge::WorkerPool& workers);

}  // namespace tarvo::commands
