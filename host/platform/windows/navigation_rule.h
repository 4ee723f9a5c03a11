// Where the window's top document may go: only to the application's origins. Anything else is
// refused; when the user asked for it (a link, a new window) it goes to the link opener instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform::windows {

enum class Navigation { allow, refuse, open_outside };

// For a navigation of the top document to `uri`.
Navigation navigation_for(std::string_view uri, bool user_initiated, const std::vector<std::string>& page_origins);

// For a navigation of a frame to `uri`: as for the top document, and an empty frame (about:blank,
// about:srcdoc) may still be made. Such a frame is of no application origin, so it never gets the
// bridge.
Navigation frame_navigation_for(std::string_view uri, bool user_initiated,
                                const std::vector<std::string>& page_origins);

// For a request of the page to open `uri` in a new window: never in the program.
Navigation new_window_for(std::string_view uri);

}  // namespace tarvo::platform::windows
