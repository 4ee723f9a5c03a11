#include "platform/linux/web_view.h"

#include "build_config.h"
#include "platform/linux/render_path.h"
#include "platform/process.h"

#include <gtk/gtk.h>

#include <malloc.h>

#include <cstdio>

namespace tarvo::platform::gtk {
namespace {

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

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       const NavigationRule* rule) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = target != nullptr ? target : "";
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // The engine does not say which frame navigates, so the rule holds for frames too; an empty
  // frame (about:blank, about:srcdoc) may still be made, and never gets the bridge.
  if (!new_window && (rule->is_page_uri(uri) || uri == "about:blank" || uri == "about:srcdoc")) return FALSE;
  const bool users_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                          webkit_navigation_action_is_user_gesture(action);
  webkit_policy_decision_ignore(decision);
  if (users_link && rule->on_external_link) rule->on_external_link(uri);
  return TRUE;
}

// The engine's menu without what can do nothing here: the view downloads nothing, and a picture,
// a sound, a video or a frame of the page (a blob: or data: address) opens in no other window.
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr;) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    item = item->next;
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW: webkit_context_menu_remove(menu, entry); break;
      default: break;
    }
  }
  // A menu left with only separators is not shown.
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    if (!webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(item->data))) return FALSE;
  }
  return TRUE;
}

gboolean block_zoom_scroll(WebKitWebView*, GdkEventScroll* event, gpointer) {
  // Ctrl+wheel must not zoom; plain scrolling goes on to the page.
  return (event->state & GDK_CONTROL_MASK) != 0 ? TRUE : FALSE;
}

gboolean block_zoom_key(WebKitWebView*, GdkEventKey* event, gpointer) {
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
void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::fprintf(stderr, "tarvo-bench load-finished %" G_GINT64_FORMAT "\n", g_get_monotonic_time());
  std::fflush(stderr);
}
#endif

// A driven session needs a view made for automation.
WebKitWebView* create_driven_view(WebKitAutomationSession*, Automation* automation) {
  return automation->driven_view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, Automation* automation) {
  const glib::ApplicationInfo info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), automation->app_name.c_str());
  guint64 major = 0, minor = 0, micro = 0;
  std::sscanf(automation->app_version.c_str(), "%lu.%lu.%lu", &major, &minor, &micro);
  webkit_application_info_set_version(info.get(), major, minor, micro);
  webkit_automation_session_set_application_info(session, info.get());
  glib::connect(session, "create-web-view", &create_driven_view, automation);
}

}  // namespace

void prepare_engine() {
  // The page's script runs in the interpreter and the baseline compiler only: the optimising
  // tiers cost its process about 3 MiB and gain little on a page this size (a catalogue of
  // 10 000 APIs filters as fast per keystroke; parsing 100 000 takes a quarter longer).
  set_engine_variable("JSC_useDFGJIT", "0");
  keep_heaps_lean();
  prepare_engine_for_render_path();
}

glib::Object<WebKitWebContext> new_web_context(const std::string& identifier) {
  const glib::Chars data_dir(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
  const glib::Chars cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
  const glib::Object<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  return glib::Object<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
}

WebKitWebView* new_web_view(const ViewOptions& options) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", options.context,
                                            "user-content-manager", options.content, "is-controlled-by-automation",
                                            options.automation ? TRUE : FALSE, nullptr));
  apply_render_path(view);
  // The theme's background from the first frame: without it the view shows white until the
  // page's stylesheet has been applied.
  constexpr GdkRGBA kPageBackground{0x17 / 255.0, 0x13 / 255.0, 0x0e / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &kPageBackground);
  glib::connect(view, "decide-policy", &decide_policy, options.rule);
  glib::connect(view, "context-menu", &trim_context_menu);
  // Dropped files and links are the host's: the view is no drop target, so a drop neither
  // navigates nor reaches the page.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  gtk_widget_set_size_request(GTK_WIDGET(view), options.min_width, options.min_height);
#if TARVO_BENCH_MARKS
  glib::connect(view, "load-changed", &load_changed);
#endif
  if (!options.zoom_hotkeys) {
    glib::connect(view, "scroll-event", &block_zoom_scroll);
    glib::connect(view, "key-press-event", &block_zoom_key);
  }
  return view;
}

void allow_automation(WebKitWebContext* context, Automation& automation) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  glib::connect(context, "automation-started", &automation_started, &automation);
}

}  // namespace tarvo::platform::gtk
