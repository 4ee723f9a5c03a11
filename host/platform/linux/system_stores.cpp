// The Linux choices behind the platform factories.
#include "platform/credential_store.h"
#include "platform/linux/secret_credential_store.h"

namespace tarvo::platform {

std::unique_ptr<CredentialStore> create_system_credential_store() { return std::make_unique<SecretCredentialStore>(); }

}  // namespace tarvo::platform
