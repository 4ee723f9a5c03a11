#include "bridge/args.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>

namespace tarvo::bridge {
namespace {

// Shortest round-trip decimal in plain (never exponent) notation, with a ".0" on whole numbers.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(v);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe_unexpected(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case T::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case T::string: return "string " + value.dump();
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    case T::discarded: return "unit value";
  }
  return "unit value";
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

namespace {

std::string arg_prefix(std::string_view name, std::string_view command) {
  return "invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`: ";
}

}  // namespace

std::expected<std::optional<std::string>, std::string> optional_string_arg(const nlohmann::json& args,
                                                                           std::string_view name,
                                                                           std::string_view command) {
  const auto it = args.is_object() ? args.find(name) : args.end();
  if (!args.is_object() || it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(arg_prefix(name, command) + invalid_type(*it, "a string"));
  return it->get<std::string>();
}

std::expected<std::uint32_t, std::string> u32_arg(const nlohmann::json& args, std::string_view name,
                                                  std::string_view command) {
  const auto it = args.is_object() ? args.find(name) : args.end();
  if (!args.is_object() || it == args.end())
    return std::unexpected(arg_prefix(name, command) + "command " + std::string(command) + " missing required key " +
                           std::string(name));
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= UINT32_MAX)
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer())
    return std::unexpected(arg_prefix(name, command) + "invalid value: " + describe_unexpected(*it) + ", expected u32");
  return std::unexpected(arg_prefix(name, command) + invalid_type(*it, "u32"));
}

std::expected<std::optional<std::int32_t>, std::string> optional_i32_arg(const nlohmann::json& args,
                                                                         std::string_view name,
                                                                         std::string_view command) {
  const auto it = args.is_object() ? args.find(name) : args.end();
  if (!args.is_object() || it == args.end()) return std::nullopt;
  const bool integer = it->is_number_integer();
  if (integer && it->is_number_unsigned() && it->get<std::uint64_t>() <= INT32_MAX)
    return static_cast<std::int32_t>(it->get<std::uint64_t>());
  if (integer && !it->is_number_unsigned() && it->get<std::int64_t>() >= INT32_MIN &&
      it->get<std::int64_t>() <= INT32_MAX)
    return static_cast<std::int32_t>(it->get<std::int64_t>());
  if (integer)
    return std::unexpected(arg_prefix(name, command) + "invalid value: " + describe_unexpected(*it) + ", expected i32");
  return std::unexpected(arg_prefix(name, command) + invalid_type(*it, "i32"));
}

std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view name,
                                                   std::string_view command) {
  const std::string prefix = arg_prefix(name, command);
  const auto it = args.is_object() ? args.find(name) : args.end();
  if (!args.is_object() || it == args.end())
    return std::unexpected(prefix + "command " + std::string(command) + " missing required key " + std::string(name));
  if (!it->is_string())
    return std::unexpected(prefix + "invalid type: " + describe_unexpected(*it) + ", expected a string");
  return it->get<std::string>();
}

}  // namespace tarvo::bridge
