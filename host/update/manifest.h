// The release manifest the update server returns: its JSON text as received, and what the
// service reads from it. Members are matched by exact name, unknown ones ignored; the same
// member twice in one object makes the manifest unreadable, and so does any faulty platform
// entry, also one for another platform.
#pragma once

#include "update/rfc3339.h"
#include "update/semver.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::update {

struct PlatformEntry {
  std::string url;  // absolute, as parsed
  std::string signature;
};

struct UpdateManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct ReceivedManifest {
  nlohmann::json document;               // the whole document, for the page
  std::optional<std::string> duplicate;  // "duplicate field `x`" for the first repeated member
};

// Parses the reply body as JSON. The error is the decoder's message.
std::expected<ReceivedManifest, std::string> parse_manifest_body(std::string_view body);

// Reads the manifest, with the messages of the service ("missing field `version`", "the `url`
// field was not set on the updater response", "invalid value for `pub_date`: ...").
std::expected<UpdateManifest, std::string> read_manifest(const ReceivedManifest& received);

}  // namespace tarvo::update
