// Stands in for the installed program in tests/windows/self_update_test.cpp, since the browser view
// cannot run under Wine: the program's own settings (its update key, its install mode), the real
// Windows layer (WinHTTP, the shell's install command) and the real bridge with the update's
// operations, called with this launch's token from the application's page, as the page calls them:
// `update_check`, then `update_download_and_install` with a progress channel. The build stamps
// this executable as the NSIS installer's, as the packaged program is stamped. Only the manifest's
// address differs from the program's: the demo server's (TARVO_UPDATE_SERVER).
//
// Its standard output gets one line for each script the page would run ("script <label> <script>"),
// each answer ("answer <command> <answer>") and the pre-exit cleanup ("pre-exit cleanup"). It ends
// as the program would: through the install path (exit code 0) once the installer has started; with
// 1 when the download was answered instead; with 2 when it could not set up.
#include "bridge/bridge.h"
#include "bridge/wire.h"
#include "bridge/worker_pool.h"
#include "build_config.h"
#include "platform/http_client.h"
#include "platform/install_command.h"
#include "platform/process.h"
#include "settings.h"
#include "update/service.h"
#include "update_context.h"

#include <windows.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>

namespace {

std::mutex output_lock;

// One line on the standard output, written through at once: the process may end right after.
void say(std::string line) {
  const std::scoped_lock lock(output_lock);
  line += '\n';
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

int wmain() {
  using namespace tarvo;
  using nlohmann::json;
  auto settings = build_settings(compiled_build_values());
  const char* server = std::getenv("TARVO_UPDATE_SERVER");
  if (!settings || server == nullptr) {
    say(settings ? "no TARVO_UPDATE_SERVER" : "settings: " + settings.error());
    return 2;
  }
  settings->updater.endpoints = {std::string(server) + "/downloads/latest.json"};
  auto process = platform::current_process_start();
  auto context = process ? read_update_context(*settings, *process)
                         : std::expected<update::UpdateContext, std::string>(std::unexpected(process.error()));
  auto token = bridge::new_bridge_token();
  if (!context || !token) {
    say("setup: " + (context ? token.error() : context.error()));
    return 2;
  }

  auto http = platform::create_system_http_client(
      {.user_agent = "tarvolink-updater/" + settings->version, .extra_ca_file = build::kUpdateExtraCaFile});
  auto installer = platform::create_system_install_command(build::kInstallRecorder);
  bridge::WorkerPool update_workers(2);
  bridge::Bridge bridge(*token, settings->origin,
                        {.host_command = {}, .workers = {}, .update_workers = [&](std::function<void()> job) {
                           update_workers.post(std::move(job));
                         }});
  update::UpdateServices services{
      .http = *http,
      .installer = *installer,
      .context = std::move(*context),
      .run_script = [](const std::string& label, const std::string& script) { say("script " + label + " " + script); },
      .pre_exit_cleanup =
          [&bridge] {
            bridge.handles().clear();
            say("pre-exit cleanup");
          },
      .stop = {},
  };
  if (auto offered = bridge.offer(update::update_operations(services, bridge.handles())); !offered) {
    say("setup: " + offered.error());
    return 2;
  }

  // A call as the bridge script sends it, from the window's entry document; its answer's text.
  const WindowSettings& window = settings->windows.front();
  const std::string page = settings->origin + "/" + window.url;
  auto call = [&](const std::string& command, const json& args) -> std::string {
    const std::string message = json{{"token", *token}, {"cmd", command}, {"args", args.dump()}}.dump();
    auto answered = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer = answered->get_future();
    bridge.receive(message, window.label, page,
                   [answered](const bridge::Answer& a) { answered->set_value(bridge::wire::encode_answer(a)); });
    if (answer.wait_for(std::chrono::minutes(5)) != std::future_status::ready) return "(no answer)";
    const std::string text = answer.get();
    say("answer " + command + " " + text);
    return text;
  };

  const json checked = json::parse(call("update_check", json::object()), nullptr, false);
  if (!checked.is_object() || !checked.contains("ok") || !checked["ok"].is_object()) return 1;
  call("update_download_and_install", {{"rid", checked["ok"]["rid"]}, {"onEvent", "__CHANNEL__:1"}});
  return 1;
}
