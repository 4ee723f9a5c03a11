#include "bridge/handles.h"

namespace tarvo::bridge {

std::uint32_t HandleTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  const std::uint32_t rid = next_++;
  objects_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> HandleTable::find(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(rid);
  return it == objects_.end() ? nullptr : it->second;
}

bool HandleTable::close(std::uint32_t rid) {
  std::shared_ptr<Resource> released;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  auto it = objects_.find(rid);
  if (it == objects_.end()) return false;
  released = std::move(it->second);
  objects_.erase(it);
  return true;
}

void HandleTable::clear() {
  std::map<std::uint32_t, std::shared_ptr<Resource>> released;
  {
    std::lock_guard lock(mutex_);
    released.swap(objects_);
  }
}

std::size_t HandleTable::size() const {
  std::lock_guard lock(mutex_);
  return objects_.size();
}

}  // namespace tarvo::bridge
