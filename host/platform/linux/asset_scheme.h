// The private scheme the page is served from, on WebKitGTK: registered with the engine as secure
// and CORS-enabled, so module scripts load and the page may call the gateway cross-origin; every
// request is answered by the scheme handler.
#pragma once

#include "platform/shell.h"

#include <webkit2/webkit2.h>

#include <string>

namespace tarvo::platform::gtk {

// `handler` answers on the UI thread and must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler& handler);

}  // namespace tarvo::platform::gtk
