#include "platform/linux/gtk_window.h"

namespace tarvo::platform::gtk {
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

void make_frameless(GtkWindow* win, bool shadow) {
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

}  // namespace

GtkWidget* new_window(const WindowOptions& w) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return nullptr;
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
  // The minimum is the web view's (web_view.h): a window-size hint would count GTK's frame and
  // resize band.
  return window;
}

void WindowDrag::follow(WebKitWebView* view) {
  glib::connect(view, "button-press-event", &WindowDrag::pressed, this);
  glib::connect(view, "button-release-event", &WindowDrag::released, this);
}

std::expected<void, std::string> WindowDrag::start_move(GtkWindow* window, WebKitWebView* view) {
  if (!press_) return std::unexpected("no pointer press to move the window with");
  gtk_window_begin_move_drag(window, static_cast<gint>(press_->button), static_cast<gint>(press_->x_root),
                             static_cast<gint>(press_->y_root), press_->time);
  end_press(view);
  return {};
}

gboolean WindowDrag::pressed(WebKitWebView*, GdkEventButton* event, WindowDrag* drag) {
  if (event->button == GDK_BUTTON_PRIMARY)
    drag->press_ = Press{.button = event->button,
                         .x = event->x,
                         .y = event->y,
                         .x_root = event->x_root,
                         .y_root = event->y_root,
                         .time = event->time,
                         .state = event->state,
                         .window = glib::ref(event->window),
                         .device = gdk_event_get_device(reinterpret_cast<GdkEvent*>(event))};
  return FALSE;
}

// A press already released can no longer start a move: the window would follow a pointer with no
// button held.
gboolean WindowDrag::released(WebKitWebView*, GdkEventButton* event, WindowDrag* drag) {
  if (event->button == GDK_BUTTON_PRIMARY) drag->press_.reset();
  return FALSE;
}

// The window manager has taken the pointer for the move, so the view never sees this press
// released: the page would take it as still held (no pointerup for it, and no pointerdown for the
// next one). The view gets the release now, where the press was.
void WindowDrag::end_press(WebKitWebView* view) {
  const glib::Event event(gdk_event_new(GDK_BUTTON_RELEASE));
  GdkEventButton& release = event->button;
  release.window = glib::ref(press_->window.get()).release();  // the event's own reference
  release.send_event = TRUE;
  release.time = press_->time;
  release.x = press_->x;
  release.y = press_->y;
  release.x_root = press_->x_root;
  release.y_root = press_->y_root;
  release.state = press_->state | GDK_BUTTON1_MASK;
  release.button = press_->button;
  gdk_event_set_device(event.get(), press_->device);
  gtk_widget_event(GTK_WIDGET(view), event.get());  // `released` forgets the press
  press_.reset();
}

}  // namespace tarvo::platform::gtk
