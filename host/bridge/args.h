// The one argument decoder: reads the named arguments of a call into the operation's argument
// record, with the messages the page sees when they are wrong ("invalid args `key` for command
// `set_key`: invalid type: null, expected a string").
//
// Each argument record has `static Record read(ArgReader& in)`, which reads its members in order:
//
//   struct OpenArgs {
//     std::string path;
//     static OpenArgs read(bridge::ArgReader& in) { return {.path = in.string("path")}; }
//   };
//
// The first argument that is wrong is the call's error; readers after it return empty values that
// are never used. `decode<Record>` runs `read` and gives the record or that error.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::bridge {

// How a JSON value is named when it is not of the expected type, e.g. "integer `5`", "null",
// "sequence", "map".
std::string describe_unexpected(const nlohmann::json& value);

// "invalid type: " + the value's description + ", expected " + `expected`.
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// A list of [name, value] HTTP header pairs, in the order given.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// How `headers` treats two pairs of the same name (ASCII case-insensitive): a later one replaces
// the earlier one, or both are kept in order.
enum class SameName { replace, keep_both };

// RFC 9110 token characters only, at least one.
bool valid_header_name(std::string_view name);
// No control character other than tab.
bool valid_header_value(std::string_view value);
// True when `headers` holds `name` (ASCII case-insensitive).
bool has_header(const HeaderList& headers, std::string_view name);

class ArgReader {
 public:
  // `args` must outlive the reader.
  ArgReader(const nlohmann::json& args, std::string_view command);
  ArgReader(const nlohmann::json&& args, std::string_view command) = delete;

  // Required arguments: a missing one is "command C missing required key N".
  std::string string(std::string_view name);
  std::uint32_t u32(std::string_view name);
  std::uint32_t resource_id(std::string_view name);  // a handle: a whole number of 32 bits
  std::uint64_t channel(std::string_view name);      // a channel the page passed ("__CHANNEL__:<id>")

  // Optional arguments. Absent or null means "not given", except for `optional_i32`, where null is
  // of the wrong type.
  std::optional<std::string> optional_string(std::string_view name);
  std::optional<std::int32_t> optional_i32(std::string_view name);
  bool flag(std::string_view name);  // false when not given
  std::optional<std::chrono::milliseconds> milliseconds(std::string_view name);
  // A bad header name or value gives "invalid HTTP header name" / "failed to parse header value".
  std::optional<HeaderList> headers(std::string_view name, SameName same_name);

  // Refuses the argument `name` for a rule of the record's own: "invalid args `name` for command
  // `command`: " + why.
  void refuse(std::string_view name, std::string_view why);
  // Refuses the call with `message` as it stands.
  void refuse_plainly(std::string message);

  const std::optional<std::string>& error() const { return error_; }

 private:
  const nlohmann::json* member(std::string_view name) const;  // nullptr when absent
  void fail(std::string message);
  std::string missing(std::string_view name) const;

  const nlohmann::json& args_;
  std::string_view command_;
  std::optional<std::string> error_;
};

// The arguments of an operation that takes none and ignores any that come.
struct NoArgs {
  static NoArgs read(ArgReader&) { return {}; }
};

// The argument record of the call `command`, or the message of its first wrong argument.
template <typename Record>
std::expected<Record, std::string> decode(const nlohmann::json& args, std::string_view command) {
  ArgReader in(args, command);
  Record record = Record::read(in);
  if (in.error()) return std::unexpected(*in.error());
  return record;
}

}  // namespace tarvo::bridge
