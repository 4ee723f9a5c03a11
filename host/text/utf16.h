// UTF-16 little-endian, the form the credential store keeps text in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::text {

// Appends `text` as UTF-16 little-endian to `out`, which is sized once up front so that no copy
// of a secret is left behind in a released buffer. False (and `out` partly written) when `text` is
// not well-formed UTF-8.
bool utf8_to_utf16le(std::string_view text, std::vector<std::uint8_t>& out);

// The UTF-8 text of UTF-16 little-endian bytes, decoded strictly: nothing for an odd size or an
// unpaired surrogate.
std::optional<std::string> utf16le_to_utf8(std::span<const std::uint8_t> bytes);

}  // namespace tarvo::text
