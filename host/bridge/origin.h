// The origin (scheme://host[:port]) of an absolute address.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::bridge {

// Scheme and host in lower case; "null" for addresses without an authority (about:, data:, ...).
std::string origin_of(std::string_view url);

}  // namespace tarvo::bridge
