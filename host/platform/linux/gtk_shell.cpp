// GTK 3 + WebKitGTK implementation of the desktop shell.
#include "platform/shell.h"

#include "bridge/origin.h"
#include "build_config.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/render_path.h"
#include "platform/linux/window_icon.h"
#include "platform/process.h"
#include "settings.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <malloc.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace tarvo::platform {
namespace {

// The frameless window keeps GTK's client-side decoration so that a compositor draws the system
// shadow and GTK handles the resize edges (none while maximised). Without a compositor GTK falls
// back to a solid frame; give it the page's colours so it reads as part of the window.
constexpr char kFrameCss[] = R"css(
window.tarvo-frameless.solid-csd decoration {
  background-color: #17130e;
  box-shadow: inset 0 0 0 1px #2e2820;
  border: none;
}
window.tarvo-frameless .tarvo-titlebar { min-height: 0; padding: 0; border: none; background: none; }
)css";

// The bridge's transport. WebKit's message handler lives in a script world of its own, so neither
// the page's scripts nor any frame can post to it directly; the relay below, injected into the top
// document only, is the one script there. It passes on what the page's bridge script sends, with
// the address of its document read at that moment, and hands back only text answers: the host
// answers a message it drops with null, which the page never sees.
constexpr char kBridgeWorld[] = "tarvo-bridge";
constexpr char kHandlerName[] = "tarvo";

constexpr char kRelayScript[] = R"js((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.tarvo;
  window.addEventListener('tarvo-bridge-call', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const cut = detail.indexOf('\n');
    if (cut < 0) return;
    const id = detail.slice(0, cut);
    handler.postMessage(location.href + '\n' + detail.slice(cut + 1)).then((answer) => {
      if (typeof answer !== 'string') return;
      window.dispatchEvent(new CustomEvent('tarvo-bridge-reply', { detail: id + '\n' + answer }));
    }, () => {});
  }, true);
})();)js";

// The page's side of the transport, filled into the bridge script.
constexpr char kTransportExpression[] = R"js(((() => {
  const pending = new Map();
  let next = 0;
  window.addEventListener('tarvo-bridge-reply', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const cut = detail.indexOf('\n');
    const settle = pending.get(detail.slice(0, cut));
    if (cut < 0 || !settle) return;
    pending.delete(detail.slice(0, cut));
    settle(detail.slice(cut + 1));
  }, true);
  return (text) => new Promise((resolve) => {
    const id = String(++next);
    pending.set(id, resolve);
    window.dispatchEvent(new CustomEvent('tarvo-bridge-call', { detail: id + '\n' + text }));
  });
})()))js";

// The user-script pattern of an origin: scheme and host (patterns know no port).
std::string script_pattern(std::string_view origin) {
  std::string pattern(origin);
  if (auto colon = pattern.find(':', pattern.find("://") + 3); colon != std::string::npos) pattern.erase(colon);
  return pattern + "/*";
}

