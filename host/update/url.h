// Absolute URLs as the update service reads them: the settings' endpoints, an expanded endpoint,
// a proxy, the manifest's download addresses. Parsing follows the web's URL rules for what
// appears in practice: the scheme and host are lower-cased, a default port is dropped, an empty
// path of an http(s) URL becomes "/", and characters that may not stand in a part are
// percent-encoded by that part's rules (braces are encoded in the path but kept in the query).
// Relative references, hosts with forbidden characters and bad ports are refused with a message.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::update {

struct Url {
  std::string href;                   // the serialised form
  std::string scheme;                 // lower case, without ":"
  std::string host;                   // lower case; empty for URLs without an authority
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
};

std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace tarvo::update
