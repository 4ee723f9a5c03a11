/*
 * Builds the update settings from either source and stops at the first one that is wrong. Both
 * entry points send their endpoints through the same check, so one URL rule covers compiled-in and
 * JSON settings. The helpers return either a value or a message, and their callers pass the
 * message on unchanged. In the JSON reader the transport flag has to be read before the endpoints,
 * because it decides which schemes they may use.
 */
#include "update/settings.h"

#include "bridge/args.h"
#include "update/url.h"

#include <optional>

namespace tarvo::update {
namespace {

using nlohmann::json;

// The member under either spelling; both at once is as wrong as one member given twice.
std::expected<const json*, std::string> member(const json& object, std::string_view camel, std::string_view kebab) {
  // The result points into `object` and is valid only as long as that is. Null means that neither
  // spelling is present; a member holding JSON null still gives a pointer. An empty `kebab` marks
  // a key with a single spelling.
  const auto a = object.find(camel);
  const auto b = kebab.empty() ? object.end() : object.find(kebab);
  if (a != object.end() && b != object.end()) return std::unexpected("duplicate field `" + std::string(camel) + "`");
  if (a != object.end()) return &*a;
  if (b != object.end()) return &*b;
  return nullptr;
}

std::expected<bool, std::string> flag(const json& config, std::string_view camel, std::string_view kebab) {
  auto m = member(config, camel, kebab);
  if (!m) return std::unexpected(m.error());
  // An absent flag counts as false, but an explicit JSON null goes on to the type test and is
  // refused.
  if (*m == nullptr) return false;
  if (!(*m)->is_boolean()) return std::unexpected(bridge::invalid_type(**m, "a boolean"));
  return (*m)->get<bool>();
}

// Keeps the order of the items; one item that is not a string fails the whole list. `what` only
// words the error for a value that is not an array.
std::expected<std::vector<std::string>, std::string> strings(const json& value, std::string_view what) {
  if (!value.is_array()) return std::unexpected(bridge::invalid_type(value, what));
  std::vector<std::string> out;
  for (const json& item : value) {
    if (!item.is_string()) return std::unexpected(bridge::invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The endpoints as absolute URLs in their canonical form; https only unless `insecure_transport`.
std::expected<std::vector<std::string>, std::string> checked_endpoints(const std::vector<std::string>& texts,
                                                                       bool insecure_transport) {
  std::vector<std::string> endpoints;
  for (const std::string& text : texts) {
    auto url = parse_url(text);
    if (!url) return std::unexpected(url.error());
    if (url->scheme != "https" && !insecure_transport)
      return std::unexpected("The configured updater endpoint must use a secure protocol like `https`.");
    endpoints.push_back(url->href);
  }
  return endpoints;
}

}  // namespace

std::expected<UpdateSettings, std::string> update_settings(const std::vector<std::string>& endpoints,
                                                           std::string public_key) {
  UpdateSettings s;
  // The flag still has its default of false here, so compiled-in endpoints must be https.
  auto checked = checked_endpoints(endpoints, s.insecure_transport);
  if (!checked) return std::unexpected(checked.error());
  s.endpoints = std::move(*checked);
  s.pubkey = std::move(public_key);
  return s;
}

// Keys that are not looked up here are ignored. The settings are returned only if every value that
// was read is valid.
std::expected<UpdateSettings, std::string> parse_update_settings(const json& config) {
  if (!config.is_object()) return std::unexpected(bridge::invalid_type(config, "an object of update settings"));
  UpdateSettings s;

  auto insecure = flag(config, "dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol");
  if (!insecure) return std::unexpected(insecure.error());
  s.insecure_transport = *insecure;
  auto certs = flag(config, "dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs");
  if (!certs) return std::unexpected(certs.error());
  s.accept_invalid_certs = *certs;
  auto hostnames = flag(config, "dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames");
  if (!hostnames) return std::unexpected(hostnames.error());
  s.accept_invalid_hostnames = *hostnames;

  auto endpoints = member(config, "endpoints", "");
  if (!endpoints) return std::unexpected(endpoints.error());
  // A missing list leaves the endpoints empty and is no error; a JSON null is refused as not being
  // an array.
  if (*endpoints != nullptr) {
    auto list = strings(**endpoints, "a sequence");
    if (!list) return std::unexpected(list.error());
    auto checked = checked_endpoints(*list, s.insecure_transport);
    if (!checked) return std::unexpected(checked.error());
    s.endpoints = std::move(*checked);
  }

  auto pubkey = member(config, "pubkey", "");
  if (!pubkey) return std::unexpected(pubkey.error());
  // The public key is the one setting that must be present. Only its type is checked here; the
  // text is stored as given.
  if (*pubkey == nullptr) return std::unexpected("missing field `pubkey`");
  if (!(*pubkey)->is_string()) return std::unexpected(bridge::invalid_type(**pubkey, "a string"));
  s.pubkey = (*pubkey)->get<std::string>();

  auto windows = member(config, "windows", "");
  if (!windows) return std::unexpected(windows.error());
  // Unlike the flags and lists, this object may be null, which counts as absent. The mode then
  // stays `passive` and the installer arguments stay empty.
  if (*windows != nullptr && !(*windows)->is_null()) {
    const json& w = **windows;
    if (!w.is_object()) return std::unexpected(bridge::invalid_type(w, "an object of Windows install options"));
    auto mode = member(w, "installMode", "install-mode");
    if (!mode) return std::unexpected(mode.error());
    if (*mode != nullptr) {
      if (!(*mode)->is_string()) return std::unexpected(bridge::invalid_type(**mode, "a string"));
      const std::string text = (*mode)->get<std::string>();
      // The comparison is case-sensitive, so "Quiet" is refused with the list of accepted words.
      if (text == "basicUi")
        s.install_mode = InstallMode::basic_ui;
      else if (text == "quiet")
        s.install_mode = InstallMode::quiet;
      else if (text == "passive")
        s.install_mode = InstallMode::passive;
      else
        return std::unexpected("unknown variant `" + text + "`, expected one of `basicUi`, `quiet`, `passive`");
    }
    auto args = member(w, "installerArgs", "installer-args");
    if (!args) return std::unexpected(args.error());
    if (*args != nullptr) {
      auto list = strings(**args, "a sequence");
      if (!list) return std::unexpected(list.error());
      s.installer_args = std::move(*list);
    }
  }
  return s;
}

}  // namespace tarvo::update
