// Shared state objects, one of each type, registered during start-up and found by type
// for the life of the process.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace zv::commands {

class StateRegistry {
 public:
  // Registers the one object of type T. Registering a type twice is a programming error.
  template <typename T>
  T& manage(std::shared_ptr<T> object) {
    std::lock_guard l(mutex_);
    auto [it, inserted] = objects_.emplace(std::type_index(typeid(T)), std::move(object));
    if (!inserted) {
      std::fprintf(stderr, "fatal: state %s registered twice\n", typeid(T).name());
      std::abort();
    }
    return *static_cast<T*>(it->second.get());
  }
  template <typename T, typename... Args>
  T& emplace(Args&&... args) {
    return manage(std::make_shared<T>(std::forward<Args>(args)...));
  }
  // Null when T was never registered.
  template <typename T>
  T* try_get() const {
    std::lock_guard l(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  // Asking for a type that was never registered is a programming error.
  template <typename T>
  T& get() const {
    if (T* t = try_get<T>()) return *t;
    std::fprintf(stderr, "fatal: state %s is not registered\n", typeid(T).name());
    std::abort();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace zv::commands