// The C heap of this process and of the engine's: blocks of 128 KiB and more always get a mapping
// of their own, which goes back to the system when freed. By default glibc raises that threshold
// to the largest such block freed so far, so a start-up's large transient buffers are afterwards
// served from the heap and their pages stay resident in its holes: at about half of the starts
// measured, the web process kept 2-3 MiB more that way. Two arenas serve the few threads that use
// this heap at all (the engine allocates mostly from its own).
void keep_heaps_lean() {
  set_engine_variable("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072:glibc.malloc.arena_max=2");
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_ARENA_MAX, 2);
}

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellOptions options) : options_(std::move(options)) {}

  ~GtkShell() override {
    if (context_ != nullptr) g_object_unref(context_);
  }

  std::expected<int, std::string> run(std::function<void()> on_ready) override {
    // The page's script runs in the interpreter and the baseline compiler only: the optimising
    // tiers cost its process about 3 MiB and gain little on a page this size (a catalogue of
    // 10 000 APIs filters as fast per keystroke; parsing 100 000 takes a quarter longer).
    set_engine_variable("JSC_useDFGJIT", "0");
    keep_heaps_lean();
    prepare_engine_for_render_path();
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    apply_program_identity(options_.identifier);
    if (auto r = init_context(); !r) return std::unexpected(r.error());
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

  void post_to_ui(std::function<void()> job) override { run_on_ui(std::move(job)); }

  static void run_on_ui(std::function<void()> job) {
    auto* boxed = new std::function<void()>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  std::expected<void, std::string> create_window(const WindowSettings& w, const std::string& url) override {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) return std::unexpected("the window could not be created");
    GtkWindow* win = GTK_WINDOW(window);
    gtk_window_set_title(win, w.title.c_str());
    gtk_window_set_default_size(win, w.width, w.height);
    gtk_window_set_resizable(win, w.resizable);
    if (w.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(win, w.always_on_top);
    gtk_window_set_keep_below(win, w.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(win, w.skip_taskbar);
    gtk_window_set_deletable(win, w.closable);
    if (w.visible_on_all_workspaces) gtk_window_stick(win);
    if (w.fullscreen) gtk_window_fullscreen(win);
    gtk_window_set_accept_focus(win, w.focusable);
    gtk_window_set_focus_on_map(win, w.focus);
    if (!w.decorations) make_frameless(win, w.shadow);

    auto state = std::make_unique<WindowState>();
    state->shell = this;
    state->window = window;
    state->label = w.label;
    state->url = url;
    state->zoom_hotkeys = w.zoom_hotkeys;
    // The minimum is the web view's: a window-size hint would count GTK's frame and resize band.
    state->min_width = w.min_width;
    state->min_height = w.min_height;
    state->content = make_content_manager(*state);
    state->view = new_view(*state, false);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state->view));
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::delete_cb), this);
    WindowState& s = *state;
    windows_.emplace(window, std::move(state));

    webkit_web_view_load_uri(s.view, url.c_str());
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
    if (!s->press) return std::unexpected("no pointer press to move the window with");
    gtk_window_begin_move_drag(GTK_WINDOW(s->window), static_cast<gint>(s->press->button),
                               static_cast<gint>(s->press->x_root), static_cast<gint>(s->press->y_root),
                               s->press->time);
    return {};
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
  struct Press {
    guint button;
    gdouble x_root, y_root;
    guint32 time;
  };

  struct WindowState {
    GtkShell* shell = nullptr;
    GtkWidget* window = nullptr;
    std::string label;
    std::string url;
    bool zoom_hotkeys = false;
    int min_width = 0, min_height = 0;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    std::optional<Press> press;  // the latest primary press in the view, for system moves

    ~WindowState() {
      if (content != nullptr) g_object_unref(content);
    }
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
      if (state->label == label) return state.get();
    return nullptr;
  }

  std::expected<void, std::string> init_context() {
    const glib::Chars data_dir(g_build_filename(g_get_user_data_dir(), options_.identifier.c_str(), nullptr));
    const glib::Chars cache_dir(g_build_filename(g_get_user_cache_dir(), options_.identifier.c_str(), nullptr));
    const glib::Object<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
    context_ = webkit_web_context_new_with_website_data_manager(data.get());
    if (context_ == nullptr) return std::unexpected("the web context could not be created");

    webkit_web_context_register_uri_scheme(context_, options_.scheme.c_str(), &GtkShell::scheme_cb, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, options_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, options_.scheme.c_str());

    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::automation_started_cb), this);
    }
    return {};
  }

  // Scripts and the bridge handler of one window; every view of the window shares them. Scripts
  // go into the top document of the application's pages only.
  WebKitUserContentManager* make_content_manager(WindowState& state) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::vector<std::string> patterns;
    patterns.reserve(options_.page_origins.size());
    for (const std::string& origin : options_.page_origins) patterns.push_back(script_pattern(origin));
    std::vector<const char*> allow;
    allow.reserve(patterns.size() + 1);
    for (const std::string& p : patterns) allow.push_back(p.c_str());
    allow.push_back(nullptr);

    auto add = [&](const std::string& source, const char* world) {
      constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
      constexpr auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
      WebKitUserScript* script =
          world != nullptr
              ? webkit_user_script_new_for_world(source.c_str(), frames, when, world, allow.data(), nullptr)
              : webkit_user_script_new(source.c_str(), frames, when, allow.data(), nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    };
    add(kRelayScript, kBridgeWorld);
    std::string bridge = options_.bridge_script;
    for (auto at = bridge.find(kTransportPlaceholder); at != std::string::npos;
         at = bridge.find(kTransportPlaceholder, at))
      bridge.replace(at, kTransportPlaceholder.size(), kTransportExpression);
    add(bridge, nullptr);
    for (const std::string& source : options_.page_scripts) add(source, nullptr);

    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, kBridgeWorld);
    const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkShell::message_cb), &state);
    return content;
  }

  bool is_page_origin(std::string_view uri) const {
    const std::string origin = bridge::origin_of(uri);
    for (const std::string& allowed : options_.page_origins)
      if (origin == allowed) return true;
    return false;
  }

  static void make_frameless(GtkWindow* win, bool shadow) {
    const glib::Object<GtkCssProvider> css(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), kFrameCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(win)), GTK_STYLE_PROVIDER(css.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(win)), "tarvo-frameless");
    if (!shadow) {
      gtk_window_set_decorated(win, FALSE);
      return;
    }
    // An empty title bar of no height: GTK then draws the frame itself (client-side), which
    // brings the shadow and the resize edges, while the web view fills the whole inner size.
    // (An explicit size request of 0 would still take 1 px; an empty box takes none.)
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "tarvo-titlebar");
    gtk_window_set_titlebar(win, bar);
  }

  WebKitWebView* new_view(WindowState& state, bool automation) {
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                     state.content, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    apply_render_path(view);
    g_signal_connect(view, "close", G_CALLBACK(&GtkShell::view_close_cb), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::decide_policy_cb), this);
    // Dropped files and links are the host's: the view is no drop target, so a drop neither
    // navigates nor reaches the page.
    gtk_drag_dest_unset(GTK_WIDGET(view));
    gtk_widget_set_size_request(GTK_WIDGET(view), state.min_width, state.min_height);
    g_signal_connect(view, "button-press-event", G_CALLBACK(&GtkShell::press_cb), &state);
    g_signal_connect(view, "button-release-event", G_CALLBACK(&GtkShell::release_cb), &state);
