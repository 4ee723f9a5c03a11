// The window and application operations the page calls: the window buttons and drag region,
// the version, exit and restart, and releasing a handle. Each acts on the shell of this platform.
#pragma once

#include "bridge/bridge.h"
#include "bridge/handles.h"
#include "platform/shell.h"
#include "settings.h"

#include <vector>

namespace tarvo::commands {

// How the page asked the process to end: `app_exit` and `app_restart` end the event loop, and the
// last of them to be called decides whether a new copy starts once the loop is over. Written and
// read on the UI thread only.
struct ExitRequest {
  bool restart = false;
};

// app_version, app_exit, app_restart, resource_close (of a handle in `handles`) and the window_
// operations of the page, all on the UI thread.
std::vector<bridge::Offer> shell_operations(platform::Shell& shell, bridge::HandleTable& handles,
                                            const Settings& settings, ExitRequest& exit);

}  // namespace tarvo::commands
