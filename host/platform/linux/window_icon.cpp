#include "platform/linux/window_icon.h"

#include "platform/linux/glib_ptr.h"

#include <gtk/gtk.h>

namespace tarvo::platform {

void apply_program_identity(const std::string& identifier) {
  // GDK reads these when it creates a window. GTK's initialisation sets the class to the
  // capitalised program name, which matches no desktop entry, so it is set only afterwards.
  g_set_prgname(identifier.c_str());
  gdk_set_program_class(identifier.c_str());

  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme != nullptr && gtk_icon_theme_has_icon(theme, identifier.c_str())) {
    // The theme's icon follows the desktop's scale and the user's theme; GTK prefers a default
    // icon list over the name, so none is set in this case.
    gtk_window_set_default_icon_name(identifier.c_str());
    return;
  }
  GList* icons = nullptr;
  for (std::size_t i = 0; i < kWindowIconPngCount; ++i) {
    const glib::Object<GInputStream> stream(g_memory_input_stream_new_from_data(
        kWindowIconPngs[i].data, static_cast<gssize>(kWindowIconPngs[i].size), nullptr));
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr);
    if (pixbuf != nullptr) icons = g_list_append(icons, pixbuf);
  }
  const glib::ObjectList owned(icons);
  // An image that cannot be decoded only costs the window its icon; it is no reason not to start.
  if (icons != nullptr) gtk_window_set_default_icon_list(icons);
}

}  // namespace tarvo::platform
