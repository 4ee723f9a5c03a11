#include "app.h"

#include "assets/asset_handler.h"
#include "platform/shell.h"
#include "platform/stack_thread.h"
#include "settings.h"

#include <cstdio>
#include <optional>
#include <string>

namespace tarvo {
namespace {

constexpr std::size_t kSettingsStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fail_startup(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kStartupFailureExitCode);
}

// Everything built in one pass before the loop starts; read-only afterwards.
struct Built {
  Settings settings;
  assets::AssetHandler assets;
};

}  // namespace

int run_app() {
  std::optional<std::expected<Built, std::string>> built;
  auto thread = platform::run_on_thread_with_stack(kSettingsStackBytes, [&built] {
    auto settings = build_settings(compiled_build_values());
    if (!settings) {
      built = std::unexpected(settings.error());
      return;
    }
    assets::AssetHandler handler(assets::embedded_assets(), settings->origin);
    built = Built{std::move(*settings), std::move(handler)};
  });
  if (!thread) fail_startup("unable to create thread with 8MiB stack: " + thread.error());
  if (!built || !*built) fail_startup("error while building the application settings: " + (built ? built->error() : "no result"));
  const Built& app = **built;

  platform::ShellOptions options{
      .app_name = app.settings.product_name,
      .app_version = app.settings.version,
      .identifier = app.settings.identifier,
      .scheme = app.settings.scheme,
      .scheme_handler =
          [&app](std::string_view url) {
            assets::Response r = app.assets.serve(url);
            return platform::SchemeResponse{r.status, std::move(r.headers), std::move(r.body)};
          },
      .automation = app.settings.automation,
  };
  auto shell = platform::create_shell(std::move(options));

  auto exit_code = shell->run([&] {
    for (const WindowSettings& window : app.settings.windows) {
      const std::string url =
          app.settings.dev_url.empty() ? app.settings.origin + "/" + window.url : app.settings.dev_url;
      if (auto created = shell->create_window(window, url); !created)
        fail_startup("Failed to setup app: " + created.error());
    }
  });
  if (!exit_code) fail_startup("Failed to setup app: " + exit_code.error());
  return *exit_code;
}

}  // namespace tarvo
