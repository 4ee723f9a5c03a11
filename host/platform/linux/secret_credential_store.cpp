// secret_service_get_session_dbus_path() is part of libsecret's unstable API.
#define SECRET_API_SUBJECT_TO_CHANGE 1

#include "platform/linux/secret_credential_store.h"

#include "build_config.h"
#include "platform/linux/glib_ptr.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace tarvo::platform {
namespace {

constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kInternalError = 1359;
constexpr std::uint32_t kGenericType = 1;
constexpr char kBlobContentType[] = "application/octet-stream";
constexpr char kStillLocked[] =
    "the keyring is locked and was not unlocked; unlock it (or answer its password prompt) and try again";
constexpr char kNotCreated[] =
    "there is no keyring yet and making one was cancelled; try again and give the new keyring a password";
constexpr char kNoService[] =
    "no keyring service is running on this desktop, so nothing was stored; install or start one that offers the "
    "Secret Service (GNOME Keyring, KWallet, or KeePassXC with its Secret Service integration turned on) and try again";

// Items are written under the app's schema name; they are found by their attributes alone, so
// that the target is the identity whichever program wrote the item.
const SecretSchema* credential_schema(SecretSchemaFlags flags = SECRET_SCHEMA_NONE) {
  static const std::string name = std::string(build::kAppIdentifier) + ".Credential";
  static const auto make = [](SecretSchemaFlags f) {
    SecretSchema s{};
    s.name = name.c_str();
    s.flags = f;
    const SecretSchemaAttribute attributes[] = {
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},   {"type", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},     {"alias", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"persist", SECRET_SCHEMA_ATTRIBUTE_INTEGER}, {"flags", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
    };
    std::ranges::copy(attributes, s.attributes);
    return s;
  };
  static const SecretSchema named = make(SECRET_SCHEMA_NONE);
  static const SecretSchema any_name = make(SECRET_SCHEMA_DONT_MATCH_NAME);
  return flags == SECRET_SCHEMA_DONT_MATCH_NAME ? &any_name : &named;
}

// ---- Ownership ----

template <class T>
using Ref = glib::Object<T>;
using Error = glib::Error;
using Table = glib::HashTable;
using ItemList = glib::ObjectList;

using Value = glib::SecretValue;

// ---- Errors ----

// Whether the bus says that nothing offers the Secret Service: no program owns its name and none
// is installed to be started for it.
bool no_service(const GError* error) {
  return error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
          error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
}

std::string message_of(GError* error) {
  if (no_service(error)) return kNoService;
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message ? error->message : "";
}

// Whether the error says the service could not be reached or used at all, rather than that it
// refused or failed one request.
bool unreachable(const GError* error) {
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_NO_MEMORY:
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_IO_ERROR:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_LIMITS_EXCEEDED:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY: return true;
      default: return false;
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_NOT_FOUND:  // no bus socket
      case G_IO_ERROR_PERMISSION_DENIED:
      case G_IO_ERROR_CLOSED:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_BROKEN_PIPE:
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE: return true;
      default: return false;
    }
  }
  return false;
}

StoreError store_error(GError* error) {
  std::uint32_t code = kInternalError;
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
    code = kStoreNotFound;
  } else if ((error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) || unreachable(error)) {
    code = kStoreNoLogonSession;
  }
  return StoreError{code, message_of(error)};
}

std::unexpected<StoreError> failed(GError* raw) {
  Error error(raw);
  return std::unexpected(store_error(error.get()));
}

// Text travels on the bus only as UTF-8 without NUL characters.
bool bus_text(std::string_view text) { return text.empty() || g_utf8_validate_len(text.data(), text.size(), nullptr); }

// ---- The service ----

