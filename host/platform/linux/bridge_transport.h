// The command bridge's transport on WebKitGTK. WebKit's script message handler (with reply) is
// registered in a script world of its own, so neither the page's scripts nor any frame can post
// to it; the relay (bridge_relay.js), the one script in that world, passes on what the page's
// bridge script sends through its transport (bridge_transport.js), framed with the address of its
// document (bridge/wire.h). Answers go back as text, each exactly once, on the UI thread.
#pragma once

#include "platform/linux/glib_ptr.h"
#include "platform/shell.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace tarvo::platform::gtk {

// Where one window's messages go.
struct BridgeEndpoint {
  std::string window_label;
  const MessageHandler* on_message;  // outlives the endpoint; empty: every message is dropped
};

// The scripts and the bridge's handler of one window, which every view of the window shares:
// `options`' bridge script (with the transport filled in) and page scripts, and the relay, go into
// the top document of the pages of `options.page_origins` only. `endpoint` must outlive the
// content manager.
glib::Object<WebKitUserContentManager> new_bridge_content(const ShellOptions& options, BridgeEndpoint& endpoint);

// Runs `job` on the UI thread, soon. Callable from any thread.
void run_on_ui(std::function<void()> job);

}  // namespace tarvo::platform::gtk
