#include "app.h"

#include "assets/asset_handler.h"
#include "bridge/bridge.h"
#include "bridge/origin.h"
#include "bridge/wire.h"
#include "bridge/worker_pool.h"
#include "build_config.h"
#include "commands/assistant_registration.h"
#include "commands/external_link.h"
#include "commands/key_vault.h"
#include "commands/shell_operations.h"
#include "injected_scripts.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"
#include "platform/install_command.h"
#include "platform/known_folders.h"
#include "platform/launcher.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/stack_thread.h"
#include "settings.h"
#include "update/service.h"
#include "update_context.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {
namespace {

constexpr std::size_t kSettingsStackBytes = std::size_t{8} << 20;
constexpr unsigned kWorkerThreads = 2;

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

// The value, or the start-up failure "<what>: <error>".
template <typename T>
T or_fail(std::expected<T, std::string> result, std::string_view what) {
  if (!result) fail_startup(std::string(what) + ": " + result.error());
  return std::move(*result);
}

// The parts of the contract as one list.
template <typename... Parts>
std::vector<bridge::Offer> joined(Parts... parts) {
  std::vector<bridge::Offer> all;
  (std::move(parts.begin(), parts.end(), std::back_inserter(all)), ...);
  return all;
}

void or_fail(std::expected<void, std::string> result, std::string_view what) {
  if (!result) fail_startup(std::string(what) + ": " + result.error());
}

// The process holds the key while a command runs: a crash of a release build must not leave it in
// a core file.
void keep_key_out_of_core_dumps() {
  if (!build::kDumpable) {
    if (auto kept = platform::keep_out_of_core_dumps(); !kept)
      fail_startup("failed to run the application: " + kept.error());
  }
}

// Settings and page assets, built on a thread with a known stack size.
Built build_settings_and_assets() {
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
  if (!built || !*built)
    fail_startup("error while building the application settings: " + (built ? built->error() : "no result"));
  return std::move(**built);
}

// Runs a script in the page of a window, from any thread.
std::function<void(std::string label, std::string script)> script_runner(platform::Shell& shell) {
  return [&shell](std::string label, std::string script) {
    shell.post_to_ui([&shell, label = std::move(label), script = std::move(script)]() mutable {
      shell.evaluate_script(label, std::move(script));
    });
  };
}

// Steps 6 and 7: the loop, and the windows once it runs. The loop's exit code.
int run_loop(platform::Shell& shell, const Settings& settings) {
  return or_fail(shell.run([&] {
    for (const WindowSettings& window : settings.windows) {
      const std::string url = settings.dev_url.empty() ? settings.origin + "/" + window.url : settings.dev_url;
      if (auto created = shell.create_window(window, url); !created)
        fail_startup("Failed to setup app: " + created.error());
    }
  }),
                 "Failed to setup app");
}

// Pre-exit cleanup, then a new copy of the program: the page's objects are released and the
// window goes before the new copy comes up. A copy that cannot be started is not reported: there
// is nobody left to tell.
void restart(const platform::ProcessStart& process, bridge::Bridge& bridge, platform::Shell& shell) {
  bridge.handles().clear();
  shell.hide_all();
  (void)platform::start_detached(process.executable,
                                 std::vector<std::string>(process.arguments.begin() + 1, process.arguments.end()));
}

// What goes before the process ends for an installer: the windows belong to the UI thread, so the
// cleanup runs there while the calling worker waits, for a few seconds at most, since the process
// ends right after either way.
std::function<void()> window_cleanup(bridge::Bridge& bridge, platform::Shell& shell) {
  return [&bridge, &shell] {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    shell.post_to_ui([&bridge, &shell, done] {
      bridge.handles().clear();
      shell.hide_all();
      done->set_value();
    });
    finished.wait_for(std::chrono::seconds(5));
  };
}

// What the shell is given: the private scheme and the page's files, the one origin its window may
// show, the scripts injected into the page, and where the page's messages and the user's links to
// other addresses go.
platform::ShellOptions shell_options(const Built& app, const std::string& token, const std::string& page_origin,
                                     bridge::Bridge& bridge, std::function<void(std::string uri)> on_external_link) {
  const Settings& settings = app.settings;
  return {
      .app_name = settings.product_name,
      .app_version = settings.version,
      .identifier = settings.identifier,
      .scheme = settings.scheme,
      .scheme_handler =
          [&app](std::string_view url) {
            assets::Response r = app.assets.serve(url);
            return platform::SchemeResponse{r.status, std::move(r.headers), std::move(r.body)};
          },
      .automation = settings.automation,
      .page_origins = {page_origin},
      .is_page_uri = [page_origin](std::string_view uri) { return bridge::origin_of(uri) == page_origin; },
      .on_external_link = std::move(on_external_link),
      .bridge_script = bridge::wire::bridge_script(bridge::scripts::kBridge, token, settings.windows.front().label),
      .page_scripts = {bridge::scripts::kLinkRouting, bridge::scripts::kDragRegion},
      .on_message =
          [&bridge](std::string_view window_label, std::string_view sender_uri, const std::string& message,
                    platform::MessageReply reply) {
            bridge.receive(
                message, std::string(window_label), sender_uri,
                [reply = std::move(reply)](bridge::Answer answer) { reply(bridge::wire::encode_answer(answer)); });
          },
  };
}

// The user's links to other addresses, opened on a worker as the page's own open_external is.
std::function<void(std::string uri)> link_opener(std::optional<bridge::WorkerPool>& workers,
                                                 platform::Launcher& launcher) {
  return [&workers, &launcher](std::string uri) {
    workers->post([&launcher, uri = std::move(uri)] {
      (void)commands::open_external(launcher, nlohmann::json{{"path", uri}});
    });
  };
}

}  // namespace