// One opened connection to the service, for one store call. Ends the session it opened for
// moving secrets; the service would otherwise keep it until this process leaves the bus.
class Service {
 public:
  static std::expected<Service, StoreError> open() {
    GError* raw = nullptr;
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &raw);
    if (!service) {
      Error error(raw);
      return std::unexpected(StoreError{kStoreNoLogonSession, message_of(error.get())});
    }
    return Service(service);
  }

  Service(Service&&) = default;
  Service& operator=(Service&&) = delete;
  ~Service() {
    if (!service_) return;
    const gchar* session = secret_service_get_session_dbus_path(service_.get());
    if (!session) return;
    auto* proxy = G_DBUS_PROXY(service_.get());
    const glib::Variant reply(g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), session, "org.freedesktop.Secret.Session",
        "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr));
  }

  SecretService* get() const { return service_.get(); }

  // Unlocks a locked collection or item; the user may be asked.
  std::expected<void, StoreError> unlock(gpointer object) const {
    GList one{object, nullptr, nullptr};
    GError* raw = nullptr;
    const gint unlocked = secret_service_unlock_sync(service_.get(), &one, nullptr, nullptr, &raw);
    if (raw) {
      Error error(raw);
      return std::unexpected(StoreError{kStoreNoLogonSession, message_of(error.get())});
    }
    if (unlocked == 0) return std::unexpected(StoreError{kStoreNoLogonSession, kStillLocked});
    return {};
  }

  // Every item of a target name and type, in any collection.
  std::expected<ItemList, StoreError> find(std::string_view target_name, std::uint32_t type, int flags) const {
    const std::string target(target_name);
    std::string type_text = std::to_string(type);
    Table attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("target"), const_cast<char*>(target.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("type"), type_text.data());
    GError* raw = nullptr;
    GList* items =
        secret_service_search_sync(service_.get(), credential_schema(SECRET_SCHEMA_DONT_MATCH_NAME), attributes.get(),
                                   static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), nullptr, &raw);
    if (raw) return failed(raw);
    return ItemList(items);
  }

  // The default collection; made (through the service, which asks the user for its password)
  // when there is none yet.
  std::expected<Ref<SecretCollection>, StoreError> default_collection() const {
    GError* raw = nullptr;
    Ref<SecretCollection> collection(secret_collection_for_alias_sync(service_.get(), SECRET_COLLECTION_DEFAULT,
                                                                      SECRET_COLLECTION_NONE, nullptr, &raw));
    if (raw) return failed(raw);
    if (!collection) {
      collection.reset(secret_collection_create_sync(service_.get(), "Login", SECRET_COLLECTION_DEFAULT,
                                                     SECRET_COLLECTION_CREATE_NONE, nullptr, &raw));
      // A dismissed prompt comes back as a collection at "/", which then cannot be found.
      const bool dismissed = raw && ((raw->domain == SECRET_ERROR && raw->code == SECRET_ERROR_NO_SUCH_OBJECT) ||
                                     (raw->domain == G_DBUS_ERROR && (raw->code == G_DBUS_ERROR_UNKNOWN_METHOD ||
                                                                      raw->code == G_DBUS_ERROR_UNKNOWN_OBJECT)));
      if (dismissed) {
        const Error owned(raw);
        return std::unexpected(StoreError{kStoreNoLogonSession, kNotCreated});
      }
      if (raw) return failed(raw);
      if (!collection) return std::unexpected(StoreError{kStoreNoLogonSession, kNotCreated});
    }
    if (secret_collection_get_locked(collection.get())) {
      if (auto unlocked = unlock(collection.get()); !unlocked) return std::unexpected(unlocked.error());
    }
    return collection;
  }

 private:
  explicit Service(SecretService* service) : service_(service) {}
  Ref<SecretService> service_;
};

SecretItem* item_of(GList* node) { return static_cast<SecretItem*>(node->data); }

}  // namespace

