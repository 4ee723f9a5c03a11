// The bridge's wire format between the injected page script and the host, decoded once, with
// limits, before anything else looks at a message.
//
// A call travels as the JSON text {"token": "...", "cmd": "...", "args": "<JSON text>"}; the
// arguments are JSON text of their own, so that a call whose envelope (and token) is sound can
// always be answered, even when its arguments cannot be decoded. An answer travels back as
// {"ok": value} or {"err": value}.
#pragma once

#include "bridge/bridge.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::bridge::wire {

// Far above any real call; a larger message is treated like one with a wrong token.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;
// Nesting of the arguments; real calls nest two or three levels.
inline constexpr int kMaxArgsDepth = 128;

struct Envelope {
  std::string token;
  std::string command;
  std::optional<std::string> args;  // JSON text; absent: no arguments ({})
};

// The envelope of a message, or nothing when it is not one the injected script would send
// (too large, not JSON, not a flat object of the three string members).
std::optional<Envelope> decode_envelope(std::string_view message);

// The arguments of a call. The error is the message the caller gets.
std::expected<nlohmann::json, std::string> decode_args(std::string_view text);

// {"ok": value} or {"err": value}; text that is not UTF-8 is replaced, never refused.
std::string encode_answer(const Answer& answer);

// `script` with each placeholder replaced by its value, everywhere it occurs.
std::string fill_template(std::string script, const std::vector<std::pair<std::string_view, std::string>>& values);

// The bridge script (`script_template`, see bridge.js) with this launch's token and the labels of
// the window and view it is injected into.
std::string bridge_script(std::string_view script_template, std::string_view token, std::string_view window_label);

// A JavaScript string literal (JSON) of `text`.
std::string js_string(std::string_view text);

}  // namespace tarvo::bridge::wire
