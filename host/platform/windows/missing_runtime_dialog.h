// What the user sees when the browser view's runtime is not installed: a task dialog that says so
// and links to the runtime's download page.
#pragma once

namespace tarvo::platform::windows {

// The runtime's download page, the address the dialog's link shows and opens.
inline constexpr wchar_t kRuntimeDownloadPage[] = L"https://developer.microsoft.com/microsoft-edge/webview2/";

// Shows the dialog, without an owner window, and returns once the user has closed it. A click on
// the link opens the download page in the user's browser; the dialog stays open.
void show_missing_runtime_dialog();

}  // namespace tarvo::platform::windows
