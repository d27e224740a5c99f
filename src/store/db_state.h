// DbState: the shared handle of the open account database. One connection behind one
// lock; whoever takes the lock runs its statements and lets go. The connection is opened
// without the engine's own mutex, so this lock is the only thing serialising it.
//
// Every taker names itself: lock("workspace list") records the name, the source line, the
// thread and the time until the lock is released, and holder() reads that record without
// taking the lock, so the main-thread watchdog can say who holds the database during a
// freeze even while the holder is stuck.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

#include "core/error.h"
#include "core/guarded.h"
#include "store/db.h"

namespace zv::store {

struct LockHolder {
  const char* name = "";  // the static text the taker gave
  const char* file = "";  // where the lock was taken
  std::uint32_t line = 0;
  std::string thread;      // the taking thread's name, "unnamed thread" when it has none
  std::int64_t since_ms = 0;  // wall-clock milliseconds since the Unix epoch, never below 0
};

class DbState {
 public:
  explicit DbState(Db db);
  DbState(const DbState&) = delete;
  DbState& operator=(const DbState&) = delete;

  class Lock {
   public:
    Lock(Lock&&) noexcept = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() = default;
    Db& operator*() const { return *inner_; }
    Db* operator->() const { return &*inner_; }
    // Marks the connection's state untrustworthy (a task that fails half-way through a
    // multi-statement change without an exception); every later taker is refused.
    void poison() const { inner_.poison(); }

   private:
    friend class DbState;
    Lock(DbState* owner, Guarded<Db>::Lock inner) : inner_(std::move(inner)), owner_(owner) {}
    struct ClearHolder {
      void operator()(DbState* s) const { s->clear_holder(); }
    };
    // Members go in reverse order: owner_ clears the holder record before inner_ lets the
    // mutex go, so the next taker's record is never wiped by ours.
    Guarded<Db>::Lock inner_;
    std::unique_ptr<DbState, ClearHolder> owner_;
  };

  // Waits for the connection. `holder` must be static text (a string literal): it is kept
  // by pointer and read by another thread. Fails only with "poisoned lock: another task
  // failed inside".
  Result<Lock> lock(const char* holder, std::source_location where = std::source_location::current());

  // Like lock(), but gives up at once ("lock busy") when someone holds the connection:
  // for steps that must not wait, such as a key press on the main thread.
  Result<Lock> try_lock(const char* holder, std::source_location where = std::source_location::current());

  // Puts a newly opened connection in place of the held one (sign-in) and closes the old.
  // On a poisoned lock the new connection is closed, the old one stays, and the call fails.
  Result<void> replace(Db next, const char* holder = "sign-in: replace account connection",
                       std::source_location where = std::source_location::current());

  // Who holds the lock now, or none. Never waits for the lock.
  std::optional<LockHolder> holder() const;

 private:
  void note_holder(const char* name, const std::source_location& where);
  void clear_holder();

  Guarded<Db> db_;

  // The holder record is written only by the thread holding db_'s lock and read by anyone,
  // as a sequence lock: an odd sequence means a write is under way; a reader retries until
  // it sees the same even sequence before and after copying the fields.
  std::atomic<std::uint32_t> seq_{0};
  std::atomic<const char*> name_{nullptr};
  std::atomic<const char*> file_{nullptr};
  std::atomic<std::uint32_t> line_{0};
  std::atomic<std::int64_t> since_ms_{0};
  std::atomic<std::uint64_t> thread_name_[2] = {0, 0};
};

}  // namespace zv::store
