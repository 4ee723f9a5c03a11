// GTK 3 + WebKitGTK implementation of the desktop shell: the loop and the windows, each with its
// web view. The areas are files of their own: the window (gtk_window.h), the web view
// (web_view.h, render_path.h), the asset scheme (asset_scheme.h) and the bridge's transport
// (bridge_transport.h).
#include "platform/shell.h"

#include "platform/linux/asset_scheme.h"
#include "platform/linux/bridge_transport.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/gtk_window.h"
#include "platform/linux/web_view.h"
#include "platform/linux/window_icon.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>

namespace tarvo::platform {
namespace {

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellOptions options)
      : options_(std::move(options)),
        rule_{.is_page_uri = options_.is_page_uri, .on_external_link = options_.on_external_link},
        automation_{.app_name = options_.app_name, .app_version = options_.app_version, .driven_view = [this] {
                      return driven_view();
                    }} {}

  std::expected<int, std::string> run(std::function<void()> on_ready) override {
    gtk::prepare_engine();
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    apply_program_identity(options_.identifier);
    context_ = gtk::new_web_context(options_.identifier);
    if (!context_) return std::unexpected("the web context could not be created");
    gtk::register_asset_scheme(context_.get(), options_.scheme, options_.scheme_handler);
    if (options_.automation) gtk::allow_automation(context_.get(), automation_);
    on_ready_ = std::move(on_ready);
    post_to_ui([this] {
      if (on_ready_) on_ready_();
    });
    gtk_main();
    return exit_code_;
  }

  void quit(int exit_code) override {
    exit_code_ = exit_code;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  void post_to_ui(std::function<void()> job) override { gtk::run_on_ui(std::move(job)); }

  std::expected<void, std::string> create_window(const WindowOptions& w, const std::string& url) override {
    GtkWidget* window = gtk::new_window(w);
    if (window == nullptr) return std::unexpected("the window could not be created");

    auto state = std::make_unique<WindowState>();
    state->window = window;
    state->endpoint = {.window_label = w.label, .on_message = &options_.on_message};
    state->url = url;
    state->zoom_hotkeys = w.zoom_hotkeys;
    state->min_width = w.min_width;
    state->min_height = w.min_height;
    state->content = gtk::new_bridge_content(options_, state->endpoint);
    state->view = new_view(*state, false);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state->view));
    glib::connect(window, "delete-event", &GtkShell::window_deleted, this);
    WindowState& s = *state;
    windows_.emplace(window, std::move(state));

