// Reading named arguments of a command call, with the messages the page sees when they are wrong.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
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

}  // namespace tarvo::bridge
