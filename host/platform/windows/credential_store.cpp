// The key vault's store on Windows: generic credentials of the Credential Manager, written whole
// with CredWriteW, read with CredReadW (released with CredFree), deleted with CredDeleteW.
#include "platform/credential_store.h"

#include "platform/windows/wide.h"

#include <windows.h>

#include <wincred.h>

namespace tarvo::platform {
namespace {

// Reads the thread's last error, so it has to run straight after the failed call; another system
// call in between could overwrite the code.
StoreError last_store_error() { return StoreError{static_cast<std::uint32_t>(::GetLastError()), {}}; }

// Text that cannot be handed to the system as UTF-16 is refused as the system refuses a bad
// argument.
std::expected<std::wstring, StoreError> wide_or_refused(std::string_view text) {
  auto out = windows::wide(text);
  if (!out) return std::unexpected(StoreError{ERROR_INVALID_PARAMETER, {}});
  return std::move(*out);
}

class CredentialManagerStore final : public CredentialStore {
 public:
  std::expected<void, StoreError> write(const CredentialRecord& record) override {
    // All four texts are converted before any system call, so a refused one leaves the store
    // unchanged.
    auto target = wide_or_refused(record.target_name);
    auto comment = wide_or_refused(record.comment);
    auto alias = wide_or_refused(record.target_alias);
    auto user = wide_or_refused(record.user_name);
    // When several texts fail to convert, the error of the first in this list is returned.
    for (const auto* part : {&target, &comment, &alias, &user})
      if (!*part) return std::unexpected(part->error());
    CREDENTIALW credential{};
    credential.Flags = record.flags;
    credential.Type = record.type;
    // The structure borrows the buffers of the local strings, which therefore have to live until
    // CredWriteW returns. Its fields are non-const pointers, hence data() rather than c_str().
    credential.TargetName = target->data();
    credential.Comment = comment->data();
    credential.CredentialBlobSize = static_cast<DWORD>(record.blob.size());
    // CredWriteW only reads the blob, so casting away const is sound. An empty blob goes in as a
    // null pointer with size 0.
    credential.CredentialBlob = record.blob.empty() ? nullptr : const_cast<LPBYTE>(record.blob.data());
    credential.Persist = record.persist;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = alias->data();  // an empty string, never a null pointer
    credential.UserName = user->data();
    // With flags 0, an existing credential of the same target name and type is replaced.
    if (!::CredWriteW(&credential, 0)) return std::unexpected(last_store_error());
    return {};
  }

  std::expected<std::vector<std::uint8_t>, StoreError> read(std::string_view target_name) override {
    auto target = wide_or_refused(target_name);
    if (!target) return std::unexpected(target.error());
    PCREDENTIALW found = nullptr;
    // The lookup matches type as well as name: a record written with a type other than
    // CRED_TYPE_GENERIC is not found here, nor by remove().
    if (!::CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &found)) return std::unexpected(last_store_error());
    std::vector<std::uint8_t> blob(found->CredentialBlob, found->CredentialBlob + found->CredentialBlobSize);
    // The secret is wiped from the system's buffer after the copy and before CredFree, since freed
    // memory keeps its contents.
    if (found->CredentialBlobSize > 0) ::SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
    ::CredFree(found);
    return blob;
  }

  std::expected<void, StoreError> remove(std::string_view target_name) override {
    auto target = wide_or_refused(target_name);
    if (!target) return std::unexpected(target.error());
    // Deleting a name that is not stored is reported as an error, not as success.
    if (!::CredDeleteW(target->c_str(), CRED_TYPE_GENERIC, 0)) return std::unexpected(last_store_error());
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> create_system_credential_store() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace tarvo::platform
