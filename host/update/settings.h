// The self-update service's settings, read once at start from the compiled-in settings (a JSON
// object whose keys may be written camelCase or kebab-case) and fixed afterwards. A setting the
// service cannot work with fails the start with a message that names it.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <vector>

namespace tarvo::update {

enum class InstallMode { basic_ui, quiet, passive };

struct UpdateSettings {
  std::vector<std::string> endpoints;  // absolute URLs, tried in order
  std::string pubkey;                  // Base64 of a minisign public-key file
  InstallMode install_mode = InstallMode::passive;
  std::vector<std::string> installer_args;
  bool insecure_transport = false;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
};

std::expected<UpdateSettings, std::string> parse_update_settings(const nlohmann::json& config);

}  // namespace tarvo::update
