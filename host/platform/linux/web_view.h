// The web view on WebKitGTK: the engine's process-wide settings, the context with its profile, the
// view with its navigation rule and input rules, and automation for development builds. The render
// path is render_path.h's.
#pragma once

#include "platform/linux/glib_ptr.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace tarvo::platform::gtk {

// Before GTK and the engine start, while no other thread reads the environment: the page's
// script engine, the C heaps and the render path.
void prepare_engine();

// A web context whose profile lives in folders named after `identifier` (the user's data and
// cache folders).
glib::Object<WebKitWebContext> new_web_context(const std::string& identifier);

// The view may only show the application's pages. A user's link elsewhere goes to the system's
// handler (`on_external_link`) instead; every other way out (script, drop, form, redirect, new
// window) is refused.
struct NavigationRule {
  std::function<bool(std::string_view uri)> is_page_uri;
  std::function<void(std::string uri)> on_external_link;
};

struct ViewOptions {
  WebKitWebContext* context;
  WebKitUserContentManager* content;
  const NavigationRule* rule;  // outlives the view
  bool automation;             // made for a WebDriver session
  bool zoom_hotkeys;           // else Ctrl with +, -, 0 or the wheel does not zoom
  int min_width, min_height;
};

// A view under the rule, on the chosen render path, that is no drop target. Floating, as GTK
// makes widgets: the container it goes into takes it.
WebKitWebView* new_web_view(const ViewOptions& options);

// WebDriver may drive the context's views (development builds only). A driven session asks for
// a view made for automation: `driven_view` gives it.
struct Automation {
  std::string app_name;
  std::string app_version;
  std::function<WebKitWebView*()> driven_view;
};
// `automation` must outlive the context.
void allow_automation(WebKitWebContext* context, Automation& automation);

}  // namespace tarvo::platform::gtk
