/*
 * Turns both kinds of launch into a Request and passes it to record(), which logs it and gives the
 * set outcome. The mutex guards the log and the failure together, and requests() returns a copy
 * that later launches do not alter.
 */
#include "platform/memory/memory_launcher.h"

#include <utility>

namespace tarvo::platform {

std::expected<void, SystemError> MemoryLauncher::record(Request request) {
  std::lock_guard lock(mutex_);
  // Logged before the failure check, so that failed requests show up too.
  requests_.push_back(std::move(request));
  if (failure_) return std::unexpected(*failure_);
  return {};
}

std::expected<void, SystemError> MemoryLauncher::open_with_default_handler(const std::string& address) {
  return record(Request{"", address});
}

std::expected<void, SystemError> MemoryLauncher::run_program(const std::string& program, const std::string& address) {
  return record(Request{program, address});
}

void MemoryLauncher::fail_every(SystemError error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

void MemoryLauncher::heal() {
  std::lock_guard lock(mutex_);
  failure_.reset();
}

std::vector<MemoryLauncher::Request> MemoryLauncher::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace tarvo::platform
