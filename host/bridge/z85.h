// Z85: four bytes as five printable characters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarvo::bridge {

// `bytes.size()` must be a multiple of 4; otherwise nothing is returned.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace tarvo::bridge
