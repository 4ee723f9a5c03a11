// The key vault: keeps the user's Tarvo key in the platform credential store and serves the host
// commands `get_key`, `set_key` and `delete_key`. The key lives in exactly one generic credential,
// found by its target name, stored as UTF-16 little-endian without a terminating NUL. The vault
// holds no state: every command goes to the store afresh and forgets the key once it has answered.
#pragma once

#include "bridge/bridge.h"
#include "platform/credential_store.h"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::commands {

inline constexpr std::string_view kKeyServiceName = "tarvolink-desktop";
inline constexpr std::string_view kKeyAccountName = "tarvo-key";

// Limits of the credential's fields, in UTF-8 bytes, and of the key in UTF-16 code units.
inline constexpr std::size_t kMaxUserNameBytes = 513;
inline constexpr std::size_t kMaxTargetNameBytes = 32767;
inline constexpr std::size_t kMaxTargetAliasBytes = 256;
inline constexpr std::size_t kMaxCommentBytes = 256;
inline constexpr std::size_t kMaxKeyUnits = 1280;  // a blob of at most 2560 bytes

// What names the stored-key credential in the store.
struct KeyEntry {
  std::string target_name;   // account "." service; the only thing the credential is found by
  std::string user_name;     // the account
  std::string comment;       // which component wrote it, for which service and account
  std::string target_alias;  // always empty
};

// Makes the entry for `service` and `account` and enforces the limits; the error is the text a
// command answers with.
std::expected<KeyEntry, std::string> key_entry(std::string_view service, std::string_view account);

// The stored key; "" when none is stored or the stored one is empty.
std::expected<std::string, std::string> get_key(platform::CredentialStore& store);

// Stores exactly `key` (UTF-8, neither trimmed nor checked for emptiness), replacing any earlier
// one. A refused key leaves the store as it was.
std::expected<void, std::string> set_key(platform::CredentialStore& store, std::string_view key);

// Removes the stored key; succeeds also when none was stored.
std::expected<void, std::string> delete_key(platform::CredentialStore& store);

// The arguments of a command that takes the key.
struct KeyArgs {
  std::string key;
  static KeyArgs read(bridge::ArgReader& in) { return {.key = in.string("key")}; }
};

// The host commands `get_key`, `set_key` and `delete_key`.
std::vector<bridge::Offer> key_vault_operations(platform::CredentialStore& store);

}  // namespace tarvo::commands
