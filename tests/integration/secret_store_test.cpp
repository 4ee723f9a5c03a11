// The key vault on a real Secret Service: scripts/with-test-session starts gnome-keyring with an
// unlocked default collection in a throw-away HOME on a private session bus.
#include "build_config.h"
#include "commands/key_vault.h"
#include "platform/linux/secret_credential_store.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include "support/key_testing.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarvo {
namespace {

using commands::delete_key;
using commands::get_key;
using commands::set_key;
using platform::SecretCredentialStore;

using namespace tarvo::testing_support;
const std::string kSchemaName = std::string(build::kAppIdentifier) + ".Credential";

// ---- The keyring as another program sees it, through libsecret directly ----

struct SeenItem {
  std::string path;
  std::string label;
  std::map<std::string, std::string> attributes;
  std::vector<std::uint8_t> secret;
};

GHashTable* target_attributes(const char* schema_name) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("target"), const_cast<char*>(kTarget));
  if (schema_name) {
    g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"), const_cast<char*>(schema_name));
    g_hash_table_insert(attributes, const_cast<char*>("type"), const_cast<char*>("1"));
  }
  return attributes;
}

// Every item with the vault's target name, whatever its schema.
std::vector<SeenItem> items_for_target() {
  GHashTable* attributes = target_attributes(nullptr);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(
      nullptr, nullptr, attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attributes);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  std::vector<SeenItem> seen;
  for (GList* node = items; node; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    SeenItem s;
    s.path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    gchar* label = secret_item_get_label(item);
    s.label = label ? label : "";
    g_free(label);
    GHashTable* attrs = secret_item_get_attributes(item);
    GHashTableIter it;
    gpointer name, value;
    g_hash_table_iter_init(&it, attrs);
    while (g_hash_table_iter_next(&it, &name, &value))
      s.attributes[static_cast<const char*>(name)] = static_cast<const char*>(value);
    g_hash_table_unref(attrs);
    if (SecretValue* secret = secret_item_get_secret(item)) {
      gsize size = 0;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(secret, &size));
      s.secret.assign(bytes, bytes + size);
      secret_value_unref(secret);
    }
    seen.push_back(std::move(s));
  }
  g_list_free_full(items, g_object_unref);
  return seen;
}

// Stores an item with the vault's target name, under the vault's schema name or (`schema_name`
// null) under none, as another program could.
void plant_item(const std::vector<std::uint8_t>& blob, const char* collection, const char* schema_name) {
  GHashTable* attributes = target_attributes(schema_name);
  if (!schema_name) g_hash_table_insert(attributes, const_cast<char*>("type"), const_cast<char*>("1"));
  static const char kEmpty[] = "";
  SecretValue* value = secret_value_new(blob.empty() ? kEmpty : reinterpret_cast<const gchar*>(blob.data()),
                                        static_cast<gssize>(blob.size()), "application/octet-stream");
  GError* error = nullptr;
  secret_service_store_sync(nullptr, nullptr, attributes, collection, "planted by another program", value, nullptr,
                            &error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  ASSERT_EQ(error, nullptr) << error->message;
}

std::string default_collection_path() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  EXPECT_NE(service, nullptr);
  if (!service) {
    g_error_free(error);
    return {};
  }
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  std::string path = collection ? g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)) : "";
  if (collection) g_object_unref(collection);
  if (error) g_error_free(error);
  g_object_unref(service);
  return path;
}

bool in_test_session() { return std::getenv("TARVO_IN_TEST_SESSION") != nullptr; }

class SecretStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never touch the keyring of the desktop the tests happen to run on.
    if (!in_test_session()) GTEST_SKIP() << "run inside scripts/with-test-session";
    GHashTable* attributes = target_attributes(nullptr);
    GError* error = nullptr;
    secret_service_clear_sync(nullptr, nullptr, attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    ASSERT_EQ(error, nullptr) << error->message;
  }

  SecretCredentialStore store;
};

TEST_F(SecretStore, KeysRoundTripAsOneRawUtf16Item) {
  for (const RoundTripKey& c : round_trip_keys()) {
    SCOPED_TRACE(c.name);
    auto set = set_key(store, c.key);
    ASSERT_TRUE(set) << set.error();
    auto items = items_for_target();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].secret.size(), c.blob_size);
    EXPECT_TRUE(same_key(get_key(store), c.key));
  }
}

