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

namespace tarvo {
struct WindowSettings;
}

namespace tarvo::platform {

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;
};

// Called on the UI thread for every request of the web view to the private scheme.
using SchemeHandler = std::function<SchemeResponse(std::string_view url)>;

struct ShellOptions {
  std::string app_name;
  std::string app_version;
  std::string identifier;  // names the web view's profile folders
  std::string scheme;      // the private scheme, registered as secure and CORS-enabled
  SchemeHandler scheme_handler;
  bool automation = false;  // let WebDriver drive the view (development builds only)
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Creates a window with its web view showing `url`. UI thread, after the loop is ready.
  virtual std::expected<void, std::string> create_window(const WindowSettings& window, const std::string& url) = 0;

  // Runs the event loop. `on_ready` runs once the loop is running; the loop ends when the last
  // window closes or quit() is called. Returns the exit code, or why the loop could not start.
  virtual std::expected<int, std::string> run(std::function<void()> on_ready) = 0;

  // Ends the loop with `exit_code`. UI thread.
  virtual void quit(int exit_code) = 0;
};

std::unique_ptr<Shell> create_shell(ShellOptions options);

}  // namespace tarvo::platform
