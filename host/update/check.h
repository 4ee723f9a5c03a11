// The update check: asks the configured endpoints, in order, for the release manifest, decides by
// the version order whether the release is an update, and picks the installer entry for this
// platform. An offered update is kept as an `OfferedUpdate` behind a handle; the page gets an
// `UpdateDescription`. Runs on a worker thread; shares only read-only inputs.
#pragma once

#include "bridge/args.h"
#include "bridge/handles.h"
#include "platform/http_client.h"
#include "update/manifest.h"
#include "update/platform_words.h"
#include "update/settings.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvo::update {

// What the service reads from the host at start; fixed afterwards.
struct UpdateContext {
  UpdateSettings settings;
  std::string current_version;          // "0.1.3"
  std::string product_name;             // "TarvoLink"
  std::vector<std::string> start_args;  // the program path first
  std::filesystem::path executable;     // as found at start
  PlatformWords words;
  std::string package_name;                   // the Debian package's name, "tarvolink"
  std::filesystem::path install_helper;       // the install step run as root; empty: not found
  std::optional<std::string> windows_folder;  // Windows: the folder msiexec lives under (SYSTEMROOT)
};

// What a check found. What the program brings to every step (its version, start arguments, the
// key that signs updates, the install settings) stays in the one UpdateContext, which each step
// gets along with the offer.
struct OfferedUpdate : bridge::Resource {
  std::string version;  // canonical, no leading "v"
  std::optional<DateTime> date;
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
  nlohmann::json raw_manifest;
  platform::HttpHeaders headers;  // the check's extra headers, without its Accept header
  std::optional<std::string> proxy;
};

// The values put into an endpoint's template variables.
struct EndpointValues {
  std::string current_version;  // percent-encoded on insertion
  std::string target;
  std::string arch;
  std::string bundle_type;  // "unknown" when no installer kind is known
};

// The endpoint's text with its eight template texts replaced, in their fixed order.
std::string expand_endpoint(std::string_view endpoint, const EndpointValues& values);

// Bytes 0x00-0x1F, 0x7F, 0x80 and up, and "+" as "%XX"; everything else unchanged.
std::string encode_version(std::string_view version);

// True when `offered` is an update for `current`.
bool is_update(const Version& current, const Version& offered, bool allow_downgrades);

// The arguments of `update_check`.
struct CheckRequest {
  platform::HttpHeaders headers;  // extra headers; a later one of a name replaces an earlier one
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;   // parsed: its canonical form
  std::optional<std::string> target;  // the platform key to pick, instead of this platform's
  bool allow_downgrades = false;
  static CheckRequest read(bridge::ArgReader& in);
};

// Runs one check. Nothing when no update is offered.
std::expected<std::shared_ptr<OfferedUpdate>, std::string> check_for_update(platform::HttpClient& http,
                                                                            const UpdateContext& context,
                                                                            const CheckRequest& request,
                                                                            const std::stop_token& stop = {});

// The same with the page's arguments (`headers`, `timeout`, `proxy`, `target`, `allowDowngrades`),
// decoded first.
std::expected<std::shared_ptr<OfferedUpdate>, std::string> check_for_update(platform::HttpClient& http,
                                                                            const UpdateContext& context,
                                                                            const nlohmann::json& args,
                                                                            const std::stop_token& stop = {});

// Keeps the offered update under a new handle and describes it for the page (rid, currentVersion,
// version, date, body, rawJson, in this order). Fails with "Failed to format date" before
// anything is kept.
std::expected<nlohmann::ordered_json, std::string> offer_update(bridge::HandleTable& handles, const UpdateContext& ctx,
                                                                std::shared_ptr<OfferedUpdate> update);

}  // namespace tarvo::update
