#include "platform/windows/missing_runtime_dialog.h"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <string>

namespace tarvo::platform::windows {
namespace {

// Esc reaches a dialog as the command IDCANCEL without a control; some task dialog implementations
// (Wine's) take that for a click on a missing control and stay open. It ends the dialog here, as
// the system's own does when cancelling is allowed.
LRESULT CALLBACK close_on_cancel(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  if (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL && lparam == 0) {
    ::EndDialog(hwnd, IDCANCEL);
    return 0;
  }
  return ::DefSubclassProc(hwnd, message, wparam, lparam);
}

HRESULT CALLBACK on_dialog_event(HWND hwnd, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_CREATED) ::SetWindowSubclass(hwnd, close_on_cancel, 1, 0);
  if (notification == TDN_HYPERLINK_CLICKED) {
    // The only link is ours; its address goes to the program registered for it.
    ::ShellExecuteW(nullptr, nullptr, reinterpret_cast<const wchar_t*>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

void show_missing_runtime_dialog() {
  const INITCOMMONCONTROLSEX classes{.dwSize = sizeof(INITCOMMONCONTROLSEX), .dwICC = ICC_LINK_CLASS};
  ::InitCommonControlsEx(&classes);
  const std::wstring page = kRuntimeDownloadPage;
  const std::wstring content =
      L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from <A href=\"" + page +
      L"\">" + page +
      L"</A>\n\nYou may have it installed on another user account, but it is not available for this one.";
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = nullptr;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  config.pfCallback = on_dialog_event;
  // Nothing to do when the dialog cannot be shown: the start-up fails all the same.
  (void)::TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

}  // namespace tarvo::platform::windows
