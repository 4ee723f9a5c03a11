// Baseline for the whole-app benchmark: the least a GTK 3 + WebKitGTK program needs to show the
// built page. One undecorated 1200x800 window, one web view on the default web context, and a
// scheme handler that reads the page's files from disk as they are asked for. It prints the same
// load-finished mark as a benchmark build of the app, so the harness measures both alike.
//
// Usage: bare_window UI_DIST_DIR   (the folder holding index.html and assets/)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kScheme[] = "bare";
constexpr char kEntryUrl[] = "bare://app/index.html";

std::string g_root;  // the page folder, without a trailing slash

const char* content_type_for(const std::string& path) {
  struct Entry {
    const char* suffix;
    const char* type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
  };
  for (const Entry& e : kTypes)
    if (g_str_has_suffix(path.c_str(), e.suffix)) return e.type;
  return "application/octet-stream";
}

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// bare://app/<path>: the file at <path> below the page folder; no query, no fragment, no "..".
void scheme_cb(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find("..") != std::string::npos) {
    finish_with_error(request, "refused path " + path);
    return;
  }
  const std::string file = g_root + path;
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file.c_str(), &data, &size, nullptr)) {
    finish_with_error(request, "no such file " + file);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type_for(path));
  g_object_unref(stream);
}

void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::fprintf(stderr, "tarvo-bench load-finished %" G_GINT64_FORMAT "\n", g_get_monotonic_time());
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s UI_DIST_DIR\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
  const std::string entry = g_root + "/index.html";
  if (!g_file_test(entry.c_str(), G_FILE_TEST_IS_REGULAR)) {
    std::fprintf(stderr, "%s is not a built page folder: %s is missing\n", argv[1], entry.c_str());
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, scheme_cb, nullptr, nullptr);
  // Like an https origin, so the page's module script and crossorigin links load as they do in
  // the app.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kEntryUrl);
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
