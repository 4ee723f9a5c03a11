// Everything that crosses the boundary between the page and the host, in one place: the bridge's
// wire format, decoded once, with limits, before anything else looks at a message; answers;
// channels; the scripts the host fills in or runs in the page; the transport's framing.
//
// A call travels as the JSON text {"token": "...", "cmd": "...", "args": "<JSON text>"}; the
// arguments are JSON text of their own, so that a call whose envelope (and token) is sound can
// always be answered, even when its arguments cannot be decoded. An answer travels back as
// {"ok": value} or {"err": value}.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::bridge {

// Resolve with a JSON value, or reject with one (always a string message here). Objects keep the
// order in which their members were added: some answers promise the page a member order.
using Answer = std::expected<nlohmann::ordered_json, nlohmann::ordered_json>;

}  // namespace tarvo::bridge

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

// A channel the page passes as an argument travels as kChannelTag + its decimal id.
inline constexpr std::string_view kChannelTag = "__CHANNEL__:";
// The id of a channel argument's text, or nothing when the text names none.
std::optional<std::uint64_t> channel_id(std::string_view text);
// The script that hands the page's channel `channel` its message number `index` (JSON text), or
// with `end` the end marker after the last one.
std::string deliver_script(std::uint64_t channel, std::uint64_t index, std::string_view message_json, bool end);

// `script` with each placeholder replaced by its value, everywhere it occurs.
std::string fill_template(std::string script, const std::vector<std::pair<std::string_view, std::string>>& values);

// The placeholder in the bridge script that the shell fills with its transport: an expression for
// a function that sends one message text and returns a promise of the answer's text.
inline constexpr std::string_view kTransportPlaceholder = "__TARVO_TRANSPORT__";

// The bridge script (`script_template`, see bridge.js) with this launch's token and the labels of
// the window and view it is injected into; the transport is left for the shell (with_transport).
std::string bridge_script(std::string_view script_template, std::string_view token, std::string_view window_label);
// The bridge script with the shell's transport expression filled in.
std::string with_transport(std::string bridge_script, std::string_view transport_expression);

// The transport's framing. A shell's relay passes each message on as
// "<address of the sending document>\n<message>", the address read where the page cannot forge it.
struct Sent {
  std::string_view sender_uri;
  std::string_view message;
};
// The two parts of what the relay passed on, or nothing when it is not framed so.
std::optional<Sent> unframe(std::string_view relayed);

// A JavaScript string literal (JSON) of `text`.
std::string js_string(std::string_view text);

}  // namespace tarvo::bridge::wire
