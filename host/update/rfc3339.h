// RFC 3339 date-times: reading the release date of a manifest and writing it again for the page.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarvo::update {

struct DateTime {
  int year = 0, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC
};

// "2025-03-01T10:00:00.500+02:00"; "T" may also be "t" or a space, "Z" also "z".
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

// Year, month and day, "T", time, a fraction only when not zero (trailing zeros removed), then "Z"
// or the offset. A year outside 0..9999 or an offset with seconds gives "Failed to format date".
std::expected<std::string, std::string> format_rfc3339(const DateTime& date);

}  // namespace tarvo::update
