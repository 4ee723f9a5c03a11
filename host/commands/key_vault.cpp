/*
 * Reads, writes and deletes one credential holding the user's key. Each command first builds the
 * same entry through `vault_entry`, so all three reach the record by one target name, then calls
 * the store and turns its error codes into message text. The key comes and goes as UTF-8 but is
 * stored as UTF-16 little-endian, and the byte buffer is zeroed when the function returns. A
 * missing record counts as an empty key on reading and as success on deleting.
 */
#include "commands/key_vault.h"

#include "build_config.h"
#include "text/utf16.h"

#include <sodium.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::commands {
namespace {

using platform::CredentialRecord;
using platform::CredentialStore;
using platform::StoreError;

constexpr char kNoEntry[] = "No matching entry found in secure storage";
constexpr char kNoAccess[] = "Couldn't access platform secure storage: ";
constexpr char kFailure[] = "Platform secure storage failure: ";
constexpr char kBadEncoding[] = "Password cannot be UTF-8 encoded";
// The 2560 is `kMaxKeyUnits` times two bytes and is written out here, so a change to that constant
// must be made in this text too.
constexpr char kTooLong[] = "Attribute 'password' is longer than platform limit of 2560 chars";
constexpr char kNotUtf8[] = "Attribute 'password' is not valid UTF-8";

constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kInvalidFlags = 1004;
constexpr std::uint32_t kBadUserName = 2202;

// Overwrites a buffer that held the key before it is released.
struct Wiped {
  // Held by reference, so the vector must be declared before its guard: locals are destroyed in
  // reverse, and the guard has to run while the vector still exists.
  std::vector<std::uint8_t>& bytes;
  ~Wiped() {
    // A plain memset just before release may be dropped by the optimiser as a dead store;
    // sodium_memzero is made not to be.
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
    bytes.clear();
  }
};

std::string too_long(std::string_view attribute, std::size_t limit) {
  return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " + std::to_string(limit) +
         " chars";
}

std::expected<void, std::string> check_limits(const KeyEntry& entry) {
  // A size equal to the limit passes: a user name of 513 bytes is accepted, one of 514 is refused.
  if (entry.user_name.size() > kMaxUserNameBytes) return std::unexpected(too_long("username", kMaxUserNameBytes));
  if (entry.target_name.empty()) return std::unexpected("Attribute 'target' cannot be empty");
  if (entry.target_name.size() > kMaxTargetNameBytes) return std::unexpected(too_long("target", kMaxTargetNameBytes));
  if (entry.target_alias.size() > kMaxTargetAliasBytes)
    return std::unexpected(too_long("target_alias", kMaxTargetAliasBytes));
  if (entry.comment.size() > kMaxCommentBytes) return std::unexpected(too_long("comment", kMaxCommentBytes));
  return {};
}

std::string code_text(const StoreError& error) {
  // The store's own description wins over the number; without one, code 5 gives "Windows error
  // code 5".
  if (!error.detail.empty()) return error.detail;
  switch (error.code) {
    case kInvalidParameter: return "Windows ERROR_INVALID_PARAMETER";
    case kInvalidFlags: return "Windows ERROR_INVALID_FLAGS";
    case platform::kStoreNoLogonSession: return "Windows ERROR_NO_SUCH_LOGON_SESSION";
    case kBadUserName: return "Windows ERROR_BAD_USERNAME";
    default: return "Windows error code " + std::to_string(error.code);
  }
}

std::string store_error_text(const StoreError& error) {
  switch (error.code) {
    // Among the commands here only `set_key` can reach this case, because reading and deleting
    // handle a missing record themselves.
    case platform::kStoreNotFound: return kNoEntry;
    case platform::kStoreNoLogonSession: return kNoAccess + code_text(error);
    default: return kFailure + code_text(error);
  }
}

std::expected<KeyEntry, std::string> vault_entry() { return key_entry(kKeyServiceName, kKeyAccountName); }

}  // namespace

