// Text between the host's UTF-8 and the wide (UTF-16) strings of the Windows API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::platform::windows {

// The UTF-16 form of UTF-8 text; nothing when `text` is not valid UTF-8.
std::optional<std::wstring> wide(std::string_view text);

// The UTF-8 form of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

// The UTF-8 form of text the system handed out in task memory, which this frees.
std::string narrow_task_text(wchar_t* text);

}  // namespace tarvo::platform::windows
