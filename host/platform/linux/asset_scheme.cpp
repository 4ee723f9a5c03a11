/*
 * Turns each request for the registered scheme into one synchronous call of the shared
 * SchemeHandler, then rebuilds its status, headers and body as a WebKit response. Registration
 * passes the handler's address as callback data, which the callback casts back on each request.
 */
#include "platform/linux/asset_scheme.h"

#include "platform/linux/glib_ptr.h"

#include <libsoup/soup.h>

namespace tarvo::platform::gtk {
namespace {

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& handler = *static_cast<const SchemeHandler*>(data);
  SchemeResponse r = handler(webkit_uri_scheme_request_get_uri(request));
  const gsize size = r.body.size();
  // The body is copied because `r` dies when this function returns, while WebKit may still be
  // reading the stream. An empty body gives a null pointer with size 0, which GBytes accepts.
  const glib::Bytes bytes(g_bytes_new_take(g_memdup2(r.body.data(), size), size));
  const glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const glib::Object<WebKitURISchemeResponse> owned(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  WebKitURISchemeResponse* response = owned.get();
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    // Content-Type too goes into the header map, or fetch() would see none.
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Header names match in any case, so "content-type" also sets the response's MIME type; if the
    // header repeats, the last value wins here.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const std::string& scheme, SchemeHandler& handler) {
  // The null destroy callback leaves ownership of `handler` with the caller.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve, &handler, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tarvo::platform::gtk
