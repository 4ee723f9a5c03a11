// Objects the host keeps for the page, referred to by a whole number (`rid`). Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace tarvo::bridge {

class Resource {
 public:
  virtual ~Resource() = default;
};

class HandleTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource);

  // The object behind `rid` when it is of type T.
  template <class T>
  std::shared_ptr<T> get(std::uint32_t rid) const {
    return std::dynamic_pointer_cast<T>(find(rid));
  }

  // Releases one handle; false when it was not held.
  bool close(std::uint32_t rid);

  // Releases every handle (pre-exit cleanup).
  void clear();

  std::size_t size() const;

 private:
  std::shared_ptr<Resource> find(std::uint32_t rid) const;

  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Resource>> objects_;
  std::uint32_t next_ = 1;
};

}  // namespace tarvo::bridge