#if TARVO_BENCH_MARKS
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::load_changed_cb), nullptr);
#endif
    if (!state.zoom_hotkeys) {
      g_signal_connect(view, "scroll-event", G_CALLBACK(&GtkShell::block_zoom_scroll_cb), nullptr);
      g_signal_connect(view, "key-press-event", G_CALLBACK(&GtkShell::block_zoom_key_cb), nullptr);
    }
    return view;
  }

  void close_window(GtkWidget* window) {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    std::unique_ptr<WindowState> state = std::move(it->second);
    windows_.erase(it);
    gtk_widget_destroy(window);
    if (windows_.empty()) quit(0);
  }

  static gboolean delete_cb(GtkWidget* window, GdkEvent*, gpointer self) {
    static_cast<GtkShell*>(self)->close_window(window);
    return TRUE;
  }

  // The page (window.close()) or a driver asked the view to close: the window goes with it.
  static void view_close_cb(WebKitWebView* view, gpointer self) {
    static_cast<GtkShell*>(self)->close_window(gtk_widget_get_toplevel(GTK_WIDGET(view)));
  }

  static gboolean press_cb(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button == GDK_BUTTON_PRIMARY)
      static_cast<WindowState*>(data)->press = Press{event->button, event->x_root, event->y_root, event->time};
    return FALSE;
  }

  // A press already released can no longer start a move: the window would follow a pointer
  // with no button held.
  static gboolean release_cb(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->button == GDK_BUTTON_PRIMARY) static_cast<WindowState*>(data)->press.reset();
    return FALSE;
  }

  // One message's reply, answered exactly once on the UI thread: with the answer's text, or with
  // null when the host drops the message (the relay passes only text on, so the page never sees
  // that). The answer is made in the message's own script context, held until then; a context of
  // the host's own died with its VM under floods of calls.
  class PendingReply {
   public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
      if (answered_) {
        release(reply_, context_);
        return;
      }
      WebKitScriptMessageReply* reply = reply_;
      JSCContext* context = context_;
      run_on_ui([reply, context] {
        JSCValue* none = jsc_value_new_null(context);
        webkit_script_message_reply_return_value(reply, none);
        g_object_unref(none);
        release(reply, context);
      });
    }

    // UI thread.
    void answer(const std::string& text) {
      if (answered_) return;
      answered_ = true;
      JSCValue* value = jsc_value_new_string(context_, text.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    }

   private:
    static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool answered_ = false;
  };

  static gboolean message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    GtkShell* shell = state->shell;
    // Made in place and shared: every copy of the answer function refers to this one reply.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    if (!shell->options_.on_message || !jsc_value_is_string(value)) return TRUE;

    const glib::Chars text(jsc_value_to_string(value));
    const std::string_view whole(text.get());
    // "<address of the sending document>\n<message>", as the relay sends it.
    const auto cut = whole.find('\n');
    if (cut == std::string_view::npos) return TRUE;
    const std::string sender(whole.substr(0, cut));
    const std::string message(whole.substr(cut + 1));

    MessageReply answer = [pending](std::string json) {
      if (g_main_context_is_owner(g_main_context_default())) return pending->answer(json);
      run_on_ui([pending, json = std::move(json)] { pending->answer(json); });
    };
    shell->options_.on_message(state->label, sender, message, std::move(answer));
    return TRUE;
  }

  // The view may only show the application's pages. A user's link elsewhere goes to the system's
  // handler instead; every other way out (script, drop, form, redirect, new window) is refused.
  static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* shell = static_cast<GtkShell*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = target != nullptr ? target : "";
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // The engine does not say which frame navigates, so the rule holds for frames too; an empty
    // frame (about:blank, about:srcdoc) may still be made, and never gets the bridge.
    if (!new_window && (shell->is_page_origin(uri) || uri == "about:blank" || uri == "about:srcdoc")) return FALSE;
    const bool users_link =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action);
    webkit_policy_decision_ignore(decision);
    if (users_link && shell->options_.on_external_link) shell->options_.on_external_link(uri);
    return TRUE;
  }

  static gboolean block_zoom_scroll_cb(GtkWidget*, GdkEventScroll* event, gpointer) {
    // Ctrl+wheel must not zoom; plain scrolling goes on to the page.
    return (event->state & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;
  }

  static gboolean block_zoom_key_cb(GtkWidget*, GdkEventKey* event, gpointer) {
    if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
    switch (event->keyval) {
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_minus:
      case GDK_KEY_0:
      case GDK_KEY_KP_Add:
      case GDK_KEY_KP_Subtract:
      case GDK_KEY_KP_0: return TRUE;
      default: return FALSE;
    }
  }

#if TARVO_BENCH_MARKS
  // Benchmark builds only: when the page has loaded, print the monotonic clock for the harness.
  static void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::fprintf(stderr, "tarvo-bench load-finished %" G_GINT64_FORMAT "\n", g_get_monotonic_time());
    std::fflush(stderr);
  }
