#include "bridge/origin.h"

#include <algorithm>
#include <cctype>

namespace tarvo::bridge {

std::string origin_of(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return "null";
  std::string scheme(url.substr(0, sep));
  if (!std::all_of(scheme.begin(), scheme.end(),
                   [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
    return "null";
  std::string_view rest = url.substr(sep + 3);
  std::string authority(rest.substr(0, rest.find_first_of("/?#")));
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty()) return "null";
  auto lower = [](std::string& s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  };
  lower(scheme);
  lower(authority);
  return scheme + "://" + authority;
}

}  // namespace tarvo::bridge