TEST_F(SecretStore, WritesTheRecordIntoTheDefaultCollection) {
  ASSERT_TRUE(set_key(store, "\xC3\xA9" + std::string(kKeyChar)));
  auto items = items_for_target();
  ASSERT_EQ(items.size(), 1u);
  const SeenItem& item = items[0];
  const std::map<std::string, std::string> attributes = {
      {"xdg:schema", kSchemaName},
      {"target", kTarget},
      {"type", "1"},
      {"user", "tarvo-key"},
      {"alias", ""},
      {"persist", "3"},
      {"flags", "0"},
  };
  EXPECT_EQ(item.attributes, attributes);
  EXPECT_EQ(item.label, commands::key_entry("tarvolink-desktop", "tarvo-key")->comment);
  EXPECT_EQ(item.secret, (std::vector<std::uint8_t>{0xE9, 0x00, 0x3D, 0xD8, 0x11, 0xDD}));
  const std::string collection = default_collection_path();
  ASSERT_FALSE(collection.empty());
  EXPECT_TRUE(item.path.starts_with(collection + "/")) << item.path << " is not in " << collection;
}

TEST_F(SecretStore, WritingReplacesEveryEarlierItemOfTheTarget) {
  plant_item({0x41, 0x00}, SECRET_COLLECTION_SESSION, kSchemaName.c_str());  // another program's copy elsewhere
  ASSERT_TRUE(set_key(store, "first key"));
  EXPECT_EQ(items_for_target().size(), 1u);
  ASSERT_TRUE(set_key(store, "second"));
  EXPECT_EQ(items_for_target().size(), 1u);
  EXPECT_TRUE(same_key(get_key(store), "second"));
}

TEST_F(SecretStore, TheTargetIsTheIdentityWhateverSchemaNameTheItemCarries) {
  // "A" in UTF-16, written by a program that names no schema (or another one).
  plant_item({0x41, 0x00}, SECRET_COLLECTION_DEFAULT, nullptr);
  ASSERT_EQ(items_for_target().size(), 1u);
  EXPECT_TRUE(same_key(get_key(store), "A"));
  ASSERT_TRUE(set_key(store, "mine"));
  EXPECT_EQ(items_for_target().size(), 1u);
  EXPECT_TRUE(same_key(get_key(store), "mine"));
  plant_item({0x42, 0x00}, SECRET_COLLECTION_SESSION, "org.example.Other");
  ASSERT_TRUE(delete_key(store));
  EXPECT_TRUE(items_for_target().empty());
}

TEST_F(SecretStore, AKeyringWhoseCreationIsCancelledIsSaidSo) {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  SecretCollection* login =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
  ASSERT_NE(login, nullptr);
  // No default keyring: saving asks to make one, and nobody answers that prompt here.
  ASSERT_TRUE(secret_service_set_alias_sync(service, SECRET_COLLECTION_DEFAULT, nullptr, nullptr, nullptr));
  auto set = set_key(store, "new");
  EXPECT_TRUE(secret_service_set_alias_sync(service, SECRET_COLLECTION_DEFAULT, login, nullptr, nullptr));
  g_object_unref(login);
  g_object_unref(service);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(),
            "Couldn't access platform secure storage: there is no keyring yet and making one was "
            "cancelled; try again and give the new keyring a password");
  EXPECT_TRUE(items_for_target().empty());
}

TEST_F(SecretStore, DeleteRemovesTheKeyAndIsFineWhenNoneIsStored) {
  ASSERT_TRUE(set_key(store, "to be deleted"));
  auto deleted = delete_key(store);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_TRUE(items_for_target().empty());
  EXPECT_TRUE(same_key(get_key(store), ""));
  deleted = delete_key(store);
  EXPECT_TRUE(deleted) << deleted.error();
}

TEST_F(SecretStore, AKeyOverTheLimitIsRefusedAndThePreviousOneStays) {
  ASSERT_TRUE(set_key(store, "previous key"));
  for (const std::string& key : {std::string(1281, 'k'), repeat(kKeyChar, 641)}) {
    SCOPED_TRACE(testing::Message() << key.size() << " bytes");
    auto set = set_key(store, key);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), kTooLong);
    EXPECT_EQ(items_for_target().size(), 1u);
    EXPECT_TRUE(same_key(get_key(store), "previous key"));
  }
}

