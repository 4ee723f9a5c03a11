// Reading named arguments of a command call, with the messages the page sees when they are wrong.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::bridge {

// How a JSON value is named when it is not of the expected type, e.g. "integer `5`", "null",
// "sequence", "map".
std::string describe_unexpected(const nlohmann::json& value);

// "invalid type: " + the value's description + ", expected " + `expected`.
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// The member `name` of `args` as a string, or the message
// "invalid args `name` for command `command`: ...".
std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view name,
                                                   std::string_view command);

// The member `name` of `args` as a string; nothing when it is absent or null.
std::expected<std::optional<std::string>, std::string> optional_string_arg(const nlohmann::json& args,
                                                                           std::string_view name,
                                                                           std::string_view command);

// The member `name` of `args` as a 32-bit unsigned integer (a resource id).
std::expected<std::uint32_t, std::string> u32_arg(const nlohmann::json& args, std::string_view name,
                                                  std::string_view command);

// The member `name` of `args` as a 32-bit signed integer, nothing when it is absent, or the message
// "invalid args `name` for command `command`: ..." for another type or a value out of range.
std::expected<std::optional<std::int32_t>, std::string> optional_i32_arg(const nlohmann::json& args,
                                                                         std::string_view name,
                                                                         std::string_view command);

}  // namespace tarvo::bridge
