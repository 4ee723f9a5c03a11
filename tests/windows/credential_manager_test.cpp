// The key vault on the Credential Manager of the Wine prefix that the tests run in (throw-away,
// made by scripts/with-wine-prefix), looked at afterwards as another program sees it.
#include "commands/key_vault.h"
#include "platform/credential_store.h"

#include <windows.h>

#include <wincred.h>

#include <gtest/gtest.h>

#include "support/key_testing.h"

#include <string>
#include <vector>

namespace tarvo {
namespace {

using commands::delete_key;
using commands::get_key;
using commands::set_key;
using namespace tarvo::testing_support;

// Also spelled as a narrow string where the store is read directly below; the two must stay equal.
constexpr wchar_t kWideTarget[] = L"tarvo-key.tarvolink-desktop";

// The stored-key credential as CredReadW gives it to any program of the user.
struct Seen {
  // Filled by position in read_credential, so the order of the members matters.
  DWORD type = 0, flags = 0, persist = 0, attributes = 0;
  std::wstring user, comment, alias;
  bool alias_is_null = false;
  std::vector<std::uint8_t> blob;
};

// Gives nullopt when nothing is stored; any other error also fails the test. Everything is copied
// out before CredFree, which releases the strings and the blob along with the structure.
std::optional<Seen> read_credential() {
  PCREDENTIALW found = nullptr;
  if (!::CredReadW(kWideTarget, CRED_TYPE_GENERIC, 0, &found)) {
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    return std::nullopt;
  }
  Seen seen{found->Type,
            found->Flags,
            found->Persist,
            found->AttributeCount,
            found->UserName ? found->UserName : L"",
            found->Comment ? found->Comment : L"",
            found->TargetAlias ? found->TargetAlias : L"",
            found->TargetAlias == nullptr,
            std::vector<std::uint8_t>(found->CredentialBlob, found->CredentialBlob + found->CredentialBlobSize)};
  ::CredFree(found);
  return seen;
}

// How many generic credentials carry the target name.
int credentials_named() {
  DWORD count = 0;
  PCREDENTIALW* all = nullptr;
  // A null filter lists all the user's credentials. With none stored the call fails, which counts
  // as zero.
  if (!::CredEnumerateW(nullptr, 0, &count, &all)) return 0;
  int named = 0;
  for (DWORD i = 0; i < count; ++i)
    if (all[i]->Type == CRED_TYPE_GENERIC && std::wstring(all[i]->TargetName) == kWideTarget) ++named;
  ::CredFree(all);
  return named;
}

// Another program's credential under the same target name.
void plant(const std::vector<std::uint8_t>& blob) {
  // The user name and persistence differ from what set_key writes, so a later read tells whose
  // credential is there. The const_casts are needed because the structure has only non-const
  // pointers; CredWriteW just reads through them.
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(kWideTarget);
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = const_cast<LPBYTE>(blob.data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.UserName = const_cast<wchar_t*>(L"someone else");
  ASSERT_TRUE(::CredWriteW(&credential, 0)) << ::GetLastError();
}

class CredentialManager : public ::testing::Test {
 protected:
  // The result is not looked at, since finding nothing to delete is the usual case.
  void SetUp() override { ::CredDeleteW(kWideTarget, CRED_TYPE_GENERIC, 0); }
  std::unique_ptr<platform::CredentialStore> store = platform::create_system_credential_store();
};

TEST_F(CredentialManager, KeysRoundTripAsOneGenericCredentialWithTheExactRecord) {
  // Taken from key_entry, so the expected text follows the program's own. Widening char by char is
  // right for ASCII only.
  const std::wstring comment = [] {
    auto entry = commands::key_entry("tarvolink-desktop", "tarvo-key");
    const std::string& c = entry->comment;
    return std::wstring(c.begin(), c.end());  // ASCII
  }();
  // Nothing is deleted between keys, so each one overwrites the last, and the count of 1 shows
  // that no second credential appears.
  for (const RoundTripKey& c : round_trip_keys()) {
    SCOPED_TRACE(c.name);
    auto set = set_key(*store, c.key);
    ASSERT_TRUE(set) << set.error();
    auto seen = read_credential();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(seen->flags, 0u);
    EXPECT_EQ(seen->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(seen->attributes, 0u);
    EXPECT_EQ(seen->user, L"tarvo-key");
    EXPECT_EQ(seen->comment, comment);
    EXPECT_EQ(seen->alias, L"");
    EXPECT_EQ(seen->blob.size(), c.blob_size);
    EXPECT_EQ(credentials_named(), 1);
    EXPECT_TRUE(same_key(get_key(*store), c.key));
  }
  // The blob is the key's UTF-16 little-endian bytes, nothing more.
  ASSERT_TRUE(set_key(*store, "\xC3\xA9" + std::string(kKeyChar)));
  // U+00E9 is the unit 00E9, stored as E9 00. U+1F511 needs the surrogates D83D DD11, stored as 3D
  // D8 11 DD. There is no terminator or length.
  EXPECT_EQ(read_credential()->blob, (std::vector<std::uint8_t>{0xE9, 0x00, 0x3D, 0xD8, 0x11, 0xDD}));
}

TEST_F(CredentialManager, NothingStoredReadsEmptyAndDeletesWithoutFault) {
  EXPECT_TRUE(same_key(get_key(*store), ""));
  // Deleting what is not there counts as success, unlike the direct read further down, which
  // reports an error.
  EXPECT_TRUE(delete_key(*store));
  ASSERT_TRUE(set_key(*store, "key"));
  EXPECT_TRUE(delete_key(*store));
  EXPECT_FALSE(read_credential());
  EXPECT_TRUE(same_key(get_key(*store), ""));
  // Underneath, a missing credential is the store's "not found".
  auto missing = store->read("tarvo-key.tarvolink-desktop");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, platform::kStoreNotFound);
}

TEST_F(CredentialManager, AnotherProgramsCredentialIsReplacedOrRefusedWhenUnreadable) {
  plant({0x41, 0x00, 0x42});  // an odd size is no UTF-16
  auto odd = get_key(*store);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), kBadEncoding);
  // Little-endian, these bytes are D800, a high surrogate with no low one after it. The size is
  // even, so this is refused for its content, not its length.
  plant({0x00, 0xD8});  // an unpaired surrogate
  EXPECT_EQ(get_key(*store).error(), kBadEncoding);
  // Setting a key succeeds over a blob that cannot be decoded, and the changed user name shows
  // that the whole credential was replaced.
  ASSERT_TRUE(set_key(*store, "mine"));
  EXPECT_EQ(credentials_named(), 1);
  EXPECT_EQ(read_credential()->user, L"tarvo-key");
  EXPECT_TRUE(same_key(get_key(*store), "mine"));
}

TEST_F(CredentialManager, ATooLongKeyWritesNothing) {
  ASSERT_TRUE(set_key(*store, "kept"));
  // Both are just over the 2560 bytes that a credential blob may hold: 1281 units of 2 bytes make
  // 2562, and 641 surrogate pairs of 4 bytes make 2564. The second has fewer characters, so the
  // limit is on encoded size.
  for (const std::string& key : {std::string(1281, 'k'), repeat(kKeyChar, 641)}) {
    auto refused = set_key(*store, key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kTooLong);
  }
  // The earlier key survives both refusals.
  EXPECT_TRUE(same_key(get_key(*store), "kept"));
}

}  // namespace
}  // namespace tarvo
