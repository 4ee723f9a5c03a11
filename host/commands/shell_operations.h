// The window and application operations the page calls: the window buttons and drag region,
// the version, exit, and releasing a handle. Each acts on the shell of this platform.
#pragma once

#include "bridge/bridge.h"
#include "platform/shell.h"
#include "settings.h"

namespace tarvo::commands {

// Offers app_version, app_exit, resource_close and the window_ operations of the page.
void offer_shell_operations(bridge::Bridge& bridge, platform::Shell& shell, const Settings& settings);

}  // namespace tarvo::commands
