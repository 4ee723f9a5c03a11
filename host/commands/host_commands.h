// The program's own commands: get_key, set_key, delete_key (the key vault) and add_to_claude.
#pragma once

#include "bridge/bridge.h"
#include "platform/credential_store.h"

namespace tarvo::commands {

class HostCommands final : public bridge::HostCommandHandler {
 public:
  explicit HostCommands(platform::CredentialStore& store) : store_(store) {}

  std::optional<bridge::Answer> handle(const bridge::Call& call) override;

 private:
  platform::CredentialStore& store_;
};

}  // namespace tarvo::commands
