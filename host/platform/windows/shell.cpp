// The Windows shell: the event loop and the window list. By area: the frameless window
// (frameless_window.h), the browser view in it (browser_view.h), the application origin it is
// served from (asset_scheme.h) and the bridge's transport (bridge_transport.h).
#include "platform/shell.h"

#include "platform/windows/bridge_transport.h"
#include "platform/windows/browser_view.h"
#include "platform/windows/frameless_window.h"
#include "platform/windows/system_error.h"
#include "platform/windows/webview_loader.h"
#include "platform/windows/wide.h"

#include <windows.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace tarvo::platform {
namespace {

constexpr wchar_t kWindowClass[] = L"TarvoLinkWindow";
constexpr UINT kRunPosted = WM_APP + 1;
// A job for a window's UI thread (lParam: a new std::function<void()>), dropped with the window.
constexpr UINT kRunForWindow = WM_APP + 2;

void post_to_window(HWND window, std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  if (::PostMessageW(window, kRunForWindow, 0, reinterpret_cast<LPARAM>(boxed)) == 0) delete boxed;
}

class Win32Shell;
Win32Shell* the_shell = nullptr;

class Win32Shell final : public Shell {
 public:
  explicit Win32Shell(ShellOptions options)
      : options_(std::move(options)), scripts_(windows::injected_scripts(options_)) {
    the_shell = this;
  }
  ~Win32Shell() override { the_shell = nullptr; }

  std::expected<void, std::string> create_window(const WindowOptions& window, const std::string& url) override {
    auto title = windows::wide(window.title);
    if (!title) return std::unexpected("the window title is not valid UTF-8");
    auto created = windows::create_frameless_window(kWindowClass, {.title = *title,
                                                                   .width = window.width,
                                                                   .height = window.height,
                                                                   .min_width = window.min_width,
                                                                   .min_height = window.min_height});
    if (!created) return std::unexpected(created.error());
    HWND hwnd = *created;
    auto url_text = windows::wide(url);
    if (!url_text) return std::unexpected("the page's address is not valid UTF-8");
    auto profile = windows::browser_profile_folder(options_.identifier);
    if (!profile) return std::unexpected(profile.error());
    windows::BridgeEndpoint bridge{
        .window_label = window.label,
        .scripts = scripts_,
        .is_page_uri = options_.is_page_uri,
        .on_message = &options_.on_message,
        .post_to_ui = [hwnd](std::function<void()> job) { post_to_window(hwnd, std::move(job)); },
        .send_to_page = [hwnd](const std::wstring& text) { windows::post_to_browser_view(hwnd, text); },
    };
    if (auto view = windows::start_browser_view(hwnd, {.profile_folder = *profile,
                                                       .url = *url_text,
                                                       .page_origins = options_.page_origins,
                                                       .on_external_link = options_.on_external_link,
                                                       .application_origin = application_origin(options_.scheme),
                                                       .scheme_handler = &options_.scheme_handler,
                                                       .bridge = std::move(bridge)});
        !view) {
      return std::unexpected(view.error());
    }
    windows_[window.label] = hwnd;
    if (window.visible) ::ShowWindow(hwnd, SW_SHOWNORMAL);
    return {};
  }

  std::expected<int, std::string> run(std::function<void()> on_ready) override {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = window_procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The icon group of the executable's resources (id 1), for the task bar and the window switcher.
    type.hIcon = ::LoadIconW(type.hInstance, MAKEINTRESOURCEW(1));
    type.lpszClassName = kWindowClass;
    if (::RegisterClassExW(&type) == 0) return std::unexpected(windows::last_error_text());
    // Each window is sized at its own monitor's DPI, and again when it moves to another.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    // The browser view's objects live in this thread's single-threaded apartment.
    if (const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(com))
      return std::unexpected("COM on the UI thread: " + windows::hresult_text(com));
    ui_thread_ = ::GetCurrentThreadId();
    MSG message;
    ::PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue exists from here
    on_ready();
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (message.hwnd == nullptr && message.message == kRunPosted) {
        run_posted();
        continue;
      }
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
  }

  void quit(int exit_code) override { ::PostQuitMessage(exit_code); }

  void post_to_ui(std::function<void()> job) override {
    {
      const std::lock_guard lock(jobs_lock_);
      jobs_.push_back(std::move(job));
    }
    ::PostThreadMessageW(ui_thread_, kRunPosted, 0, 0);
  }

  std::expected<void, std::string> minimize(std::string_view label) override {
    return with_window(label, [](HWND hwnd) { ::ShowWindow(hwnd, SW_MINIMIZE); });
  }
  std::expected<void, std::string> toggle_maximize(std::string_view label) override {
    return with_window(label, [](HWND hwnd) { ::ShowWindow(hwnd, ::IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE); });
  }
  std::expected<bool, std::string> is_resizable(std::string_view label) override {
    auto found = windows_.find(std::string(label));
    if (found == windows_.end()) return std::unexpected("no window " + std::string(label));
    return (::GetWindowLongPtrW(found->second, GWL_STYLE) & WS_THICKFRAME) != 0;
  }
  std::expected<void, std::string> close(std::string_view label) override {
    return with_window(label, [](HWND hwnd) { ::PostMessageW(hwnd, WM_CLOSE, 0, 0); });
  }
  std::expected<void, std::string> start_dragging(std::string_view label) override {
    return with_window(label, [](HWND hwnd) {
      // The page asks after the press; a press already released starts no move, which would
      // otherwise follow the pointer until the next click.
      const int primary = ::GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
      if ((::GetAsyncKeyState(primary) & 0x8000) == 0) return;
      ::ReleaseCapture();
      ::SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    });
  }
  void hide_all() override {
    for (const auto& [label, hwnd] : windows_) ::ShowWindow(hwnd, SW_HIDE);
  }
  void evaluate_script(std::string_view label, std::string script) override {
    auto found = windows_.find(label);
    if (found == windows_.end()) return;
    if (auto text = windows::wide(script)) windows::run_in_browser_view(found->second, *text);
  }

 private:
  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunForWindow) {
      const std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lparam));
      (*job)();
      return 0;
    }
    if (message == WM_DESTROY) {
      windows::close_browser_view(hwnd);
      if (the_shell != nullptr) {
        std::erase_if(the_shell->windows_, [hwnd](const auto& entry) { return entry.second == hwnd; });
        if (the_shell->windows_.empty()) ::PostQuitMessage(0);  // the last window closed
        return 0;
      }
    }
    if (LRESULT result = 0; windows::handle_frame_message(hwnd, message, wparam, lparam, result)) return result;
    if (message == WM_SIZE) windows::fit_browser_view(hwnd);
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }

  template <typename Action>
  std::expected<void, std::string> with_window(std::string_view label, Action action) {
    auto found = windows_.find(std::string(label));
    if (found == windows_.end()) return std::unexpected("no window " + std::string(label));
    action(found->second);
    return {};
  }

  void run_posted() {
    std::deque<std::function<void()>> jobs;
    {
      const std::lock_guard lock(jobs_lock_);
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
  }

  ShellOptions options_;
  std::vector<std::string> scripts_;  // for every document of every window's view
  DWORD ui_thread_ = 0;
  std::map<std::string, HWND, std::less<>> windows_;
  std::mutex jobs_lock_;
  std::deque<std::function<void()>> jobs_;
};

}  // namespace

std::unique_ptr<Shell> create_shell(ShellOptions options) { return std::make_unique<Win32Shell>(std::move(options)); }

}  // namespace tarvo::platform
