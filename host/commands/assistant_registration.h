// The host command `add_to_claude`: registers the product's MCP server in Claude Desktop's own
// configuration file, claude_desktop_config.json in the "Claude" folder of the configuration
// folder. The entry "tarvolink" under "mcpServers" is written whole (npx -y tarvolink-mcp, the key
// in TARVO_KEY); everything else in the document is carried over by value.
//
// The file is the assistant's, so it is never lost: a file that cannot be taken as a JSON object
// is refused and left as it was, and the new text replaces the old atomically (see
// platform::replace_file).
#pragma once

#include "bridge/bridge.h"
#include "commands/key_vault.h"
#include "platform/known_folders.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::commands {

inline constexpr char kClaudeFolderName[] = "Claude";
inline constexpr char kClaudeConfigFileName[] = "claude_desktop_config.json";
inline constexpr char kServerName[] = "tarvolink";

// Deepest nesting of arrays and objects a configuration file may have; deeper files are refused
// rather than parsed.
inline constexpr std::size_t kMaxConfigDepth = 512;

// Registers the server with `key` (used exactly as given, empty included). Answers
// "Added to <path> - restart Claude Desktop.".
std::expected<std::string, std::string> add_to_claude(const platform::KnownFolders& folders, std::string_view key);

// The host command `add_to_claude`, which takes the key from the argument `key`.
std::vector<bridge::Offer> assistant_registration_operations(const platform::KnownFolders& folders);

// The document a file with `text` holds: text that is empty or only JSON white space is an empty
// object. The error is why such a file cannot be edited, e.g. "it is not valid JSON (syntax error
// at line 3, column 5)".
std::expected<nlohmann::json, std::string> parse_config(std::string_view text);

// Stores the server entry for `key` under "mcpServers" (created when absent), replacing any
// earlier entry of that name whole. Fails with "mcpServers is not an object" and changes nothing
// when the member holds anything else.
std::expected<void, std::string> put_server_entry(nlohmann::json& document, std::string_view key);

// The document as the file holds it: members sorted by byte order, two blanks of indentation per
// level, "{}" and "[]" for empty ones, only the escapes JSON requires, integers in decimal, other
// numbers in their shortest round-trip form, and no line end after the last brace.
std::string config_text(const nlohmann::json& document);

}  // namespace tarvo::commands
