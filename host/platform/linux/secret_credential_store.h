// The credential store on Linux: the desktop's Secret Service, reached through libsecret on the
// session bus.
//
// A record is one item of the schema "<application identifier>.Credential" with the attributes
// target, type, user, alias, persist and flags; its label is the record's comment and its secret
// is the blob, stored as raw bytes ("application/octet-stream"). A record is found by its target
// name (and the generic type) in any collection and written into the default collection; a write
// leaves exactly one item for its target.
//
// Errors use the store's numbering: no item is kStoreNotFound; no Secret Service reachable, a
// locked keyring that stays locked, or the bus failing on the way are kStoreNoLogonSession; text
// that cannot travel on the bus is 87 (invalid parameter); anything else is 1359 (internal
// error). The service's own message is the detail.
//
// Each call opens the service afresh and closes its session before it returns. The calls are
// synchronous; they run their own private main context, so they may be made from inside the
// running GLib main loop.
#pragma once

#include "platform/credential_store.h"

namespace tarvo::platform {

class SecretCredentialStore final : public CredentialStore {
 public:
  std::expected<void, StoreError> write(const CredentialRecord& record) override;
  std::expected<std::vector<std::uint8_t>, StoreError> read(std::string_view target_name) override;
  std::expected<void, StoreError> remove(std::string_view target_name) override;
};

}  // namespace tarvo::platform