    webkit_web_view_load_uri(s.view, url.c_str());
    GtkWindow* win = GTK_WINDOW(window);
    if (w.maximized) gtk_window_maximize(win);
    if (w.visible) {
      gtk_widget_show_all(window);
      if (w.focus) gtk_window_present(win);
      gtk_widget_grab_focus(GTK_WIDGET(s.view));
      announce_as_product();
    }
    return {};
  }

  std::expected<void, std::string> minimize(std::string_view label) override {
    auto* s = find(label);
    if (s == nullptr) return std::unexpected(no_window(label));
    gtk_window_iconify(GTK_WINDOW(s->window));
    return {};
  }

  std::expected<void, std::string> toggle_maximize(std::string_view label) override {
    auto* s = find(label);
    if (s == nullptr) return std::unexpected(no_window(label));
    GtkWindow* win = GTK_WINDOW(s->window);
    if (gtk_window_is_maximized(win)) {
      gtk_window_unmaximize(win);
    } else {
      gtk_window_maximize(win);
    }
    return {};
  }

  std::expected<bool, std::string> is_resizable(std::string_view label) override {
    auto* s = find(label);
    if (s == nullptr) return std::unexpected(no_window(label));
    return gtk_window_get_resizable(GTK_WINDOW(s->window)) != FALSE;
  }

  std::expected<void, std::string> close(std::string_view label) override {
    auto* s = find(label);
    if (s == nullptr) return std::unexpected(no_window(label));
    close_window(s->window);
    return {};
  }

  std::expected<void, std::string> start_dragging(std::string_view label) override {
    auto* s = find(label);
    if (s == nullptr) return std::unexpected(no_window(label));
    return s->drag.start_move(GTK_WINDOW(s->window), s->view);
  }

  void hide_all() override {
    for (auto& [widget, state] : windows_) gtk_widget_hide(widget);
  }

  void evaluate_script(std::string_view label, std::string script) override {
    auto* s = find(label);
    if (s == nullptr) return;
    webkit_web_view_evaluate_javascript(s->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

 private:
  struct WindowState {
    GtkWidget* window = nullptr;
    gtk::BridgeEndpoint endpoint;  // the window's label and where its messages go
    std::string url;
    bool zoom_hotkeys = false;
    int min_width = 0, min_height = 0;
    glib::Object<WebKitUserContentManager> content;
    WebKitWebView* view = nullptr;
    gtk::WindowDrag drag;
  };

  // Assistive technology names the application after the program name, which until now was the
  // reverse-DNS identifier: the window has taken it as its X11 class and Wayland app id when it
  // was mapped, and from here on the program goes by the product's name, which a screen reader
  // reads out. (A window made later would take that name as the first part of its X11 class; the
  // program has one window.)
  void announce_as_product() {
    if (announced_) return;
    announced_ = true;
    g_set_prgname(options_.app_name.c_str());
    g_set_application_name(options_.app_name.c_str());
  }

  static std::string no_window(std::string_view label) { return "no window labelled " + std::string(label); }

  WindowState* find(std::string_view label) {
    for (auto& [widget, state] : windows_)
      if (state->endpoint.window_label == label) return state.get();
    return nullptr;
  }

  WebKitWebView* new_view(WindowState& state, bool automation) {
    WebKitWebView* view = gtk::new_web_view({.context = context_.get(),
                                             .content = state.content.get(),
                                             .rule = &rule_,
                                             .automation = automation,
                                             .zoom_hotkeys = state.zoom_hotkeys,
                                             .min_width = state.min_width,
                                             .min_height = state.min_height});
    glib::connect(view, "close", &GtkShell::view_closed, this);
    state.drag.follow(view);
    return view;
  }

  // A driven session needs a view made for automation: the window's view is swapped for one,
  // which loads the same page.
  WebKitWebView* driven_view() {
    if (windows_.empty()) return nullptr;
    WindowState& state = *windows_.begin()->second;
    if (!webkit_web_view_is_controlled_by_automation(state.view)) {
      gtk_container_remove(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
      state.view = new_view(state, true);
      gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
      gtk_widget_show(GTK_WIDGET(state.view));
      // As the first view had it: without the focus the page never sees the window as focused.
      gtk_widget_grab_focus(GTK_WIDGET(state.view));
      webkit_web_view_load_uri(state.view, state.url.c_str());
    }
    return state.view;
  }

  void close_window(GtkWidget* window) {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    std::unique_ptr<WindowState> state = std::move(it->second);
    windows_.erase(it);
    gtk_widget_destroy(window);
    if (windows_.empty()) quit(0);
  }

  static gboolean window_deleted(GtkWidget* window, GdkEvent*, GtkShell* self) {
    self->close_window(window);
    return TRUE;
  }

  // The page (window.close()) or a driver asked the view to close: the window goes with it.
  static void view_closed(WebKitWebView* view, GtkShell* self) {
    self->close_window(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  }

  ShellOptions options_;
  gtk::NavigationRule rule_;
  gtk::Automation automation_;
  glib::Object<WebKitWebContext> context_;
  std::map<GtkWidget*, std::unique_ptr<WindowState>> windows_;
  std::function<void()> on_ready_;
  int exit_code_ = 0;
  bool announced_ = false;
};

}  // namespace

std::unique_ptr<Shell> create_shell(ShellOptions options) { return std::make_unique<GtkShell>(std::move(options)); }

}  // namespace tarvo::platform
