// The immutable settings record: every compiled-in setting of the application. Built once at
// start and only read afterwards, from any thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace tarvo {

struct WindowSettings {
  std::string label;
  std::string url;  // the entry document, relative to the application origin
  std::string title;
  int width = 0, height = 0;          // inner size at start, logical pixels
  int min_width = 0, min_height = 0;  // no maximum
  bool centered = true;
  bool decorations = false;  // no system caption bar, border or buttons
  bool shadow = true;
  bool resizable = true, closable = true;
  bool maximized = false, fullscreen = false;
  bool visible = true, focus = true, focusable = true;
  bool always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false, skip_taskbar = false;
  bool zoom_hotkeys = false;
  // Not settings here: maximise/minimise buttons (the page draws its own), transparency and
  // screen-capture protection (not asked for, and X11 has no such protection), private browsing
  // (the view keeps its profile under the identifier), form autofill and extensions (the Linux web
  // engine has neither).
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // Base64 of a minisign public-key file
};

struct Settings {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string scheme;       // private scheme of the application origin
  std::string origin;       // the application origin, e.g. tarvolink://app
  std::string dev_url;      // development builds only: page from a dev server
  bool automation = false;  // development builds only: WebDriver may drive the view
  std::vector<WindowSettings> windows;
  UpdaterSettings updater;
};

// What the build supplied, before it is checked.
struct BuildValues {
  std::string version, identifier, scheme, dev_url, update_endpoint, update_public_key;
  bool automation = false;
};

BuildValues compiled_build_values();

// Checks the values and assembles the record; the error says what is wrong.
std::expected<Settings, std::string> build_settings(const BuildValues& values);

}  // namespace tarvo
