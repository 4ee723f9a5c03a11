// Named arguments of the update operations, with the messages the page sees when they are wrong
// ("invalid args `timeout` for command `update_check`: invalid type: ..."). Absent and null
// optional arguments both mean "not given".
#pragma once

#include "platform/http_client.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::update {

// RFC 9110 token characters only, at least one.
bool valid_header_name(std::string_view name);
// No control character other than tab.
bool valid_header_value(std::string_view value);

enum class SameName { replace, keep_both };

// `headers`: a list of [name, value] string pairs. With SameName::replace a later pair replaces an
// earlier one of the same name (ASCII case-insensitive); otherwise every pair is kept, in order.
// A bad name or value gives "invalid HTTP header name" / "failed to parse header value".
std::expected<std::optional<platform::HttpHeaders>, std::string> headers_arg(const nlohmann::json& args,
                                                                             std::string_view command,
                                                                             SameName same_name);

std::expected<std::optional<std::chrono::milliseconds>, std::string> timeout_arg(const nlohmann::json& args,
                                                                                 std::string_view command);
std::expected<std::optional<std::string>, std::string> optional_string_arg(const nlohmann::json& args,
                                                                           std::string_view name,
                                                                           std::string_view command);
std::expected<bool, std::string> optional_bool_arg(const nlohmann::json& args, std::string_view name,
                                                   std::string_view command);
// A handle (`rid`, `updateRid`, `bytesRid`): required, a whole number.
std::expected<std::uint32_t, std::string> rid_arg(const nlohmann::json& args, std::string_view name,
                                                  std::string_view command);

// True when `headers` holds `name` (ASCII case-insensitive).
bool has_header(const platform::HttpHeaders& headers, std::string_view name);

}  // namespace tarvo::update
