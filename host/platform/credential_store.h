// The operating system's credential store, as the key vault sees it: one record per target name,
// written whole, read back, deleted.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

// Generic credential record. Text fields are UTF-8; the blob is opaque bytes.
struct CredentialRecord {
  std::uint32_t flags = 0;
  std::uint32_t type = 1;   // generic credential
  std::string target_name;  // how the record is found again
  std::string comment;
  std::vector<std::uint8_t> blob;
  std::uint32_t persist = 3;  // enterprise persistence
  std::string target_alias;   // empty, never absent
  std::string user_name;
};

// Error codes in the store's own numbering (the Windows system error codes), so that every
// platform maps onto the same error kinds.
inline constexpr std::uint32_t kStoreNotFound = 1168;
inline constexpr std::uint32_t kStoreNoLogonSession = 1312;

struct StoreError {
  std::uint32_t code = 0;
  // The platform's own description, when it has one (for example the Secret Service's message);
  // empty where the code alone says it.
  std::string detail;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::expected<void, StoreError> write(const CredentialRecord& record) = 0;
  virtual std::expected<std::vector<std::uint8_t>, StoreError> read(std::string_view target_name) = 0;
  virtual std::expected<void, StoreError> remove(std::string_view target_name) = 0;
};

// The operating system's own store (the Secret Service on Linux).
std::unique_ptr<CredentialStore> create_system_credential_store();

}  // namespace tarvo::platform
