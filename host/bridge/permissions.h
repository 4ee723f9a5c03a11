// The compiled-in permission set: which shell operations the page may call.
#pragma once

#include <span>
#include <string_view>

namespace tarvo::bridge {

// Every granted operation, each bound to the window "main" for calls from the application origin.
std::span<const std::string_view> granted_operations();

// True when `name` is an operation of one of the shell's modules (granted or not); other names
// are host commands.
bool is_module_operation(std::string_view name);

// The name prefixes of the shell's modules: a name under one of them is a module operation.
std::span<const std::string_view> module_prefixes();

// True when `operation` may be called from the window labelled `window_label`.
bool is_granted(std::string_view operation, std::string_view window_label);

}  // namespace tarvo::bridge
