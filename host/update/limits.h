// Bounds on what an update server can make the application hold or wait for. Each is far above
// what a real release needs; a server that goes past one gets a message that says which.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::update {

// A release manifest is a few hundred bytes with a handful of nesting levels.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxManifestDepth = 128;
// The largest installer the application downloads; each byte is held in memory until it is
// verified.
inline constexpr std::uint64_t kMaxPayloadBytes = std::uint64_t{512} << 20;
// No byte for this long ends a transfer. There is no limit on a transfer's whole length: a slow
// connection that keeps delivering finishes.
inline constexpr std::chrono::seconds kStallLimit{60};

// `text` cut to its first `max_bytes` bytes (never inside a UTF-8 sequence), with "…" where it
// was cut: a message quotes what a server sent, never all of it.
std::string short_quote(std::string_view text, std::size_t max_bytes = 120);

}  // namespace tarvo::update