std::expected<KeyEntry, std::string> key_entry(std::string_view service, std::string_view account) {
  KeyEntry entry;
  // For the vault this gives "tarvo-key.tarvolink-desktop". After a change to either name a key
  // stored earlier is no longer found, and `get_key` answers with an empty string.
  entry.target_name = std::string(account) + "." + std::string(service);
  entry.user_name = std::string(account);
  // The version counts towards the comment's 256 bytes, and an entry over the limit fails reading
  // and deleting as well as writing.
  entry.comment = std::string("TarvoLink key vault v") + build::kVersion + " for service '" + std::string(service) +
                  "', user '" + std::string(account) + "'";
  if (auto checked = check_limits(entry); !checked) return std::unexpected(std::move(checked.error()));
  return entry;
}

std::expected<std::string, std::string> get_key(CredentialStore& store) {
  auto entry = vault_entry();
  if (!entry) return std::unexpected(std::move(entry.error()));

  auto blob = store.read(entry->target_name);
  if (!blob) {
    if (blob.error().code == platform::kStoreNotFound) return std::string();
    return std::unexpected(store_error_text(blob.error()));
  }
  Wiped wiped{*blob};
  auto key = text::utf16le_to_utf8(*blob);
  if (!key) return std::unexpected(kBadEncoding);
  return std::move(*key);
}

std::expected<void, std::string> set_key(CredentialStore& store, std::string_view key) {
  auto entry = vault_entry();
  if (!entry) return std::unexpected(std::move(entry.error()));

  CredentialRecord record;
  // Set up before the conversion so that the early returns below also zero whatever reached the
  // blob.
  Wiped wiped{record.blob};
  if (!text::utf8_to_utf16le(key, record.blob)) return std::unexpected(kNotUtf8);
  // Counts UTF-16 units, not characters: one outside the Basic Multilingual Plane takes two, so
  // 640 of those fill the 1280 allowed.
  if (record.blob.size() / 2 > kMaxKeyUnits) return std::unexpected(kTooLong);

  record.flags = 0;
  record.type = 1;     // generic
  record.persist = 3;  // enterprise
  record.target_name = entry->target_name;
  record.comment = entry->comment;
  record.target_alias = entry->target_alias;
  record.user_name = entry->user_name;
  if (auto written = store.write(record); !written) return std::unexpected(store_error_text(written.error()));
  return {};
}

std::expected<void, std::string> delete_key(CredentialStore& store) {
  auto entry = vault_entry();
  if (!entry) return std::unexpected(std::move(entry.error()));

  auto removed = store.remove(entry->target_name);
  if (!removed && removed.error().code != platform::kStoreNotFound)
    return std::unexpected(store_error_text(removed.error()));
  return {};
}

std::vector<bridge::Offer> key_vault_operations(platform::CredentialStore& store) {
  using bridge::Call;
  using bridge::Kind;
  using bridge::Reply;
  using bridge::Thread;
  return {
      bridge::declare<bridge::NoArgs>("get_key", Kind::host_command, Thread::host_command,
                                      [&store](const Call&, bridge::NoArgs, const Reply& reply) {
                                        auto key = get_key(store);
                                        if (!key) return reply.reject(key.error());
                                        reply.resolve(std::move(*key));
                                      }),
      bridge::declare<KeyArgs>("set_key", Kind::host_command, Thread::host_command,
                               [&store](const Call&, KeyArgs args, const Reply& reply) {
                                 auto stored = set_key(store, args.key);
                                 // Wiped before the outcome is looked at, so a refused key is
                                 // zeroed too; `args` is taken by value to allow it.
                                 sodium_memzero(args.key.data(), args.key.size());
                                 if (!stored) return reply.reject(stored.error());
                                 reply.resolve();
                               }),
      bridge::declare<bridge::NoArgs>("delete_key", Kind::host_command, Thread::host_command,
                                      [&store](const Call&, bridge::NoArgs, const Reply& reply) {
                                        if (auto deleted = delete_key(store); !deleted)
                                          return reply.reject(deleted.error());
                                        reply.resolve();
                                      }),
  };
}

}  // namespace tarvo::commands
