// A credential store in memory, for tests: holds any record (odd-sized blobs included), records
// every call made to it, and can be told to fail the next call or every call with any error.
#pragma once

#include "platform/credential_store.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::platform {

class MemoryCredentialStore final : public CredentialStore {
 public:
  enum class Op { write, read, remove };
  struct Call {
    Op op;
    std::string target_name;
    bool failed = false;
  };

  std::expected<void, StoreError> write(const CredentialRecord& record) override;
  std::expected<std::vector<std::uint8_t>, StoreError> read(std::string_view target_name) override;
  std::expected<void, StoreError> remove(std::string_view target_name) override;

  // The next call, of any kind, fails with `error` and changes nothing; later calls work again.
  void fail_next(StoreError error);
  // Every call fails with `error` until heal().
  void fail_every(StoreError error);
  void heal();

  // Puts a record as another program would, without counting as a call; replaces one with the
  // same target name.
  void put(CredentialRecord record);
  // The record stored under `target_name`, or null.
  const CredentialRecord* find(std::string_view target_name) const;
  std::size_t size() const { return records_.size(); }
  // Every call so far, in order, failed ones included.
  const std::vector<Call>& calls() const { return calls_; }

 private:
  std::optional<StoreError> failure_for(Op op, std::string_view target_name);
  std::vector<CredentialRecord>::iterator position(std::string_view target_name);

  std::vector<CredentialRecord> records_;
  std::vector<Call> calls_;
  std::optional<StoreError> next_failure_;
  std::optional<StoreError> every_failure_;
};

}  // namespace tarvo::platform
