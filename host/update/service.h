// The self-update service's operations on the command bridge: `update_check`,
// `update_download`, `update_install`, `update_download_and_install` and the process-control
// `app_restart`. Checks, downloads and installations run on the worker pool and answer from
// there; progress reaches the page through the call's channel.
#pragma once

#include "bridge/bridge.h"
#include "bridge/worker_pool.h"
#include "platform/http_client.h"
#include "update/check.h"

#include <filesystem>
#include <functional>
#include <string>

namespace tarvo::platform {
class InstallCommand;
}

namespace tarvo::update {

struct UpdateServices {
  platform::HttpClient& http;
  platform::InstallCommand& installer;
  UpdateContext context;
  // Runs a script in the page of the window `label`; callable from any thread.
  std::function<void(std::string label, std::string script)> run_script;
  // Ends the event loop for a restart; called on the UI thread after the call is answered.
  std::function<void()> request_restart;
  // The pre-exit cleanup, run on a worker once a Windows installer has started, just before the
  // process ends.
  std::function<void()> pre_exit_cleanup = {};
  // Requested when the application ends: checks and downloads still waiting on a server stop.
  std::stop_token stop = {};
};

// `services` must outlive `workers`: calls still running there use it. The pool is the update's
// own: a server that stalls a transfer holds one of its threads, never one that opens links.
void offer_update_operations(bridge::Bridge& bridge, bridge::WorkerPool& workers, UpdateServices& services);

// Exit code that marks the end of the event loop as a restart.
inline constexpr int kRestartExitCode = 2147483647;

}  // namespace tarvo::update
