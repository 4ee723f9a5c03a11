#include "commands/key_vault.h"

#include "build_config.h"
#include "platform/memory/memory_credential_store.h"

#include <gtest/gtest.h>

#include "support/key_testing.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::commands {
namespace {

using platform::CredentialRecord;
using platform::MemoryCredentialStore;
using platform::StoreError;

using namespace tarvo::testing_support;

class KeyVault : public ::testing::Test {
 protected:
  const CredentialRecord* stored() const { return store.find(kTarget); }
  std::size_t writes() const {
    return std::ranges::count(store.calls(), MemoryCredentialStore::Op::write, &MemoryCredentialStore::Call::op);
  }
  void put_blob(std::vector<std::uint8_t> blob) {
    CredentialRecord record;
    record.target_name = kTarget;
    record.user_name = "tarvo-key";
    record.blob = std::move(blob);
    store.put(std::move(record));
  }

  MemoryCredentialStore store;
};

TEST(KeyEntry, NamesTheCredentialAfterAccountAndService) {
  auto entry = key_entry("tarvolink-desktop", "tarvo-key");
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->target_name, "tarvo-key.tarvolink-desktop");
  EXPECT_EQ(entry->user_name, "tarvo-key");
  EXPECT_EQ(entry->comment, std::string("TarvoLink key vault v") + build::kVersion +
                                " for service 'tarvolink-desktop', user 'tarvo-key'");
  EXPECT_EQ(entry->target_alias, "");
}

TEST(KeyEntry, EnforcesTheLimitsInUtf8Bytes) {
  // Filler of exactly `bytes` UTF-8 bytes, mostly two-byte characters, so that counting
  // characters instead of bytes lets it through.
  auto filler = [](std::size_t bytes) { return repeat("\xC3\xA9", bytes / 2) + (bytes % 2 ? "a" : ""); };
  const std::size_t fixed = key_entry("", "tarvo-key")->comment.size();  // comment without service
  const std::size_t comment_room = 256 - fixed;
  struct Case {
    std::string service, account, error;
  };
  const Case cases[] = {
      {filler(comment_room), "tarvo-key", ""},
      {filler(comment_room + 1), "tarvo-key", "Attribute 'comment' is longer than platform limit of 256 chars"},
      {"s", filler(514), "Attribute 'username' is longer than platform limit of 513 chars"},
      // A user name at its limit passes that check, but then the comment that names it is too long.
      {"s", filler(513), "Attribute 'comment' is longer than platform limit of 256 chars"},
      {filler(32767 - 10), "tarvo-key", "Attribute 'comment' is longer than platform limit of 256 chars"},
      {filler(32767 - 9), "tarvo-key", "Attribute 'target' is longer than platform limit of 32767 chars"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "service " << c.service.size() << " bytes, account " << c.account.size());
    auto entry = key_entry(c.service, c.account);
    if (c.error.empty()) {
      ASSERT_TRUE(entry) << entry.error();
      EXPECT_EQ(entry->comment.size(), 256u);
    } else {
      ASSERT_FALSE(entry);
      EXPECT_EQ(entry.error(), c.error);
    }
  }
}

TEST_F(KeyVault, NothingStoredReadsAsEmptyAndDeletesFine) {
  EXPECT_TRUE(same_key(get_key(store), ""));
  auto deleted = delete_key(store);
  EXPECT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(KeyVault, WritesTheWholeRecordWithAUtf16Blob) {
  ASSERT_TRUE(set_key(store, "\xC3\xA9" + std::string(kKeyChar)));  // é, then U+1F511
  ASSERT_EQ(store.size(), 1u);
  const CredentialRecord* r = stored();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->flags, 0u);
  EXPECT_EQ(r->type, 1u);
  EXPECT_EQ(r->persist, 3u);
  EXPECT_EQ(r->target_name, kTarget);
  EXPECT_EQ(r->user_name, "tarvo-key");
  EXPECT_EQ(r->target_alias, "");
  EXPECT_EQ(r->comment, key_entry("tarvolink-desktop", "tarvo-key")->comment);
  EXPECT_EQ(r->blob, (std::vector<std::uint8_t>{0xE9, 0x00, 0x3D, 0xD8, 0x11, 0xDD}));
}

TEST_F(KeyVault, StoresExactlyTheKeyItIsGiven) {
  for (const RoundTripKey& c : round_trip_keys()) {
    SCOPED_TRACE(c.name);
    auto set = set_key(store, c.key);
    ASSERT_TRUE(set) << set.error();
    ASSERT_NE(stored(), nullptr);
    EXPECT_EQ(stored()->blob.size(), c.blob_size);
    EXPECT_TRUE(same_key(get_key(store), c.key));
  }
  EXPECT_EQ(store.size(), 1u);  // each write replaced the one before
}

TEST_F(KeyVault, RefusesAKeyOverTheLimitAndKeepsThePreviousOne) {
  struct Case {
    const char* name;
    std::string key;
  };
  const Case cases[] = {
      {"1281 ASCII", std::string(1281, 'k')},
      {"641 astral", repeat(kKeyChar, 641)},
      {"1280 characters but 1281 code units", std::string(1279, 'k') + kKeyChar},
  };
  ASSERT_TRUE(set_key(store, "previous key"));
  const std::size_t writes_before = writes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = set_key(store, c.key);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), kTooLong);
    EXPECT_EQ(writes(), writes_before);
    EXPECT_TRUE(same_key(get_key(store), "previous key"));
  }
}

