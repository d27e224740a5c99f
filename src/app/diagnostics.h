// Two small records that let the main-thread watchdog say what the program was doing when the
// main thread froze: the last few long operations, and who holds the account database lock.
// Neither is persisted.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/guarded.h"

namespace zv::app {

inline constexpr std::size_t kRecentEventLimit = 8;

struct DbLockHolder {
  std::string file;
  std::uint32_t line = 0;
  std::string thread_name;
  std::int64_t taken_ms = 0;  // wall-clock ms since the Unix epoch
  bool operator==(const DbLockHolder&) const = default;
};

// Names the calling thread for diagnostics (and for the system's thread list where it
// fits). A thread that never names itself is reported as "unnamed thread".
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

class Diagnostics {
 public:
  explicit Diagnostics(const Clock& clock = RealClock::instance()) : clock_(clock) {}
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  void note_recent_event(std::string text);
  // "text (Ns ago) | text (Ns ago)", oldest first; empty when the list's lock is poisoned.
  std::string recent_events_summary();

  void note_db_lock_holder(std::source_location where = std::source_location::current());
  void clear_db_lock_holder();
  // Never waits: an error means the record could not be read right now (busy or poisoned);
  // nullopt means nobody is recorded.
  Result<std::optional<DbLockHolder>> try_read_db_lock_holder();

 private:
  struct RecentEvent {
    std::int64_t at_ms;
    std::string text;
  };
  std::int64_t now_ms() const;

  const Clock& clock_;
  Guarded<std::deque<RecentEvent>> recent_;
  Guarded<std::optional<DbLockHolder>> holder_;
};

// The process-wide records and their operations.
Diagnostics& diagnostics();
void note_recent_event(std::string text);
std::string recent_events_summary();
void note_db_lock_holder(std::source_location where = std::source_location::current());
void clear_db_lock_holder();
Result<std::optional<DbLockHolder>> try_read_db_lock_holder();

// Records the current code as the DB lock holder for its scope. Construct it right after the
// DbState lock is taken and let it die before (or with) the lock.
class ScopedDbLockHolder {
 public:
  explicit ScopedDbLockHolder(std::source_location where = std::source_location::current()) {
    note_db_lock_holder(where);
  }
  ~ScopedDbLockHolder() { clear_db_lock_holder(); }
  ScopedDbLockHolder(const ScopedDbLockHolder&) = delete;
  ScopedDbLockHolder& operator=(const ScopedDbLockHolder&) = delete;
};

}  // namespace zv::app
