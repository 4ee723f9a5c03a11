// The application's window on GTK: made to its options (title, size, placement, states), its
// frame (frameless, with the system's shadow and resize edges), and system moves started from the
// page's drag region. The icon and the program's identity are window_icon.h's.
#pragma once

#include "platform/linux/glib_ptr.h"
#include "platform/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <optional>
#include <string>

namespace tarvo::platform::gtk {

// A top-level window made to `options`, not yet shown; GTK owns it until it is destroyed.
GtkWidget* new_window(const WindowOptions& options);

// System moves of a window from a press in its view.
class WindowDrag {
 public:
  // Follows the primary presses of `view` (each view of the window, as it is made).
  void follow(WebKitWebView* view);

  // Starts a system move from the latest primary press still held in `view`, and ends that press
  // for the page: the window manager takes the pointer, so the view would never see its release.
  std::expected<void, std::string> start_move(GtkWindow* window, WebKitWebView* view);

 private:
  struct Press {
    guint button;
    gdouble x, y, x_root, y_root;
    guint32 time;
    guint state;
    glib::Object<GdkWindow> window;  // the view's, which the press came to
    GdkDevice* device;               // the display's, alive as long as the display
  };

  static gboolean pressed(WebKitWebView*, GdkEventButton* event, WindowDrag* drag);
  static gboolean released(WebKitWebView*, GdkEventButton* event, WindowDrag* drag);
  void end_press(WebKitWebView* view);

  std::optional<Press> press_;
};

}  // namespace tarvo::platform::gtk
