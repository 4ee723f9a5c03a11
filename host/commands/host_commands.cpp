/*
 * Serves the key and registration commands by name, with each outcome turned into a JSON answer by
 * the `from` overloads. Commands that take a key read it first and answer with an error if that
 * fails, before the store or the configuration file is touched.
 */
#include "commands/host_commands.h"

#include "bridge/args.h"
#include "commands/assistant_registration.h"
#include "commands/key_vault.h"

namespace tarvo::commands {
namespace {

bridge::Answer from(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(nlohmann::json(r.error()));
  return nlohmann::json(nullptr);
}

bridge::Answer from(std::expected<std::string, std::string> r) {
  if (!r) return std::unexpected(nlohmann::json(r.error()));
  return nlohmann::json(std::move(*r));
}

}  // namespace

std::optional<bridge::Answer> HostCommands::handle(const bridge::Call& call) {
  const std::string& name = call.command;
  if (name == "get_key") return from(get_key(store_));
  if (name == "delete_key") return from(delete_key(store_));
  if (name == "set_key") {
    auto key = bridge::string_arg(call.args, "key", name);
    if (!key) return std::unexpected(nlohmann::json(key.error()));
    return from(set_key(store_, *key));
  }
  if (name == "add_to_claude") {
    auto key = bridge::string_arg(call.args, "key", name);
    if (!key) return std::unexpected(nlohmann::json(key.error()));
    return from(add_to_claude(folders_, *key));
  }
  // Nothing here means the name is not one of these commands, which differs from an answer holding
  // an error.
  return std::nullopt;
}

}  // namespace tarvo::commands
