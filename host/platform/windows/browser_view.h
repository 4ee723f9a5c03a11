// The browser view inside a window: its runtime found and started, its profile folder, its
// settings, the application origin served (asset_scheme.h), the bridge connected
// (bridge_transport.h), then the first page.
#pragma once

#include "platform/shell.h"
#include "platform/windows/bridge_transport.h"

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
  std::string application_origin;                 // served from `scheme_handler`
  const SchemeHandler* scheme_handler = nullptr;  // outlives the view
  BridgeEndpoint bridge;
};

// Starts the runtime for a view in `window` and, once it runs, fills the window's client area with
// the view and loads `setup.url`. When no runtime is installed the user is told (the missing-runtime
// dialog) before this returns the error.
std::expected<void, std::string> start_browser_view(HWND window, const BrowserViewSetup& setup);

// Keeps the window's view the size of its client area; after the window's size changed.
void fit_browser_view(HWND window);

// Runs `script` in the top document of the window's view; nothing while there is no view.
void run_in_browser_view(HWND window, const std::wstring& script);

// Sends `text` to the top document of the window's view on its web-message channel; nothing while
// there is no view.
void post_to_browser_view(HWND window, const std::wstring& text);

// Closes the window's view and lets go of it; as the window is destroyed.
void close_browser_view(HWND window);

// The profile folder for `identifier` under the user's local application data.
std::expected<std::wstring, std::string> browser_profile_folder(std::string_view identifier);

}  // namespace tarvo::platform::windows
