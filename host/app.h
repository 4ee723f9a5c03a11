// The start-up sequence: settings, shell, window, event loop.
#pragma once

namespace tarvo {

// Exit code of every start-up failure.
inline constexpr int kStartupFailureExitCode = 101;

// Runs the application; returns the process exit code.
int run_app();

}  // namespace tarvo
