/*
 * Answers each store call from a vector of records, after first asking whether the test wants that
 * call to fail. write(), read() and remove() all pass through failure_for(), which logs the call
 * and picks the injected error. put() and find() go straight to the records, so a test can set up
 * or inspect state without leaving a trace in the log.
 */
#include "platform/memory/memory_credential_store.h"

#include <algorithm>
#include <utility>

namespace tarvo::platform {

// A pending one-shot failure is used up first, even while a standing one is set, and the standing
// one covers the calls after it. The entry is logged before any lookup, so a read that finds no
// record is logged with failed false.
std::optional<StoreError> MemoryCredentialStore::failure_for(Op op, std::string_view target_name) {
  std::optional<StoreError> failure = std::exchange(next_failure_, std::nullopt);
  if (!failure) failure = every_failure_;
  calls_.push_back(Call{op, std::string(target_name), failure.has_value()});
  return failure;
}

std::vector<CredentialRecord>::iterator MemoryCredentialStore::position(std::string_view target_name) {
  return std::ranges::find(records_, target_name, &CredentialRecord::target_name);
}

std::expected<void, StoreError> MemoryCredentialStore::write(const CredentialRecord& record) {
  if (auto failure = failure_for(Op::write, record.target_name)) return std::unexpected(std::move(*failure));
  put(record);
  return {};
}

std::expected<std::vector<std::uint8_t>, StoreError> MemoryCredentialStore::read(std::string_view target_name) {
  if (auto failure = failure_for(Op::read, target_name)) return std::unexpected(std::move(*failure));
  auto it = position(target_name);
  if (it == records_.end()) return std::unexpected(StoreError{kStoreNotFound, {}});
  return it->blob;
}

std::expected<void, StoreError> MemoryCredentialStore::remove(std::string_view target_name) {
  if (auto failure = failure_for(Op::remove, target_name)) return std::unexpected(std::move(*failure));
  auto it = position(target_name);
  if (it == records_.end()) return std::unexpected(StoreError{kStoreNotFound, {}});
  records_.erase(it);
  return {};
}

void MemoryCredentialStore::fail_next(StoreError error) { next_failure_ = std::move(error); }

void MemoryCredentialStore::fail_every(StoreError error) { every_failure_ = std::move(error); }

void MemoryCredentialStore::heal() {
  next_failure_.reset();
  every_failure_.reset();
}

// write() stores through here too, so a target name occurs at most once in records_.
void MemoryCredentialStore::put(CredentialRecord record) {
  auto it = position(record.target_name);
  if (it == records_.end()) {
    records_.push_back(std::move(record));
  } else {
    *it = std::move(record);
  }
}

// The pointer leads into the vector, so a later put(), write() or remove() can leave it dangling.
const CredentialRecord* MemoryCredentialStore::find(std::string_view target_name) const {
  auto it = std::ranges::find(records_, target_name, &CredentialRecord::target_name);
  return it == records_.end() ? nullptr : &*it;
}

}  // namespace tarvo::platform
