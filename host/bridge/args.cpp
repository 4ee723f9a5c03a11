/*
 * Reads typed values out of a call's JSON arguments and builds the error text for those that don't
 * fit. Each reader looks its argument up through member, checks the JSON type and range, and
 * either converts the value or records a refusal and returns an empty result. Refusals all end in
 * fail, which keeps just the first, so a record can read its members in sequence and the caller
 * checks error() once at the end. The free functions above the class describe JSON values and
 * check HTTP header text.
 */
#include "bridge/args.h"

#include "bridge/wire.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tarvo::bridge {
namespace {

using nlohmann::json;

// Shortest round-trip decimal in plain (never exponent) notation, with a ".0" on whole numbers.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest needs 324 places after it. Both fit in 400 characters.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s = ec == std::errc() ? std::string(buf, end) : std::to_string(v);
  // A double of 5 prints as "5"; the added ".0" keeps it distinct from the integer 5 in messages.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// The JSON library stores an integer as signed or unsigned depending on how it was made, so a
// non-negative value is accepted in either form.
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

std::string describe_unexpected(const json& value) {
  using T = json::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case T::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    // dump writes the string as JSON, with its quotes and escapes, so control characters don't
    // reach the message raw.
    case T::string: return "string " + value.dump();
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    case T::discarded: return "unit value";
  }
  return "unit value";
}

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

bool valid_header_name(std::string_view name) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  // all_of is true for an empty range, hence the separate test for an empty name.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    // Where char is signed, bytes from 0x80 up would be negative and fall below 0x20; the cast
    // lets them through. An empty value passes too.
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [name](const auto& h) { return iequal(h.first, name); });
}

ArgReader::ArgReader(const json& args, std::string_view command) : args_(args), command_(command) {}

// Arguments that are not an object behave as if every name were absent. The pointer refers into
// args_, so it is valid only while that value lives unchanged.
const json* ArgReader::member(std::string_view name) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(name);
  return it == args_.end() ? nullptr : &*it;
}

// Later messages are dropped, because readers go on running after a failure and could otherwise
// hide the first cause.
void ArgReader::fail(std::string message) {
  if (!error_) error_ = std::move(message);
}

void ArgReader::refuse(std::string_view name, std::string_view why) {
  fail("invalid args `" + std::string(name) + "` for command `" + std::string(command_) + "`: " + std::string(why));
}

void ArgReader::refuse_plainly(std::string message) { fail(std::move(message)); }

// This text becomes the reason inside refuse, so the command and key appear twice: "invalid args
// `path` for command `open`: command open missing required key path".
std::string ArgReader::missing(std::string_view name) const {
  return "command " + std::string(command_) + " missing required key " + std::string(name);
}

std::string ArgReader::string(std::string_view name) {
  const json* value = member(name);
  if (value == nullptr) {
    refuse(name, missing(name));
  } else if (!value->is_string()) {
    refuse(name, invalid_type(*value, "a string"));
  } else {
    return value->get<std::string>();
  }
  return {};
}

std::optional<std::string> ArgReader::optional_string(std::string_view name) {
  const json* value = member(name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    refuse(name, invalid_type(*value, "a string"));
    return std::nullopt;
  }
  return value->get<std::string>();
}

// The type and the range fail with different words: 1.5 is an "invalid type", while -1 and
// 4294967296 are an "invalid value". The second branch catches large unsigned numbers as well,
// since is_number_integer is true for both storage forms.
std::uint32_t ArgReader::u32(std::string_view name) {
  const json* value = member(name);
  if (value == nullptr) {
    refuse(name, missing(name));
  } else if (value->is_number_unsigned() && value->get<std::uint64_t>() <= UINT32_MAX) {
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  } else if (value->is_number_integer()) {
    refuse(name, "invalid value: " + describe_unexpected(*value) + ", expected u32");
  } else {
    refuse(name, invalid_type(*value, "u32"));
  }
  return 0;
}