TEST_F(KeyVault, RefusesAKeyThatIsNotUtf8) {
  const char* const cases[] = {
      "\xFF",              // not a lead byte
      "ab\xC3",            // cut short
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong '/'
      "\xED\xA0\x80",      // a UTF-16 surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xE2\x82",          // cut short
      "\xE2\x28\xA1",      // bad continuation
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    auto set = set_key(store, cases[i]);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), "Attribute 'password' is not valid UTF-8");
  }
  EXPECT_EQ(writes(), 0u);
}

TEST_F(KeyVault, ReadsOnlyWellFormedUtf16) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> blob;
    std::expected<std::string, std::string> answer;
  };
  const Case cases[] = {
      {"empty blob", {}, ""},
      {"NUL unit", {0x00, 0x00}, std::string(1, '\0')},
      {"pair", {0x3D, 0xD8, 0x11, 0xDD}, kKeyChar},
      {"BMP", {0x41, 0x00, 0xAC, 0x20, 0xFF, 0xFF}, "A\xE2\x82\xAC\xEF\xBF\xBF"},
      {"one byte", {0x41}, std::unexpected(kBadEncoding)},
      {"three bytes", {0x41, 0x00, 0x42}, std::unexpected(kBadEncoding)},
      {"lone high surrogate", {0x3D, 0xD8}, std::unexpected(kBadEncoding)},
      {"lone low surrogate", {0x11, 0xDD, 0x41, 0x00}, std::unexpected(kBadEncoding)},
      {"high then not low", {0x3D, 0xD8, 0x41, 0x00}, std::unexpected(kBadEncoding)},
      {"high at the end", {0x41, 0x00, 0x3D, 0xD8}, std::unexpected(kBadEncoding)},
      {"pair reversed", {0x11, 0xDD, 0x3D, 0xD8}, std::unexpected(kBadEncoding)},
      {"two highs", {0x3D, 0xD8, 0x3D, 0xD8, 0x11, 0xDD}, std::unexpected(kBadEncoding)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_blob(c.blob);
    auto got = get_key(store);
    if (c.answer) {
      EXPECT_TRUE(same_key(got, *c.answer));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.answer.error());
    }
  }
}

TEST_F(KeyVault, AnswersStoreFailuresWithTheirTexts) {
  struct Case {
    StoreError error;
    std::string text;
  };
  const Case cases[] = {
      {{1312, ""}, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {{1312, "Cannot autolaunch D-Bus without X11 $DISPLAY"},
       "Couldn't access platform secure storage: Cannot autolaunch D-Bus without X11 $DISPLAY"},
      {{87, ""}, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
      {{1004, ""}, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
      {{2202, ""}, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
      {{5, ""}, "Platform secure storage failure: Windows error code 5"},
      {{0, ""}, "Platform secure storage failure: Windows error code 0"},
      {{1359, "The keyring daemon crashed"}, "Platform secure storage failure: The keyring daemon crashed"},
      {{87, "Invalid attribute"}, "Platform secure storage failure: Invalid attribute"},
  };
  ASSERT_TRUE(set_key(store, "kept key"));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.error.code << " detail '" << c.error.detail << "'");
    store.fail_next(c.error);
    auto set = set_key(store, "new key");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), c.text);

    store.fail_next(c.error);
    auto got = get_key(store);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.text);

    store.fail_next(c.error);
    auto deleted = delete_key(store);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), c.text);

    // Each failure changed nothing, and the store answers normally again.
    EXPECT_TRUE(same_key(get_key(store), "kept key"));
  }
}

TEST_F(KeyVault, NotFoundIsEmptyForReadAndDeleteButAnErrorForWrite) {
  for (std::string detail : {"", "No such item"}) {
    SCOPED_TRACE(detail);
    const StoreError not_found{1168, detail};
    store.fail_every(not_found);
    EXPECT_TRUE(same_key(get_key(store), ""));
    auto deleted = delete_key(store);
    EXPECT_TRUE(deleted) << deleted.error();
    auto set = set_key(store, "key");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), "No matching entry found in secure storage");
    store.heal();
  }
}

TEST_F(KeyVault, SecondKeyReplacesTheFirst) {
  ASSERT_TRUE(set_key(store, "first key"));
  ASSERT_TRUE(set_key(store, "second"));
  EXPECT_EQ(store.size(), 1u);
  EXPECT_TRUE(same_key(get_key(store), "second"));
  ASSERT_TRUE(delete_key(store));
  EXPECT_EQ(store.size(), 0u);
  EXPECT_TRUE(same_key(get_key(store), ""));
}

TEST_F(KeyVault, ReadsTheStoreAfreshOnEveryCall) {
  ASSERT_TRUE(set_key(store, "mine"));
  EXPECT_TRUE(same_key(get_key(store), "mine"));
  put_blob({0x6F, 0x00, 0x6B, 0x00});  // changed behind the vault's back
  EXPECT_TRUE(same_key(get_key(store), "ok"));
  ASSERT_TRUE(store.remove(kTarget));
  EXPECT_TRUE(same_key(get_key(store), ""));
  for (const auto& call : store.calls()) EXPECT_EQ(call.target_name, kTarget);
}

}  // namespace
}  // namespace tarvo::commands