#endif

  static void scheme_cb(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    SchemeResponse r = shell->options_.scheme_handler(webkit_uri_scheme_request_get_uri(request));
    const gsize size = r.body.size();
    GBytes* bytes = g_bytes_new_take(g_memdup2(r.body.data(), size), size);
    const glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    const glib::Object<WebKitURISchemeResponse> owned(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    WebKitURISchemeResponse* response = owned.get();
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : r.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
        webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
  }

  static void automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->options_.app_name.c_str());
    guint64 major = 0, minor = 0, micro = 0;
    std::sscanf(shell->options_.app_version.c_str(), "%lu.%lu.%lu", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::create_web_view_cb), self);
  }

  // A driven session needs a view made for automation: the window's view is swapped for one,
  // which loads the same page.
  static WebKitWebView* create_web_view_cb(WebKitAutomationSession*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->windows_.empty()) return nullptr;
    WindowState& state = *shell->windows_.begin()->second;
    if (!webkit_web_view_is_controlled_by_automation(state.view)) {
      gtk_container_remove(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
      state.view = shell->new_view(state, true);
      gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(state.view));
      gtk_widget_show(GTK_WIDGET(state.view));
      // As the first view had it: without the focus the page never sees the window as focused.
      gtk_widget_grab_focus(GTK_WIDGET(state.view));
      webkit_web_view_load_uri(state.view, state.url.c_str());
    }
    return state.view;
  }

  ShellOptions options_;
  WebKitWebContext* context_ = nullptr;
  std::map<GtkWidget*, std::unique_ptr<WindowState>> windows_;
  std::function<void()> on_ready_;
  int exit_code_ = 0;
  bool announced_ = false;
};

}  // namespace

std::unique_ptr<Shell> create_shell(ShellOptions options) { return std::make_unique<GtkShell>(std::move(options)); }

}  // namespace tarvo::platform