int run_app() {
  keep_key_out_of_core_dumps();
  // Start-up step 4: settings and page assets.
  const Built app = build_settings_and_assets();
  const Settings& settings = app.settings;
  // Step 5: what the program and its self-update need of the process, and the bridge's token.
  const platform::ProcessStart process = or_fail(platform::current_process_start(), "failed to run the application");
  update::UpdateContext update_context =
      or_fail(read_update_context(settings, process), "failed to run the application");
  auto token = bridge::new_bridge_token();
  if (!token) fail_startup("failed to run the application: " + token.error());

  std::unique_ptr<platform::CredentialStore> store = platform::create_system_credential_store();
  std::unique_ptr<platform::KnownFolders> known_folders = platform::create_system_known_folders();
  std::unique_ptr<platform::Launcher> launcher = platform::create_system_launcher();
  // The threads operations run on (see bridge::Thread): host commands on one of their own, slow
  // operations on two pools. Made before the shell, whose link handling posts to one, and ended
  // explicitly once the loop is over, while everything their jobs use is still there.
  std::stop_source ending;
  bridge::WorkerPool host_command_thread(1);
  std::optional<bridge::WorkerPool> workers(std::in_place, kWorkerThreads);
  std::optional<bridge::WorkerPool> update_workers(std::in_place, kWorkerThreads);
  const std::string page_origin = settings.dev_url.empty() ? settings.origin : bridge::origin_of(settings.dev_url);
  bridge::Bridge bridge(
      *token, page_origin,
      {
          .host_command = [&](std::function<void()> job) { host_command_thread.post(std::move(job)); },
          .workers = [&](std::function<void()> job) { workers->post(std::move(job)); },
          .update_workers = [&](std::function<void()> job) { update_workers->post(std::move(job)); },
      });

  auto shell = platform::create_shell(shell_options(app, *token, page_origin, bridge, link_opener(workers, *launcher)));
  std::unique_ptr<platform::HttpClient> http = platform::create_system_http_client(
      {.user_agent = "tarvolink-updater/" + settings.version, .extra_ca_file = build::kUpdateExtraCaFile});
  std::unique_ptr<platform::InstallCommand> installer =
      platform::create_system_install_command(build::kInstallRecorder);
  update::UpdateServices updates{
      .http = *http,
      .installer = *installer,
      .context = std::move(update_context),
      .run_script = script_runner(*shell),
      .pre_exit_cleanup = window_cleanup(bridge, *shell),
      .stop = ending.get_token(),
  };

  // The whole contract: every operation the page can call, declared by the file that owns it.
  commands::ExitRequest exit_request;
  or_fail(bridge.offer(joined(commands::key_vault_operations(*store),
                              commands::assistant_registration_operations(*known_folders),
                              commands::external_link_operations(*launcher),
                              commands::shell_operations(*shell, bridge.handles(), settings, exit_request),
                              update::update_operations(updates, bridge.handles()))),
          "failed to run the application");

  const int exit_code = run_loop(*shell, settings);
  // The process ends now: a check or download still waiting on a server must not hold it, and
  // the jobs still running finish while the shell they answer through is there.
  ending.request_stop();
  workers.reset();
  update_workers.reset();
  if (exit_request.restart) {
    restart(process, bridge, *shell);
    return 0;
  }
  return exit_code;
}

}  // namespace tarvo
