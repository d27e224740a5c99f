// A value behind a mutex that remembers failure. A task that leaves the critical section
// by an exception poisons the lock: whatever it was half-way through writing can no longer
// be trusted, so every later taker is refused with kPoisonedText instead of reading it.
#pragma once
#include <exception>
#include <mutex>
#include <utility>

#include "core/error.h"

namespace zv {

inline constexpr const char* kPoisonedText = "poisoned lock: another task failed inside";

template <typename T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      // More exceptions in flight than when we took the lock: we are being unwound.
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // Marks the value as untrustworthy without throwing (a task that fails half-way by
    // returning an error rather than by an exception).
    void poison() const { owner_->poisoned_ = true; }

   private:
    friend class Guarded;
    Lock(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  template <typename... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Result<Lock> lock() {
    std::unique_lock<std::mutex> l(mutex_);
    if (poisoned_) return fail(kPoisonedText);
    return Lock(this, std::move(l));
  }

  // Like lock(), but gives up at once when another thread holds it.
  Result<Lock> try_lock(bool* busy = nullptr) {
    std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
    if (busy) *busy = !l.owns_lock();
    if (!l.owns_lock()) return fail("lock busy");
    if (poisoned_) return fail(kPoisonedText);
    return Lock(this, std::move(l));
  }

  // Copies the value out under the lock; the usual way to read shared state.
  Result<T> get() {
    auto l = lock();
    if (!l) return std::unexpected(l.error());
    return **l;
  }

  bool poisoned() {
    std::lock_guard<std::mutex> l(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace zv
