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
#include "update/settings.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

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

}  // namespace

int run_app() {
  // The process holds the key while a command runs: a crash of a release build must not leave it
  // in a core file.
  if (!build::kDumpable) {
    if (auto kept = platform::keep_out_of_core_dumps(); !kept)
      fail_startup("failed to run the application: " + kept.error());
  }
  // Start-up step 4: settings and page assets, built on a thread with a known stack size.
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
  const Built& app = **built;
  const Settings& settings = app.settings;

  // Step 5: the self-update service reads its settings and what it needs of the process.
  auto process = platform::current_process_start();
  if (!process) fail_startup("failed to run the application: " + process.error());
  auto update_settings = update::parse_update_settings(
      nlohmann::json{{"endpoints", settings.updater.endpoints}, {"pubkey", settings.updater.public_key}});
  if (!update_settings) fail_startup("failed to run the application: " + update_settings.error());

  auto token = bridge::new_bridge_token();
  if (!token) fail_startup("failed to run the application: " + token.error());

  std::unique_ptr<platform::CredentialStore> store = platform::create_system_credential_store();
  std::unique_ptr<platform::KnownFolders> known_folders = platform::create_system_known_folders();
  std::unique_ptr<platform::Launcher> launcher = platform::create_system_launcher();
  // The key store may wait on the user (a locked keyring asks to be unlocked): host commands run
  // on a thread of their own, one at a time in arrival order, never on the UI thread.
  bridge::WorkerPool host_command_thread(1);
  const std::string page_origin = settings.dev_url.empty() ? settings.origin : bridge::origin_of(settings.dev_url);
  bridge::Bridge bridge(*token, page_origin, [&host_command_thread](std::function<void()> job) {
    host_command_thread.post(std::move(job));
  });
  // Slow operations (link opening; the update's own pool for checks and downloads, so that a
  // server that stalls a transfer never holds a thread that opens links). Made before the shell,
  // whose link handling posts to it, and ended explicitly once the loop is over, while everything
  // their jobs use is still there.
  std::stop_source ending;
  std::optional<bridge::WorkerPool> workers(std::in_place, kWorkerThreads);
  std::optional<bridge::WorkerPool> update_workers(std::in_place, kWorkerThreads);

  platform::ShellOptions options{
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
      .on_external_link =
          [&workers, &launcher](std::string uri) {
            workers->post([&launcher, uri = std::move(uri)] {
              (void)commands::open_external(*launcher, nlohmann::json{{"path", uri}});
            });
          },
      .bridge_script = bridge::wire::bridge_script(bridge::scripts::kBridge, *token, settings.windows.front().label),
      .page_scripts = {bridge::scripts::kLinkRouting, bridge::scripts::kDragRegion},
      .on_message =
          [&bridge](std::string_view window_label, std::string_view sender_uri, const std::string& message,
                    platform::MessageReply reply) {
            bridge.receive(
                message, std::string(window_label), sender_uri,
                [reply = std::move(reply)](bridge::Answer answer) { reply(bridge::wire::encode_answer(answer)); });
          },
  };
  auto shell = platform::create_shell(std::move(options));
  std::unique_ptr<platform::HttpClient> http = platform::create_system_http_client(
      {.user_agent = "tarvolink-updater/" + settings.version, .extra_ca_file = build::kUpdateExtraCaFile});
  std::unique_ptr<platform::InstallCommand> installer =
      platform::create_system_install_command(build::kInstallRecorder);
  bool restart_requested = false;
  update::UpdateServices updates{
      .http = *http,
      .installer = *installer,
      .context = {.settings = std::move(*update_settings),
                  .current_version = settings.version,
                  .product_name = settings.product_name,
                  .start_args = process->arguments,
                  .executable = process->executable,
                  .words = update::running_platform(),
                  .package_name = build::kPackageName,
                  .install_helper = platform::find_helper_program("tarvolink-install-update")},
      .run_script =
          [shell = shell.get()](std::string label, std::string script) {
            shell->post_to_ui([shell, label = std::move(label), script = std::move(script)]() mutable {
              shell->evaluate_script(label, std::move(script));
            });
          },
      .request_restart =
          [&restart_requested, shell = shell.get()] {
            restart_requested = true;
            shell->quit(update::kRestartExitCode);
          },
      .pre_exit_cleanup =
          [&bridge, shell = shell.get()] {
            // The windows belong to the UI thread: the cleanup runs there while the worker waits,
            // for a few seconds at most, since the process ends right after either way.
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> finished = done->get_future();
            shell->post_to_ui([&bridge, shell, done] {
              bridge.handles().clear();
              shell->hide_all();
              done->set_value();
            });
            finished.wait_for(std::chrono::seconds(5));
          },
      .stop = ending.get_token(),
  };
  // Every operation the page can call, each offered by the file that owns its behaviour.
  commands::offer_key_commands(bridge, *store);
  commands::offer_assistant_registration(bridge, *known_folders);
  commands::offer_open_external(bridge, *launcher, *workers);
  commands::offer_shell_operations(bridge, *shell, settings);
  update::offer_update_operations(bridge, *update_workers, updates);

  // Steps 6 and 7: the loop, and the window once it runs.
  auto exit_code = shell->run([&] {
    for (const WindowSettings& window : settings.windows) {
      const std::string url = settings.dev_url.empty() ? settings.origin + "/" + window.url : settings.dev_url;
      if (auto created = shell->create_window(window, url); !created)
        fail_startup("Failed to setup app: " + created.error());
    }
  });
  if (!exit_code) fail_startup("Failed to setup app: " + exit_code.error());
  // The process ends now: a check or download still waiting on a server must not hold it, and
  // the jobs still running finish while the shell they answer through is there.
  ending.request_stop();
  workers.reset();
  update_workers.reset();
  if (restart_requested && *exit_code == update::kRestartExitCode) {
    // Pre-exit cleanup: the page's objects are released and the window goes before the new copy
    // comes up. A copy that cannot be started is not reported: there is nobody left to tell.
    bridge.handles().clear();
    shell->hide_all();
    (void)platform::start_detached(process->executable,
                                   std::vector<std::string>(process->arguments.begin() + 1, process->arguments.end()));
    return 0;
  }
  return *exit_code;
}

}  // namespace tarvo
