// Ownership of GLib's reference-counted and allocated objects: each is released once, on every
// path out, by the owning type that holds it.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tarvo::platform::glib {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// A GObject (or subclass) reference that this code owns.
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
// Text (or any memory) from g_malloc.
using Chars = std::unique_ptr<gchar, Free>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTable = std::unique_ptr<GHashTable, HashTableUnref>;

struct ObjectListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
// A list whose elements are GObject references this code owns.
using ObjectList = std::unique_ptr<GList, ObjectListFree>;

}  // namespace tarvo::platform::glib
