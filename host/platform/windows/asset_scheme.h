// The application origin on WebView2: plain http to a name under ".localhost". The view's request
// filter takes every request to that origin, for every kind of resource, and the scheme handler
// answers it out of the asset table; nothing of that origin ever reaches the network.
#pragma once

#include "platform/shell.h"

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The view's interfaces (WebView2.h), known here by name only.
struct ICoreWebView2;
struct ICoreWebView2Environment;

namespace tarvo::platform::windows {

// The view's filter for every request to `origin`.
std::wstring request_filter(std::string_view origin);

// The headers as the view takes them: "Name: value" lines joined by CR LF.
std::string header_lines(const std::vector<std::pair<std::string, std::string>>& headers);

// The reason phrase of the statuses the handler answers with ("OK", "Internal Server Error"), and
// a plain one for any other.
std::string_view reason_phrase(int status);

// Answers `view`'s requests to `origin` with `handler`, which must outlive the view.
HRESULT serve_application_origin(ICoreWebView2* view, ICoreWebView2Environment* environment, std::string_view origin,
                                 const SchemeHandler& handler);

}  // namespace tarvo::platform::windows
