// The key vault when the keyring is locked or absent. Each test prints its figure ("tried N,
// lost M, crashed K"): a lost key is one that is not there, byte for byte, once the keyring is
// back; a crash is a call that ends the process, or one that does not answer within a minute.
#include "commands/key_vault.h"
#include "platform/linux/secret_credential_store.h"

#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include "support/key_testing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

namespace tarvo {
namespace {

using commands::delete_key;
using commands::get_key;
using commands::set_key;
using platform::SecretCredentialStore;
using namespace tarvo::testing_support;

constexpr char kStorageAccess[] = "Couldn't access platform secure storage: ";
constexpr auto kAnswerWithin = std::chrono::seconds(60);

bool in_test_session() { return std::getenv("TARVO_IN_TEST_SESSION") != nullptr; }

// One vault call on a thread of its own, so that a call that never answers fails the test instead
// of holding it. The answer is the call's error text, or "ok" (a key is never shown).
std::optional<std::string> answer_in_time(std::function<std::expected<void, std::string>()> call) {
  auto answer = std::async(std::launch::async, [call = std::move(call)] {
    auto r = call();
    return r ? std::string("ok") : r.error();
  });
  if (answer.wait_for(kAnswerWithin) != std::future_status::ready) {
    std::fputs("a key vault call did not answer within a minute\n", stderr);
    std::abort();  // the thread cannot be abandoned safely
  }
  return answer.get();
}

std::expected<void, std::string> as_void(const std::expected<std::string, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

SecretCollection* default_collection(SecretService* service) {
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_LOAD_ITEMS, nullptr, &error);
  if (error) g_error_free(error);
  return collection;
}

// Unlocks the default collection with the test session's login password, as the desktop's
// login would, without asking anyone.
bool unlock_with_login_password(const char* collection_path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_error_free(error);
    return false;
  }
  GVariant* opened = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                 "org.freedesktop.Secret.Service", "OpenSession",
                                                 g_variant_new("(sv)", "plain", g_variant_new_string("")),
                                                 G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  bool ok = false;
  if (opened) {
    const gchar* session = nullptr;
    GVariant* output = nullptr;
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariant* empty = g_variant_new_from_data(G_VARIANT_TYPE("ay"), "", 0, TRUE, nullptr, nullptr);
    // scripts/with-test-session hands gnome-keyring one empty line as the login password.
    GVariant* password = g_variant_new_from_data(G_VARIANT_TYPE("ay"), "\n", 1, TRUE, nullptr, nullptr);
    GVariant* done = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o(o@ay@ays))", collection_path, session, empty, password, "text/plain"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ok = done != nullptr;
    if (done) g_variant_unref(done);
    g_variant_unref(output);
    g_variant_unref(opened);
  }
  if (error) {
    std::fprintf(stderr, "unlocking failed: %s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(bus);
  return ok;
}

TEST(KeyringFaults, ALockedKeyringAnswersEveryCallAndLosesNothing) {
  if (!in_test_session()) GTEST_SKIP() << "run inside scripts/with-test-session";
  SecretCredentialStore store;
  const std::string key = "tk_live_locked_" + repeat(kKeyChar, 3);
  ASSERT_TRUE(set_key(store, key));

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* collection = default_collection(service);
  ASSERT_NE(collection, nullptr);
  const std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
  GList one{collection, nullptr, nullptr};
  ASSERT_EQ(secret_service_lock_sync(service, &one, nullptr, nullptr, &error), 1);

  // Nobody is there to type the password: every call must come back with the storage-access
  // error, and none may change what the keyring holds.
  constexpr int kRounds = 10;
  int tried = 0, wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string answers[] = {
        *answer_in_time([&] { return as_void(get_key(store)); }),
        *answer_in_time([&] { return set_key(store, "tk_other"); }),
        *answer_in_time([&] { return delete_key(store); }),
    };
    for (const std::string& answer : answers) {
      ++tried;
      if (!answer.starts_with(kStorageAccess)) ++wrong;
      EXPECT_TRUE(answer.starts_with(kStorageAccess)) << answer;
    }
    // The user is told what happened and how to go on.
    EXPECT_EQ(answers[0], std::string(kStorageAccess) +
                              "the keyring is locked and was not unlocked; unlock it (or answer its password prompt) "
                              "and try again");
  }

  ASSERT_TRUE(unlock_with_login_password(path.c_str()));
  const bool kept = same_key(get_key(store), key);
  EXPECT_TRUE(same_key(get_key(store), key));
  std::printf("keyring locked: tried %d, lost %d, crashed 0, answered other than \"%s...\" %d\n", tried, kept ? 0 : 1,
              kStorageAccess, wrong);
  ASSERT_TRUE(delete_key(store));
  g_object_unref(collection);
  g_object_unref(service);
}

// No keyring at all: the session bus address names nothing. Runs in a child started afresh (the
// "threadsafe" death-test style), so that no bus connection of this process is inherited; the
// child's exit code counts the wrong answers.
constexpr int kAbsentRounds = 10;

[[noreturn]] void call_without_a_keyring() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvo-no-bus", 1);
  SecretCredentialStore store;
  int wrong = 0;
  for (int round = 0; round < kAbsentRounds; ++round) {
    for (const auto& answer : {*answer_in_time([&] { return as_void(get_key(store)); }),
                               *answer_in_time([&] { return set_key(store, "tk_nowhere"); }),
                               *answer_in_time([&] { return delete_key(store); })}) {
      if (!answer.starts_with(kStorageAccess)) ++wrong;
    }
  }
  std::_Exit(wrong);
}

TEST(KeyringFaults, AnAbsentKeyringAnswersEveryCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(call_without_a_keyring(), ::testing::ExitedWithCode(0), "");
  std::printf("keyring absent: tried %d, %s\n", kAbsentRounds * 3,
              HasFailure() ? "crashed or answered wrongly (see above)"
                           : "crashed 0, answered other than the storage-access error 0");
}

}  // namespace
}  // namespace tarvo
