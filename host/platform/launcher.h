// Hands an address to another program: the desktop's handler for its scheme, or a named program.
// Neither waits for the program nor learns whether it showed the address. No shell is involved.
#pragma once

#include "platform/system_error.h"

#include <expected>
#include <memory>
#include <string>

namespace tarvo::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;

  // Opens `address` in the program the desktop has registered for its scheme.
  virtual std::expected<void, SystemError> open_with_default_handler(const std::string& address) = 0;

  // Starts `program` (looked up on the search path) with `address` as its one argument.
  virtual std::expected<void, SystemError> run_program(const std::string& program, const std::string& address) = 0;
};

// The running desktop's launcher. Safe to use from any thread.
std::unique_ptr<Launcher> create_system_launcher();

}  // namespace tarvo::platform
