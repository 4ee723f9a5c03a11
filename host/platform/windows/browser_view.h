// The browser view inside a window: its runtime found and started, its profile folder, its
// settings, the first page.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::platform::windows {

struct BrowserViewSetup {
  std::wstring profile_folder;  // under the user's local application data, named by the identifier
  std::wstring url;             // the first page
  // The only origins the top document may show; a user's way to any other address goes to
  // `on_external_link`, as do new windows.
  std::vector<std::string> page_origins;
  std::function<void(std::string uri)> on_external_link;
};

// Starts the runtime for a view in `window` and, once it runs, fills the window's client area with
// the view and loads `setup.url`. When no runtime is installed the user is told (the missing-runtime
// dialog) before this returns the error.
std::expected<void, std::string> start_browser_view(HWND window, const BrowserViewSetup& setup);

// Keeps the window's view the size of its client area; after the window's size changed.
void fit_browser_view(HWND window);

// The profile folder for `identifier` under the user's local application data.
std::expected<std::wstring, std::string> browser_profile_folder(std::string_view identifier);

}  // namespace tarvo::platform::windows
