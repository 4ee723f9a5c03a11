// The immutable settings record: every compiled-in setting of the application. Built once at
// start and only read afterwards, from any thread.
#pragma once

#include "platform/shell.h"

#include <expected>
#include <string>
#include <vector>

namespace tarvo {

// A window's settings: what the shell makes it with, and the entry document it shows.
struct WindowSettings : platform::WindowOptions {
  std::string url;  // the entry document, relative to the application origin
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
  std::string origin;       // the application origin: tarvolink://app, on Windows http://tarvolink.localhost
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
