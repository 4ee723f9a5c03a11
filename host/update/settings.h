// The self-update service's settings, read once at start and fixed afterwards: from the compiled-in
// settings record, or from a JSON object of settings whose keys may be written camelCase or
// kebab-case. A setting the service cannot work with fails the start with a message that names it.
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

// From the compiled-in settings: the endpoints and the public key (Base64 of a minisign public-key
// file), every other setting at its default.
std::expected<UpdateSettings, std::string> update_settings(const std::vector<std::string>& endpoints,
                                                           std::string public_key);

std::expected<UpdateSettings, std::string> parse_update_settings(const nlohmann::json& config);

}  // namespace tarvo::update
