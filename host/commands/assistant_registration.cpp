#include "commands/assistant_registration.h"

#include "bridge/args.h"
#include "platform/files.h"
#include "text/json_nesting.h"
#include "text/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace tarvo::commands {
namespace {

using nlohmann::json;

constexpr char kNoConfigFolder[] = "could not find the config directory";
constexpr char kServersNotObject[] = "mcpServers is not an object";
constexpr char kServersMember[] = "mcpServers";

bool only_json_space(std::string_view text) { return text.find_first_not_of(" \t\n\r") == std::string_view::npos; }

// Line and column (counted in characters, both from 1) of the character at byte `offset`.
std::string position_text(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string kind_name(const json& value) {
  switch (value.type()) {
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::null: return "null";
    default: return "a number";
  }
}

// ---- Writing ----

void put_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// The shortest decimal that reads back as `v`, laid out for reading: plain notation for
// magnitudes from 1e-5 up to below 1e16 (whole numbers keep a ".0", so they stay non-integers),
// otherwise one digit before the point and an exponent ("1e16", "1.5e-7").
void put_double(std::string& out, double v) {
  if (!std::isfinite(v)) {  // cannot come from a parsed document; written as JSON can hold it
    out += "null";
    return;
  }
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
  if (ec != std::errc()) {
    out += "null";
    return;
  }
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));  // "-d.ddde+XX"
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits × 10^(point - length); the point sits after `point` digits
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

void put_value(std::string& out, const json& value, std::size_t indent) {
  switch (value.type()) {
    case json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      std::size_t left = value.size();
      // nlohmann's object is a std::map<std::string, ...>: its order is the byte order of the names.
      for (const auto& [name, member] : value.items()) {
        out.append(indent + 2, ' ');
        put_string(out, name);
        out += ": ";
        put_value(out, member, indent + 2);
        out += --left > 0 ? ",\n" : "\n";
      }
      out.append(indent, ' ');
      out += '}';
      return;
    }
    case json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      std::size_t left = value.size();
      for (const json& element : value) {
        out.append(indent + 2, ' ');
        put_value(out, element, indent + 2);
        out += --left > 0 ? ",\n" : "\n";
      }
      out.append(indent, ' ');
      out += ']';
      return;
    }
    case json::value_t::string: put_string(out, value.get_ref<const std::string&>()); return;
    case json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case json::value_t::number_float: put_double(out, value.get<double>()); return;
    case json::value_t::null:
    case json::value_t::binary:
    case json::value_t::discarded: out += "null"; return;
  }
}

// The path as the user reads it: UTF-8 on every system (on Windows, path::string() would convert to
// the ANSI code page and fail on names outside it).
std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string cannot_update(const std::filesystem::path& path, const std::string& reason) {
  return "Cannot update " + utf8_text(path) + ": " + reason + "; fix or remove the file and try again";
}

}  // namespace

std::expected<json, std::string> parse_config(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("it begins with a byte-order mark");
  if (const std::size_t bad = text::first_invalid_utf8(text); bad != std::string_view::npos)
    return std::unexpected("it is not valid UTF-8 (bad byte at offset " + std::to_string(bad) + ")");
  // The reader would stop at a NUL and the rest of the file would be lost on writing.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected("it holds a NUL byte at offset " + std::to_string(nul));
  if (only_json_space(text)) return json::object();
  if (text::json_nesting_depth(text, kMaxConfigDepth) > kMaxConfigDepth)
    return std::unexpected("it is nested more than " + std::to_string(kMaxConfigDepth) + " levels deep");
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& e) {
    // e.byte counts the characters read, the offending one included.
    return std::unexpected("it is not valid JSON (syntax error at " + position_text(text, e.byte > 0 ? e.byte - 1 : 0) +
                           ")");
  } catch (const json::out_of_range&) {
    return std::unexpected("it holds a number too large to keep");
  } catch (const json::exception&) {
    return std::unexpected("it is not valid JSON");
  }
  if (!document.is_object()) return std::unexpected("its top level is " + kind_name(document) + ", not a JSON object");
  return document;
}

std::expected<void, std::string> put_server_entry(json& document, std::string_view key) {
  auto servers = document.find(kServersMember);
  if (servers == document.end()) {
    servers = document.emplace(kServersMember, json::object()).first;
  } else if (!servers->is_object()) {
    return std::unexpected(kServersNotObject);
  }
  (*servers)[kServerName] = json{
      {"command", "npx"},
      {"args", json::array({"-y", "tarvolink-mcp"})},
      {"env", json{{"TARVO_KEY", std::string(key)}}},
  };
  return {};
}

std::string config_text(const json& document) {
  std::string out;
  put_value(out, document, 0);
  return out;
}

std::expected<std::string, std::string> add_to_claude(const platform::KnownFolders& folders, std::string_view key) {
  const auto config_folder = folders.app_config_folder();
  if (!config_folder) return std::unexpected(kNoConfigFolder);
  const std::filesystem::path folder = *config_folder / kClaudeFolderName;
  const std::filesystem::path path = folder / kClaudeConfigFileName;
  if (text::first_invalid_utf8(key) != std::string_view::npos) return std::unexpected("the key is not valid UTF-8");

  // A symbolic link is written through: the file it points to is replaced, the link stays.
  auto target = platform::resolve_if_link(path);
  if (!target) return std::unexpected(cannot_update(path, "it is a symbolic link to nowhere (" + target.error() + ")"));
  auto content = platform::read_whole_file(*target);
  if (!content) return std::unexpected(cannot_update(path, "it could not be read (" + content.error() + ")"));

  auto document = parse_config(content->value_or(""));
  if (!document) return std::unexpected(cannot_update(path, document.error()));
  if (auto stored = put_server_entry(*document, key); !stored) return std::unexpected(stored.error());

  using std::filesystem::perms;
  if (auto created = platform::create_folders(folder, perms::owner_all); !created)
    return std::unexpected(created.error());
  // The file holds the key: a new one is for its owner's eyes only.
  if (auto written = platform::replace_file(*target, config_text(*document), perms::owner_read | perms::owner_write);
      !written)
    return std::unexpected(written.error());
  return "Added to " + utf8_text(path) + " - restart Claude Desktop.";
}

std::vector<bridge::Offer> assistant_registration_operations(const platform::KnownFolders& folders) {
  return {bridge::declare<KeyArgs>("add_to_claude", bridge::Kind::host_command, bridge::Thread::host_command,
                                   [&folders](const bridge::Call&, const KeyArgs& args, const bridge::Reply& reply) {
                                     auto added = add_to_claude(folders, args.key);
                                     if (!added) return reply.reject(added.error());
                                     reply.resolve(std::move(*added));
                                   })};
}

}  // namespace tarvo::commands
