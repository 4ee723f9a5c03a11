#include "app.h"

#include "assets/asset_handler.h"
#include "bridge/args.h"
#include "bridge/bridge.h"
#include "bridge/origin.h"
#include "bridge/worker_pool.h"
#include "build_config.h"
#include "commands/external_link.h"
#include "commands/host_commands.h"
#include "injected_scripts.h"
#include "platform/credential_store.h"
#include "platform/http_client.h"
#include "platform/install_command.h"
#include "platform/process.h"
#include "platform/known_folders.h"
#include "platform/launcher.h"
#include "platform/shell.h"
#include "platform/stack_thread.h"
#include "settings.h"
#include "update/service.h"
#include "update/settings.h"

#include <cstdio>
#include <optional>
#include <stop_token>
#include <string>

namespace tarvo {
namespace {

constexpr std::size_t kSettingsStackBytes = 8 * 1024 * 1024;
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

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string bridge_script(const std::string& token, const std::string& window_label) {
  std::string script = bridge::scripts::kBridge;
  script = replace_all(std::move(script), "__TARVO_BRIDGE_TOKEN__", nlohmann::json(token).dump());
  script = replace_all(std::move(script), "__TARVO_WINDOW_LABEL__", nlohmann::json(window_label).dump());
  return replace_all(std::move(script), "__TARVO_VIEW_LABEL__", nlohmann::json(window_label).dump());
}

// Answers travel back as {"ok": value} or {"err": value}.
std::string encode_answer(const bridge::Answer& answer) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (answer) {
    out["ok"] = *answer;
  } else {
    out["err"] = answer.error();
  }
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The shell operations the page uses, offered to the bridge. Slow ones run on `workers` and answer
// from there; the shell hands their answers back to the UI thread.
void offer_shell_operations(bridge::Bridge& bridge, platform::Shell& shell, const Settings& settings,
                            bridge::WorkerPool& workers, platform::Launcher& launcher) {
  using bridge::Call;
  using bridge::Reply;
  auto on_window = [&shell](auto action) {
    return [&shell, action](const Call& call, const Reply& reply) {
      auto label = bridge::string_arg(call.args, "label", call.command);
      if (!label) return reply.reject(label.error());
      auto done = action(shell, *label);
      if (!done) return reply.reject(done.error());
      reply.resolve();
    };
  };
  bridge.offer("app_version", [version = settings.version](const Call&, const Reply& reply) { reply.resolve(version); });
  bridge.offer("window_minimize", on_window([](platform::Shell& s, const std::string& l) { return s.minimize(l); }));
  bridge.offer("window_toggle_maximize",
               on_window([](platform::Shell& s, const std::string& l) { return s.toggle_maximize(l); }));
  bridge.offer("window_close", on_window([](platform::Shell& s, const std::string& l) { return s.close(l); }));
  bridge.offer("window_start_dragging", [&shell](const Call& call, const Reply& reply) {
    auto done = shell.start_dragging(call.window_label);
    if (!done) return reply.reject(done.error());
    reply.resolve();
  });
  bridge.offer("window_drag_toggle_maximize", [&shell](const Call& call, const Reply& reply) {
    auto resizable = shell.is_resizable(call.window_label);
    if (!resizable) return reply.reject(resizable.error());
    if (*resizable) {
      if (auto done = shell.toggle_maximize(call.window_label); !done) return reply.reject(done.error());
    }
    reply.resolve();
  });
  bridge.offer("app_exit", [&shell](const Call& call, const Reply& reply) {
    const auto code = call.args.is_object() ? call.args.find("code") : call.args.end();
    int exit_code = 0;
    if (code != call.args.end()) {
      if (!code->is_number_integer()) {
        return reply.reject("invalid args `code` for command `app_exit`: invalid type: " +
                            bridge::describe_unexpected(*code) + ", expected i32");
      }
      exit_code = code->get<int>();
    }
    reply.resolve();
    shell.quit(exit_code);
  });
  bridge.offer("open_external", [&workers, &launcher](const Call& call, const Reply& reply) {
    workers.post([&launcher, args = call.args, reply] {
      auto opened = commands::open_external(launcher, args);
      if (!opened) return reply.reject(opened.error());
      reply.resolve();
    });
  });
  bridge.offer("resource_close", [&bridge](const Call& call, const Reply& reply) {
    const auto rid = call.args.is_object() ? call.args.find("rid") : call.args.end();
    if (rid == call.args.end() || !rid->is_number_unsigned())
      return reply.reject("invalid args `rid` for command `resource_close`: expected a resource id");
    if (!bridge.handles().close(rid->get<std::uint32_t>())) return reply.reject("resource id " + rid->dump() + " is invalid");
    reply.resolve();
  });
}

}  // namespace

int run_app() {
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
  commands::HostCommands host_commands(*store, *known_folders);
  const std::string page_origin = settings.dev_url.empty() ? settings.origin : bridge::origin_of(settings.dev_url);
  bridge::Bridge bridge(*token, page_origin, host_commands);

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
      .injected_scripts = {bridge_script(*token, settings.windows.front().label), bridge::scripts::kLinkRouting,
                           bridge::scripts::kDragRegion},
      .bridge_name = "tarvo",
      .on_message = {},
  };
  options.on_message = [&bridge](std::string_view window_label, std::string_view page_uri, std::string message,
                                 platform::MessageReply reply) {
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return;  // not from the bridge script
    const auto cmd = parsed.find("cmd");
    const auto sent_token = parsed.find("token");
    if (cmd == parsed.end() || !cmd->is_string() || sent_token == parsed.end() || !sent_token->is_string()) return;
    bridge::Call call{
        .command = cmd->get<std::string>(),
        .args = parsed.value("args", nlohmann::json::object()),
        .window_label = std::string(window_label),
        .origin = bridge::origin_of(page_uri),
        .token = sent_token->get<std::string>(),
    };
    bridge.dispatch(call, [reply = std::move(reply)](bridge::Answer answer) { reply(encode_answer(answer)); });
  };
  auto shell = platform::create_shell(std::move(options));
  std::unique_ptr<platform::HttpClient> http =
      platform::create_system_http_client({.user_agent = "tarvolink-updater/" + settings.version, .extra_ca_file = build::kUpdateExtraCaFile});
  std::unique_ptr<platform::InstallCommand> installer = platform::create_system_install_command(build::kInstallRecorder);
  bool restart_requested = false;
  std::stop_source ending;
  update::UpdateServices updates{
      .http = *http,
      .installer = *installer,
      .context = {.settings = std::move(*update_settings),
                  .current_version = settings.version,
                  .product_name = settings.product_name,
                  .start_args = process->arguments,
                  .executable = process->executable,
                  .words = update::running_platform()},
      .temp_root = {},
      .run_script = [shell = shell.get()](std::string label, std::string script) {
        shell->post_to_ui([shell, label = std::move(label), script = std::move(script)]() mutable {
          shell->evaluate_script(label, std::move(script));
        });
      },
      .request_restart = [&restart_requested, shell = shell.get()] {
        restart_requested = true;
        shell->quit(update::kRestartExitCode);
      },
      .stop = ending.get_token(),
  };
  // Declared after everything its jobs use, so it is gone (its running jobs finished) first.
  bridge::WorkerPool workers(kWorkerThreads);
  offer_shell_operations(bridge, *shell, settings, workers, *launcher);
  update::offer_update_operations(bridge, workers, updates);

  // Steps 6 and 7: the loop, and the window once it runs.
  auto exit_code = shell->run([&] {
    for (const WindowSettings& window : settings.windows) {
      const std::string url = settings.dev_url.empty() ? settings.origin + "/" + window.url : settings.dev_url;
      if (auto created = shell->create_window(window, url); !created)
        fail_startup("Failed to setup app: " + created.error());
    }
  });
  if (!exit_code) fail_startup("Failed to setup app: " + exit_code.error());
  // The process ends now: a check or download still waiting on a server must not hold it.
  ending.request_stop();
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