std::uint32_t ArgReader::resource_id(std::string_view name) {
  const json* value = member(name);
  if (value == nullptr) {
    // The sign is checked before the unsigned read, as -1 would convert to a huge number. Unlike
    // in u32, an integer out of range is reported here as an invalid type.
    refuse(name, missing(name));
  } else if (!whole_number(*value) || value->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    refuse(name, invalid_type(*value, "a resource id"));
  } else {
    return value->get<std::uint32_t>();
  }
  return 0;
}

std::optional<std::int32_t> ArgReader::optional_i32(std::string_view name) {
  const json* value = member(name);
  if (value == nullptr) return std::nullopt;
  const bool integer = value->is_number_integer();
  // The two storage forms are compared separately. Read as signed, an unsigned
  // 18446744073709551615 would turn into -1 and pass the range check.
  if (integer && value->is_number_unsigned() && value->get<std::uint64_t>() <= INT32_MAX)
    return static_cast<std::int32_t>(value->get<std::uint64_t>());
  if (integer && !value->is_number_unsigned() && value->get<std::int64_t>() >= INT32_MIN &&
      value->get<std::int64_t>() <= INT32_MAX)
    return static_cast<std::int32_t>(value->get<std::int64_t>());
  if (integer)
    refuse(name, "invalid value: " + describe_unexpected(*value) + ", expected i32");
  else
    refuse(name, invalid_type(*value, "i32"));
  return std::nullopt;
}

bool ArgReader::flag(std::string_view name) {
  const json* value = member(name);
  if (value == nullptr || value->is_null()) return false;
  if (!value->is_boolean()) {
    refuse(name, invalid_type(*value, "a boolean"));
    return false;
  }
  return value->get<bool>();
}

std::optional<std::chrono::milliseconds> ArgReader::milliseconds(std::string_view name) {
  const json* value = member(name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  // The count is stored as a signed 64-bit number, so anything above that maximum is refused
  // rather than wrapping to a negative duration.
  if (!whole_number(*value) ||
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    refuse(name, invalid_type(*value, "a whole number of milliseconds"));
    return std::nullopt;
  }
  return std::chrono::milliseconds(value->get<std::int64_t>());
}

std::uint64_t ArgReader::channel(std::string_view name) {
  const json* value = member(name);
  if (value == nullptr) {
    refuse(name, missing(name));
    return 0;
  }
  // A string that is not in channel form falls through to the same refusal as a value of another
  // type.
  if (value->is_string()) {
    if (auto id = wire::channel_id(value->get_ref<const std::string&>())) return *id;
  }
  refuse(name, invalid_type(*value, "a channel"));
  return 0;
}

// Works in two passes: first the shape of every pair, then names and values. A malformed third
// pair is therefore reported even when the first has a bad name. An empty list gives an empty
// HeaderList, which differs from the nullopt of an absent or null argument.
std::optional<HeaderList> ArgReader::headers(std::string_view name, SameName same_name) {
  const json* list = member(name);
  if (list == nullptr || list->is_null()) return std::nullopt;
  if (!list->is_array()) {
    refuse(name, invalid_type(*list, "a sequence"));
    return std::nullopt;
  }
  HeaderList pairs;
  for (const json& pair : *list) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      refuse(name, invalid_type(pair, "a pair of strings: a header name and its value"));
      return std::nullopt;
    }
    pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  HeaderList headers;
  for (auto& [header, value] : pairs) {
    // Checks come before the duplicate handling, so a value that a later pair would replace must
    // still be valid.
    if (!valid_header_name(header)) {
      refuse_plainly("invalid HTTP header name");
      return std::nullopt;
    }
    if (!valid_header_value(value)) {
      refuse_plainly("failed to parse header value");
      return std::nullopt;
    }
    // The earlier entry keeps its place and spelling and takes the later value: "Accept: a" then
    // "accept: b" leaves "Accept: b". With keep_both the search is skipped and both are appended.
    if (same_name == SameName::replace) {
      auto it = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return iequal(h.first, header); });
      if (it != headers.end()) {
        it->second = std::move(value);
        continue;
      }
    }
    headers.emplace_back(std::move(header), std::move(value));
  }
  return headers;
}

}  // namespace tarvo::bridge
