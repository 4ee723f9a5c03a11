/*
 * Turns the values compiled into the build into the checked settings record the application runs
 * on. compiled_build_values only gathers the constants; build_settings tests them in turn, stops
 * at the first failure with a message, and fills in the record only after the last test. The
 * window and the product name are fixed here rather than taken from the build.
 */
#include "settings.h"

#include "build_config.h"

#include <algorithm>
#include <cctype>

namespace tarvo {
namespace {

bool is_base64(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) return false;
  size_t pad = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '=') {
      ++pad;
      continue;
    }
    // Reached only by a character other than '=', so an earlier '=' makes the text invalid: "QQ=="
    // passes, "QQ=A" does not.
    if (pad > 0) return false;  // padding only at the end
    if (!std::isalnum(c) && c != '+' && c != '/') return false;
  }
  return pad <= 2;
}

bool is_scheme(std::string_view s) {
  // The cast matters because the <cctype> functions are undefined for negative char values.
  if (s.empty() || !std::islower(static_cast<unsigned char>(s.front()))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '+' ||
           c == '-' || c == '.';
  });
}

}  // namespace

BuildValues compiled_build_values() {
  return BuildValues{
      .version = build::kVersion,
      .identifier = build::kAppIdentifier,
      .scheme = build::kAppScheme,
      .dev_url = build::kDevUrl,
      .update_endpoint = build::kUpdateEndpoint,
      .update_public_key = build::kUpdatePublicKey,
      .automation = build::kAutomation,
  };
}

std::expected<Settings, std::string> build_settings(const BuildValues& v) {
  if (v.version.empty()) return std::unexpected("the version is empty");
  if (v.identifier.empty() || v.identifier.find('.') == std::string::npos)
    return std::unexpected("the application identifier \"" + v.identifier + "\" is not a reverse-domain name");
  if (!is_scheme(v.scheme)) return std::unexpected("the application scheme \"" + v.scheme + "\" is not a valid scheme");
  if (v.update_public_key.size() != 152 || !is_base64(v.update_public_key))
    return std::unexpected("the update public key is not the Base64 text of a minisign public-key file");

  Settings s;
  s.product_name = "TarvoLink";
  s.version = v.version;
  s.identifier = v.identifier;
  s.scheme = v.scheme;
  // The origin is derived from the scheme, so the is_scheme test has to come before this.
  s.origin = platform::application_origin(v.scheme);
  s.dev_url = v.dev_url;
  s.automation = v.automation;

  WindowSettings main;
  main.label = "main";
  main.url = "index.html";
  main.title = "TarvoLink";
  main.width = 1200;
  main.height = 800;
  main.min_width = 900;
  main.min_height = 600;
  s.windows.push_back(std::move(main));

  s.updater.endpoints = {v.update_endpoint};
  s.updater.public_key = v.update_public_key;
  return s;
}

}  // namespace tarvo
