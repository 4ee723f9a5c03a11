// A launcher for tests: records every request, opens nothing, and can be told to fail.
#pragma once

#include "platform/launcher.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::platform {

class MemoryLauncher final : public Launcher {
 public:
  struct Request {
    std::string program;  // empty: the default handler
    std::string address;
    bool operator==(const Request&) const = default;
  };

  std::expected<void, SystemError> open_with_default_handler(const std::string& address) override;
  std::expected<void, SystemError> run_program(const std::string& program, const std::string& address) override;

  // Every later request fails with `error` (and is still recorded) until heal().
  void fail_every(SystemError error);
  void heal();

  std::vector<Request> requests() const;

 private:
  std::expected<void, SystemError> record(Request request);

  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::optional<SystemError> failure_;
};

}  // namespace tarvo::platform