std::expected<void, StoreError> SecretCredentialStore::write(const CredentialRecord& record) {
  for (std::string_view text : {std::string_view(record.target_name), std::string_view(record.user_name),
                                std::string_view(record.target_alias), std::string_view(record.comment)}) {
    if (!bus_text(text))
      return std::unexpected(StoreError{kInvalidParameter, "The credential's names must be UTF-8 text without NUL"});
  }
  if (record.target_name.empty()) return std::unexpected(StoreError{kInvalidParameter, "The target name is empty"});

  auto service = Service::open();
  if (!service) return std::unexpected(service.error());
  auto collection = service->default_collection();
  if (!collection) return std::unexpected(collection.error());

  const std::string type = std::to_string(record.type);
  const std::string persist = std::to_string(record.persist);
  const std::string flags = std::to_string(record.flags);
  Table attributes(g_hash_table_new(g_str_hash, g_str_equal));
  auto put = [&](const char* name, const std::string& value) {
    g_hash_table_insert(attributes.get(), const_cast<char*>(name), const_cast<char*>(value.c_str()));
  };
  put("target", record.target_name);
  put("type", type);
  put("user", record.user_name);
  put("alias", record.target_alias);
  put("persist", persist);
  put("flags", flags);

  static const char kEmpty[] = "";
  const auto* bytes = record.blob.empty() ? kEmpty : reinterpret_cast<const gchar*>(record.blob.data());
  Value secret(secret_value_new(bytes, static_cast<gssize>(record.blob.size()), kBlobContentType));

  GError* raw = nullptr;
  Ref<SecretItem> item(secret_item_create_sync(collection->get(), credential_schema(), attributes.get(),
                                               record.comment.c_str(), secret.get(), SECRET_ITEM_CREATE_REPLACE,
                                               nullptr, &raw));
  if (raw) return failed(raw);

  // One item per target: any other one, in this collection or another, goes.
  auto items = service->find(record.target_name, record.type, SECRET_SEARCH_UNLOCK);
  if (!items) return std::unexpected(items.error());
  const gchar* written = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get()));
  for (GList* node = items->get(); node; node = node->next) {
    if (g_strcmp0(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item_of(node))), written) == 0) continue;
    if (!secret_item_delete_sync(item_of(node), nullptr, &raw)) return failed(raw);
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, StoreError> SecretCredentialStore::read(std::string_view target_name) {
  if (!bus_text(target_name)) return std::unexpected(StoreError{kStoreNotFound, {}});

  auto service = Service::open();
  if (!service) return std::unexpected(service.error());
  auto items = service->find(target_name, kGenericType, SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  if (!items) return std::unexpected(items.error());
  if (!items->get()) return std::unexpected(StoreError{kStoreNotFound, {}});

  // Only one item is ever written per target; should another program have added more, the
  // newest one counts.
  SecretItem* item = item_of(items->get());
  for (GList* node = items->get()->next; node; node = node->next) {
    if (secret_item_get_modified(item_of(node)) > secret_item_get_modified(item)) item = item_of(node);
  }
  if (secret_item_get_locked(item)) return std::unexpected(StoreError{kStoreNoLogonSession, kStillLocked});

  Value secret(secret_item_get_secret(item));
  if (!secret) {
    GError* raw = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &raw)) return failed(raw);
    secret.reset(secret_item_get_secret(item));
    if (!secret) return std::unexpected(StoreError{kInternalError, "The Secret Service returned no secret"});
  }
  gsize size = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(secret.get(), &size));
  return std::vector<std::uint8_t>(bytes, bytes + size);
}

std::expected<void, StoreError> SecretCredentialStore::remove(std::string_view target_name) {
  if (!bus_text(target_name)) return std::unexpected(StoreError{kStoreNotFound, {}});

  auto service = Service::open();
  if (!service) return std::unexpected(service.error());
  auto items = service->find(target_name, kGenericType, SECRET_SEARCH_UNLOCK);
  if (!items) return std::unexpected(items.error());
  if (!items->get()) return std::unexpected(StoreError{kStoreNotFound, {}});
  for (GList* node = items->get(); node; node = node->next) {
    GError* raw = nullptr;
    if (!secret_item_delete_sync(item_of(node), nullptr, &raw)) return failed(raw);
  }
  return {};
}

}  // namespace tarvo::platform
