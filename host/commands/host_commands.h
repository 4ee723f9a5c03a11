// The program's own commands: get_key, set_key, delete_key (the key vault) and add_to_claude.
#pragma once

#include "bridge/bridge.h"
#include "platform/credential_store.h"
#include "platform/known_folders.h"

namespace tarvo::commands {

class HostCommands final : public bridge::HostCommandHandler {
 public:
  HostCommands(platform::CredentialStore& store, const platform::KnownFolders& folders)
      : store_(store), folders_(folders) {}

  std::optional<bridge::Answer> handle(const bridge::Call& call) override;

 private:
  platform::CredentialStore& store_;
  const platform::KnownFolders& folders_;
};

}  // namespace tarvo::commands