TEST_F(SecretStore, ABlobThatIsNotUtf16FailsToRead) {
  const std::vector<std::uint8_t> blobs[] = {
      {0x41, 0x00, 0x42},        // odd size
      {0x41, 0x00, 0x3D, 0xD8},  // unpaired high surrogate
  };
  for (const auto& blob : blobs) {
    SCOPED_TRACE(testing::Message() << blob.size() << " bytes");
    ASSERT_TRUE(delete_key(store));
    plant_item(blob, SECRET_COLLECTION_DEFAULT, kSchemaName.c_str());
    ASSERT_EQ(items_for_target().size(), 1u);
    ASSERT_EQ(items_for_target()[0].secret, blob);  // the raw bytes arrived as they were
    auto got = get_key(store);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), kBadEncoding);
  }
  EXPECT_TRUE(delete_key(store));
  EXPECT_TRUE(items_for_target().empty());
}

TEST_F(SecretStore, AnswersFromInsideTheRunningMainLoop) {
  struct Run {
    SecretCredentialStore* store;
    GMainLoop* loop;
    std::expected<void, std::string> set, deleted;
    std::expected<std::string, std::string> got, got_after_delete;
  };
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Run run{&store, loop, {}, {}, {}, {}};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto& r = *static_cast<Run*>(data);
        r.set = set_key(*r.store, "key from the loop");
        r.got = get_key(*r.store);
        r.deleted = delete_key(*r.store);
        r.got_after_delete = get_key(*r.store);
        g_main_loop_quit(r.loop);
        return G_SOURCE_REMOVE;
      },
      &run);

  // A store call that waits on the loop it runs in would never return: end the test instead.
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
      std::fputs("the credential store blocked inside the running main loop\n", stderr);
      std::abort();
    }
  });
  g_main_loop_run(loop);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
  g_main_loop_unref(loop);

  EXPECT_TRUE(run.set) << run.set.error();
  EXPECT_TRUE(same_key(run.got, "key from the loop"));
  EXPECT_TRUE(run.deleted) << run.deleted.error();
  EXPECT_TRUE(same_key(run.got_after_delete, ""));
}

// ---- No Secret Service: these run get_key in a child process of their own, whose session bus
// is chosen before anything in it has connected to a bus. ----

// Runs get_key on the bus at `address`, prints its answer (never a key) and ends the process,
// ending the bus `bus_pid` (when there is one) and removing `scratch`.
[[noreturn]] void print_get_key_on(const std::string& address, pid_t bus_pid, const std::filesystem::path& scratch) {
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  SecretCredentialStore store;
  auto got = get_key(store);
  std::fprintf(stderr, "%s\n", got ? "answered with a key" : got.error().c_str());
  std::fflush(stderr);
  if (bus_pid > 0) {
    // The shared connection would end the process when its bus goes away.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
    kill(bus_pid, SIGTERM);
    waitpid(bus_pid, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  std::_Exit(got ? 1 : 0);
}

std::filesystem::path scratch_folder() {
  const char* root = std::getenv("TARVO_SESSION_ROOT");
  std::string pattern = (std::filesystem::path(root ? root : "/tmp") / "no-secrets.XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

// A session bus that answers but has nobody serving secrets and nothing to start on demand.
[[noreturn]] void get_key_on_a_bus_without_secrets() {
  const std::filesystem::path folder = scratch_folder();
  const std::filesystem::path config = folder / "bus.conf", socket = folder / "bus";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << socket.string()
                        << "</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  const std::string config_arg = "--config-file=" + config.string();
  char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                  const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) {
    std::fputs("dbus-daemon did not start\n", stderr);
    std::_Exit(2);
  }
  struct stat st {};
  for (int i = 0; i < 200 && stat(socket.c_str(), &st) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  print_get_key_on("unix:path=" + socket.string(), pid, folder);
}

TEST(SecretStoreUnreachable, NoBusAnswersNoStorageAccess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto no_bus_here = [] {
    const std::filesystem::path folder = scratch_folder();
    print_get_key_on("unix:path=" + (folder / "no-bus-here").string(), 0, folder);
  };
  EXPECT_EXIT(no_bus_here(), ::testing::ExitedWithCode(0), "Couldn't access platform secure storage: [^\n]+");
}

TEST(SecretStoreUnreachable, NoSecretServiceOnTheBusAnswersNoStorageAccess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(get_key_on_a_bus_without_secrets(), ::testing::ExitedWithCode(0),
              "Couldn't access platform secure storage: no keyring service is running on this desktop, so nothing "
              "was stored; install or start one that offers the Secret Service \\(GNOME Keyring, KWallet, or "
              "KeePassXC with its Secret Service integration turned on\\) and try again\n");
}

}  // namespace
}  // namespace tarvo
