/*
 * Decides from an address, and for navigations also from who started them, whether it loads in the
 * view, opens outside or is refused.
 */
#include "platform/windows/navigation_rule.h"

#include "bridge/origin.h"

#include <algorithm>

namespace tarvo::platform::windows {

Navigation navigation_for(std::string_view uri, bool user_initiated, const std::vector<std::string>& page_origins) {
  // "null" (about:, data:, …) is never one of the application's origins.
  const std::string origin = bridge::origin_of(uri);
  // The whole origin has to match an entry, so a longer host that merely begins like one fails.
  if (origin != "null" && std::ranges::find(page_origins, origin) != page_origins.end()) return Navigation::allow;
  return user_initiated ? Navigation::open_outside : Navigation::refuse;
}

Navigation frame_navigation_for(std::string_view uri, bool user_initiated,
                                const std::vector<std::string>& page_origins) {
  // Exact matches only: about:blank#x falls through to the general rule.
  if (uri == "about:blank" || uri == "about:srcdoc") return Navigation::allow;
  return navigation_for(uri, user_initiated, page_origins);
}

Navigation new_window_for(std::string_view uri) { return uri.empty() ? Navigation::refuse : Navigation::open_outside; }

}  // namespace tarvo::platform::windows
