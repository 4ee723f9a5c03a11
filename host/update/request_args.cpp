#include "update/request_args.h"

#include "bridge/args.h"

#include <algorithm>
#include <limits>

namespace tarvo::update {
namespace {

using nlohmann::json;

std::string invalid(std::string_view name, std::string_view command, std::string_view why) {
  return "invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

// The member, or nullptr when it is absent or null.
const json* find(const json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

bool whole_number(const json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

}  // namespace

bool valid_header_name(std::string_view name) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool has_header(const platform::HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [name](const auto& h) { return iequal(h.first, name); });
}

std::expected<std::optional<platform::HttpHeaders>, std::string> headers_arg(const json& args, std::string_view command,
                                                                             SameName same_name) {
  const json* list = find(args, "headers");
  if (list == nullptr) return std::nullopt;
  if (!list->is_array()) return std::unexpected(invalid("headers", command, bridge::invalid_type(*list, "a sequence")));
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const json& pair : *list) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return std::unexpected(
          invalid("headers", command, bridge::invalid_type(pair, "a pair of strings: a header name and its value")));
    pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  platform::HttpHeaders headers;
  for (auto& [name, value] : pairs) {
    if (!valid_header_name(name)) return std::unexpected("invalid HTTP header name");
    if (!valid_header_value(value)) return std::unexpected("failed to parse header value");
    if (same_name == SameName::replace) {
      auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return iequal(h.first, name); });
      if (it != headers.end()) {
        it->second = std::move(value);
        continue;
      }
    }
    headers.emplace_back(std::move(name), std::move(value));
  }
  return headers;
}

std::expected<std::optional<std::chrono::milliseconds>, std::string> timeout_arg(const json& args,
                                                                                 std::string_view command) {
  const json* value = find(args, "timeout");
  if (value == nullptr) return std::nullopt;
  if (!whole_number(*value) ||
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(invalid("timeout", command, bridge::invalid_type(*value, "a whole number of milliseconds")));
  return std::chrono::milliseconds(value->get<std::int64_t>());
}

std::expected<std::optional<std::string>, std::string> optional_string_arg(const json& args, std::string_view name,
                                                                           std::string_view command) {
  const json* value = find(args, name);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) return std::unexpected(invalid(name, command, bridge::invalid_type(*value, "a string")));
  return value->get<std::string>();
}

std::expected<bool, std::string> optional_bool_arg(const json& args, std::string_view name, std::string_view command) {
  const json* value = find(args, name);
  if (value == nullptr) return false;
  if (!value->is_boolean()) return std::unexpected(invalid(name, command, bridge::invalid_type(*value, "a boolean")));
  return value->get<bool>();
}

std::expected<std::uint32_t, std::string> rid_arg(const json& args, std::string_view name, std::string_view command) {
  auto it = args.is_object() ? args.find(name) : args.end();
  if (it == args.end())
    return std::unexpected(
        invalid(name, command, "command " + std::string(command) + " missing required key " + std::string(name)));
  if (!whole_number(*it) || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(invalid(name, command, bridge::invalid_type(*it, "a resource id")));
  return it->get<std::uint32_t>();
}

}  // namespace tarvo::update
