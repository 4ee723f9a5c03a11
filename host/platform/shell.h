// The desktop shell: event loop, the application window with its web view, and the private
// scheme the page is served from. One implementation per platform; nothing outside
// host/platform/ sees the toolkit.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::platform {

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;
};

// Called on the UI thread for every request of the web view to the private scheme.
using SchemeHandler = std::function<SchemeResponse(std::string_view url)>;

// Answers one message from the page with JSON text. Callable once, from any thread; a reply that
// is dropped unanswered leaves the page's promise pending.
using MessageReply = std::function<void(std::string json_text)>;

// Called on the UI thread for every message the bridge script sends. `sender_uri` is the address
// of the document that sent it, bound when it was sent; only the top document of a window, and
// only one of `page_origins`, can send at all. A message left unanswered (the reply dropped)
// never settles in the page.
using MessageHandler = std::function<void(std::string_view window_label, std::string_view sender_uri,
                                          const std::string& message, MessageReply reply)>;

// One window: its label, size, frame and states at start.
struct WindowOptions {
  std::string label;
  std::string title;
  int width = 0, height = 0;          // inner size at start, logical pixels
  int min_width = 0, min_height = 0;  // of the web view; no maximum
  bool centered = true;
  bool decorations = false;  // no system caption bar, border or buttons
  bool shadow = true;
  bool resizable = true, closable = true;
  bool maximized = false, fullscreen = false;
  bool visible = true, focus = true, focusable = true;
  bool always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false, skip_taskbar = false;
  bool zoom_hotkeys = false;  // Ctrl with +, - and 0 or the wheel zooms the page
};

struct ShellOptions {
  std::string app_name;
  std::string app_version;
  std::string identifier;  // names the web view's profile folders
  std::string scheme;      // the private scheme, registered as secure and CORS-enabled
  SchemeHandler scheme_handler;
  bool automation = false;  // let WebDriver drive the view (development builds only)

  // The only origins the window's top document may show, and the test of an address for them
  // (`is_page_uri`: its origin is one of `page_origins`). Navigations to any other address are
  // refused; a user's link to one goes to `on_external_link` instead. Files and links dropped on
  // the window never reach the page.
  std::vector<std::string> page_origins;
  std::function<bool(std::string_view uri)> is_page_uri;
  std::function<void(std::string uri)> on_external_link;

  // The command bridge: `bridge_script` (whose transport, bridge/wire.h's kTransportPlaceholder, the
  // shell fills in with its own) and then `page_scripts` are injected into the top document of
  // every page of `page_origins`, before the page's own scripts, and never into other documents or
  // frames. `on_message` gets what the bridge script sends.
  std::string bridge_script;
  std::vector<std::string> page_scripts;
  MessageHandler on_message;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Creates a window with its web view showing `url`. UI thread, after the loop is ready.
  virtual std::expected<void, std::string> create_window(const WindowOptions& window, const std::string& url) = 0;

  // Runs the event loop. `on_ready` runs once the loop is running; the loop ends when the last
  // window closes or quit() is called. Returns the exit code, or why the loop could not start.
  virtual std::expected<int, std::string> run(std::function<void()> on_ready) = 0;

  // Ends the loop with `exit_code`. UI thread.
  virtual void quit(int exit_code) = 0;

  // Runs `job` on the UI thread, soon. Callable from any thread.
  virtual void post_to_ui(std::function<void()> job) = 0;

  // Window operations by window label; UI thread. The error says why nothing happened.
  virtual std::expected<void, std::string> minimize(std::string_view label) = 0;
  virtual std::expected<void, std::string> toggle_maximize(std::string_view label) = 0;
  virtual std::expected<bool, std::string> is_resizable(std::string_view label) = 0;
  virtual std::expected<void, std::string> close(std::string_view label) = 0;
  // A system move of the window that follows the pointer until the button is released.
  virtual std::expected<void, std::string> start_dragging(std::string_view label) = 0;
  // Hides every window (pre-exit cleanup); a window that cannot be hidden stays.
  virtual void hide_all() = 0;
  // Runs a script in the top frame of the window's page.
  virtual void evaluate_script(std::string_view label, std::string script) = 0;
};

std::unique_ptr<Shell> create_shell(ShellOptions options);

// The origin the shell serves the page from for the private scheme `scheme`. WebKitGTK registers
// the scheme itself ("<scheme>://app"); WebView2 answers plain http requests to a name under
// ".localhost" from its request filter ("http://<scheme>.localhost"), which never reaches the
// network. The same at every launch.
inline std::string application_origin(std::string_view scheme) {
#ifdef _WIN32
  return "http://" + std::string(scheme) + ".localhost";
#else
  return std::string(scheme) + "://app";
#endif
}

}  // namespace tarvo::platform
