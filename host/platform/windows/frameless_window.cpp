/*
 * Creates a standard overlapped window and then takes its visible frame away by answering the
 * messages that measure and hit-test it. Creation stores the minimum size as a window property,
 * which the message handler reads on each size query and removes when the window is destroyed. The
 * window procedure of the class has to pass its messages to the handler first, and fall back to
 * default processing where it returns false.
 */
#include "platform/windows/frameless_window.h"

#include "platform/windows/system_error.h"
#include "platform/windows/window_frame.h"

#include <dwmapi.h>
#include <windowsx.h>

namespace tarvo::platform::windows {
namespace {

// The minimum size in logical pixels, kept with the window (width in the high half).
constexpr wchar_t kMinimumSize[] = L"TarvoMinimumSize";

// Translates the result of the hit test into the system's codes, from which Windows picks the
// resize cursor and starts the sizing itself.
LRESULT system_part(FramePart part) {
  switch (part) {
    case FramePart::left: return HTLEFT;
    case FramePart::right: return HTRIGHT;
    case FramePart::top: return HTTOP;
    case FramePart::bottom: return HTBOTTOM;
    case FramePart::top_left: return HTTOPLEFT;
    case FramePart::top_right: return HTTOPRIGHT;
    case FramePart::bottom_left: return HTBOTTOMLEFT;
    case FramePart::bottom_right: return HTBOTTOMRIGHT;
    case FramePart::client: return HTCLIENT;
  }
  return HTCLIENT;
}

// The thickness in physical pixels of the system's sizing frame at this DPI. It serves both as the
// width of the grab zone and as the overhang of a maximised window.
int resize_border(unsigned dpi) {
  return ::GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi) + ::GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
}

}  // namespace

std::expected<HWND, std::string> create_frameless_window(const wchar_t* window_class,
                                                         const FramelessWindowLayout& layout) {
  HWND hwnd =
      ::CreateWindowExW(0, window_class, layout.title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                        layout.width, layout.height, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (hwnd == nullptr) return std::unexpected(last_error_text());
  // Two 16-bit halves fit into one property value, so nothing has to be allocated or freed: 800 by
  // 600 is stored as 800 * 65536 + 600 = 52429400. The mask keeps the height from spilling into
  // the width.
  const auto packed = static_cast<UINT_PTR>((static_cast<unsigned>(layout.min_width) << 16) |
                                            (static_cast<unsigned>(layout.min_height) & 0xFFFFU));
  ::SetPropW(hwnd, kMinimumSize, reinterpret_cast<HANDLE>(packed));
  // The system draws its shadow around a window whose frame reaches one pixel into the client area.
  const MARGINS shadow{.cxLeftWidth = 0, .cxRightWidth = 0, .cyTopHeight = 1, .cyBottomHeight = 0};
  ::DwmExtendFrameIntoClientArea(hwnd, &shadow);

  // The DPI is known only once the window exists on a monitor, so it is created with unscaled
  // sizes and gets its scaled size and place below.
  const unsigned dpi = ::GetDpiForWindow(hwnd);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
  // The work area leaves out the taskbar and need not start at 0, 0, so its own edges are passed
  // on.
  const Rect placed = centred({.left = monitor.rcWork.left,
                               .top = monitor.rcWork.top,
                               .right = monitor.rcWork.right,
                               .bottom = monitor.rcWork.bottom},
                              at_dpi(layout.width, dpi), at_dpi(layout.height, dpi));
  // SWP_FRAMECHANGED: the frame is measured again (WM_NCCALCSIZE), and so is gone from here on.
  ::SetWindowPos(hwnd, nullptr, placed.left, placed.top, placed.right - placed.left, placed.bottom - placed.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return hwnd;
}

bool handle_frame_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  switch (message) {
    case WM_NCCALCSIZE:
      if (wparam == TRUE) {
        // The whole window is client area. A maximised window reaches past the monitor by its
        // frame's width; that part is taken off so that nothing is cut.
        if (::IsZoomed(hwnd)) {
          // On entry the first rectangle is the proposed window, on return the client area. With a
          // border of 8, edges at -8 and 1928 become 0 and 1920.
          auto* sizes = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
          const int border = resize_border(::GetDpiForWindow(hwnd));
          sizes->rgrc[0].left += border;
          sizes->rgrc[0].top += border;
          sizes->rgrc[0].right -= border;
          sizes->rgrc[0].bottom -= border;
        }
        result = 0;
        return true;
      }
      return false;
    case WM_NCHITTEST: {
      RECT window{};
      ::GetWindowRect(hwnd, &window);
      // The message carries screen coordinates, negative on a monitor left of or above the primary
      // one, which the signed macros preserve. Subtracting the window's origin makes them relative
      // to the window.
      const FramePart part =
          frame_part(GET_X_LPARAM(lparam) - window.left, GET_Y_LPARAM(lparam) - window.top, window.right - window.left,
                     window.bottom - window.top, resize_border(::GetDpiForWindow(hwnd)), ::IsZoomed(hwnd) != FALSE);
      result = system_part(part);
      return true;
    }
    case WM_GETMINMAXINFO: {
      // This message also arrives during creation, before the property is set; the missing
      // property then reads as null, a minimum of 0 by 0.
      const auto packed = reinterpret_cast<UINT_PTR>(::GetPropW(hwnd, kMinimumSize));
      const unsigned dpi = ::GetDpiForWindow(hwnd);
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize.x = at_dpi(static_cast<int>((packed >> 16) & 0xFFFFU), dpi);
      limits->ptMinTrackSize.y = at_dpi(static_cast<int>(packed & 0xFFFFU), dpi);
      result = 0;
      return true;
    }
    case WM_DPICHANGED: {
      // The system suggests a rectangle that suits the new DPI; taking it over keeps the window's
      // apparent size across monitors.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      result = 0;
      return true;
    }
    // Properties have to be removed before the window is gone. False lets default processing
    // finish the destruction.
    case WM_NCDESTROY: ::RemovePropW(hwnd, kMinimumSize); return false;
    default: return false;
  }
}

}  // namespace tarvo::platform::windows
