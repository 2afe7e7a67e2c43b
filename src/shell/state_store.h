// Shared state records by type, registered at start-up and kept for the life
// of the process. Registering a second record of a type keeps the first.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace shell {

class StateStore {
 public:
  // Returns false (and drops `record`) when a record of this type exists.
  template <class T>
  bool manage(std::shared_ptr<T> record) {
    std::lock_guard lock(mutex_);
    return records_.try_emplace(std::type_index(typeid(T)), std::move(record)).second;
  }

  // The record of this type, or null when none is registered.
  template <class T>
  T* get() const {
    std::lock_guard lock(mutex_);
    auto found = records_.find(std::type_index(typeid(T)));
    if (found == records_.end()) return nullptr;
    return std::any_cast<const std::shared_ptr<T>&>(found->second).get();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> records_;
};

}  // namespace shell
