// Ownership of GLib's reference-counted and allocated objects, and GLib's signals, in one place:
// each object is released once, on every path out, by the owning type that holds it, and each
// signal handler is connected with its type checked.
#pragma once

#include <glib-object.h>
#include <gtk/gtk.h>
#include <libsecret/secret.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>

namespace tarvo::platform::glib {

// Releases with the function made for the type (gdk_event_free, webkit_user_script_unref, …).
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* owned) const {
    Release(owned);
  }
};
// An object of type T that this code owns, released with `Release`.
template <class T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// A GObject (or subclass) reference that this code owns.
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;

// A reference of its own to an object that someone else holds too.
template <class T>
Object<T> ref(T* object) {
  return Object<T>(static_cast<T*>(g_object_ref(object)));
}

using Error = Owned<GError, g_error_free>;
// Text (or any memory) from g_malloc.
using Chars = Owned<gchar, g_free>;
using HashTable = Owned<GHashTable, g_hash_table_unref>;
using Bytes = Owned<GBytes, g_bytes_unref>;
using Variant = Owned<GVariant, g_variant_unref>;
using Event = Owned<GdkEvent, gdk_event_free>;

struct ObjectListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
// A list whose elements are GObject references this code owns.
using ObjectList = std::unique_ptr<GList, ObjectListFree>;

// The engine's boxed types.
using UserScript = Owned<WebKitUserScript, webkit_user_script_unref>;
using ScriptMessageReply = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using ApplicationInfo = Owned<WebKitApplicationInfo, webkit_application_info_unref>;
// The Secret Service's secret values.
using SecretValue = Owned<::SecretValue, secret_value_unref>;

// Connects `handler` to `signal` of `instance`, its data `data`. The handler's type is checked
// here, where GLib would take any function: it takes the instance first and the data last. This
// is the one place where a handler becomes GLib's untyped callback.
template <class Instance, class Data, class Result, class... Params>
gulong connect(Instance* instance, const char* signal, Result (*handler)(Params...), Data* data) {
  using Types = std::tuple<Params...>;
  static_assert(sizeof...(Params) >= 2, "a signal handler takes the instance first and its data last");
  static_assert(std::is_convertible_v<Instance*, std::tuple_element_t<0, Types>>,
                "the handler's first parameter must take the instance");
  static_assert(std::is_convertible_v<Data*, std::tuple_element_t<sizeof...(Params) - 1, Types>>,
                "the handler's last parameter must take the data");
  // GLib calls the handler back with the signal's own types, and hands the data back unchanged.
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler),
                               const_cast<void*>(static_cast<const void*>(data)), nullptr,
                               static_cast<GConnectFlags>(0));
}

// A handler that needs no data.
template <class Instance, class Result, class... Params>
gulong connect(Instance* instance, const char* signal, Result (*handler)(Params...)) {
  return connect(instance, signal, handler, static_cast<void*>(nullptr));
}

}  // namespace tarvo::platform::glib
