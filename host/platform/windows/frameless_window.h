// The application window: no system caption bar or border, the system's drop shadow, resizable
// from its edges and corners while not maximised, sized in logical pixels at its monitor's DPI and
// centred in the monitor's work area at start.
#pragma once

#include <windows.h>

#include <expected>
#include <string>

namespace tarvo::platform::windows {

struct FramelessWindowLayout {
  std::wstring title;
  int width = 0, height = 0;          // logical pixels
  int min_width = 0, min_height = 0;  // logical pixels
};

// A hidden window of the registered `window_class`; the caller shows it.
std::expected<HWND, std::string> create_frameless_window(const wchar_t* window_class,
                                                         const FramelessWindowLayout& layout);

// The frame's part of the window procedure: true when `message` was handled, with its `result`.
bool handle_frame_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);

}  // namespace tarvo::platform::windows
