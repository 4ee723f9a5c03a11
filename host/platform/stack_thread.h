// Runs one function on a fresh thread with a stack of a given size and waits for it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace tarvo::platform {

// The error is the operating system's description of why the thread could not be started.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace tarvo::platform
