// The self-update service's operations on the command bridge: `update_check`,
// `update_download`, `update_install` and `update_download_and_install`. They run on the
// update's own worker pool and answer from there; progress reaches the page through the call's
// channel. (The restart that follows an installation is `app_restart`, in commands/shell_operations.)
#pragma once

#include "bridge/bridge.h"
#include "platform/http_client.h"
#include "update/check.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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
  // The pre-exit cleanup, run on a worker once a Windows installer has started, just before the
  // process ends.
  std::function<void()> pre_exit_cleanup = {};
  // Requested when the application ends: checks and downloads still waiting on a server stop.
  std::stop_token stop = {};
};

// The operations, on `bridge::Thread::update_workers`; offered updates are kept in `handles`.
// `services` and `handles` must outlive that pool: calls still running there use them.
std::vector<bridge::Offer> update_operations(UpdateServices& services, bridge::HandleTable& handles);

}  // namespace tarvo::update
