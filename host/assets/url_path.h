// Turning a request address into the path the asset lookup works with.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::assets {

// The path part of `url` below `origin` (cut at the first '?' or '#'); empty when the address does
// not belong to the origin.
std::string path_below_origin(std::string_view url, std::string_view origin);

// Percent-decodes `s`; byte sequences that are not valid UTF-8 become U+FFFD. Malformed escapes
// ("%zz", a trailing "%") stay as written.
std::string percent_decode_lossy(std::string_view s);

// Makes `bytes` valid UTF-8, replacing each maximal invalid subpart with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Drops one trailing '/', percent-decodes, and removes the leading '/' ("index.html" when empty).
std::string normalize_request_path(std::string_view path);

}  // namespace tarvo::assets
