// How an address is handed to the program Windows has registered for its scheme.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tarvo::platform::windows {

// The shell puts the address into the handler's command template, usually as "%1" between double
// quotes, and the handler's C runtime splits that line again. A double quote in the address would
// end the quoted part and let the rest of the address become options of the browser, and trailing
// backslashes would escape the closing quote. Both are percent-encoded, as an address may always
// carry them ("%22", "%5C"); every other character stays as it is.
std::string address_for_handler(std::string_view address);

// The system error code of a failed ShellExecuteW or ShellExecuteExW. The shell also reports the
// failure as one of its SE_ERR_ values (the result, or hInstApp), which stand for system codes;
// that one is taken where given, since showing the failure to the user (a message box) may have
// set the last error anew.
DWORD shell_failure_code(INT_PTR shell_result, DWORD last_error);

}  // namespace tarvo::platform::windows
