// Records that let the main-thread watchdog say what the program was doing when the main
// thread froze: the last few long operations (not persisted), and thread names. The name also
// goes to the system's thread list because that is where the store's DbState picks up who
// holds the account database lock.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/guarded.h"

namespace zv::app {

inline constexpr std::size_t kRecentEventLimit = 8;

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

 private:
  struct RecentEvent {
    std::int64_t at_ms;
    std::string text;
  };
  std::int64_t now_ms() const;

  const Clock& clock_;
  Guarded<std::deque<RecentEvent>> recent_;
};

// The process-wide records and their operations.
Diagnostics& diagnostics();
void note_recent_event(std::string text);
std::string recent_events_summary();

}  // namespace zv::app
