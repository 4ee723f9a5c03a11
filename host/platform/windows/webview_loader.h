// The browser view's loader, WebView2Loader.dll, installed next to the executable and loaded from
// there only (never through the DLL search path). It finds the installed runtime and starts it.
#pragma once

#include <windows.h>

#include <expected>
#include <string>

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace tarvo::platform::windows {

using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

struct WebViewLoader {
  CreateEnvironmentFunction create_environment = nullptr;
};

// The loader next to this executable; the error says why it could not be used.
std::expected<WebViewLoader, std::string> load_webview_loader();

// Whether the loader's answer means that no runtime is installed for this user.
bool runtime_is_missing(HRESULT result);

// "HRESULT 0x80070002".
std::string hresult_code(HRESULT result);

// The system's description of a Win32 error inside `result`, then its code.
std::string hresult_text(HRESULT result);

}  // namespace tarvo::platform::windows
