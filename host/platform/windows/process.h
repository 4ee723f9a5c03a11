// Command lines of Windows programs.
#pragma once

#include <string>
#include <vector>

namespace tarvo::platform::windows {

// `arguments` as one command line that the C runtime's parser (CommandLineToArgvW) splits back
// into exactly these arguments: an argument is quoted when empty or when it holds a blank, a tab,
// a line feed, a vertical tab or a double quote; backslashes are doubled only before a quote.
std::wstring command_line(const std::vector<std::wstring>& arguments);

}  // namespace tarvo::platform::windows
