// Managed state: one shared value per type, registered before the application is built and
// reachable from every command and callback through the application handle.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace kq::shell {

// The readable type path of T, e.g. "kq::menu::Picked".
std::string type_path(const std::type_info& type);

class StateStore {
 public:
  // False when a value of this type was registered already (the first one stays).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // A lookup before registration is a programming error: throws std::logic_error with
  // "state() called before manage() for <type path>". Command tasks turn it into their error reply.
  template <class T>
  T& get() const {
    if (T* value = try_get<T>()) return *value;
    throw std::logic_error("state() called before manage() for " + type_path(typeid(T)));
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace kq::shell
