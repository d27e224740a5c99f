// Watches the main thread from outside. Every window, view and page-script call runs on the
// main thread, so a main thread that stops dispatching freezes the whole program; this
// reports such freezes, floods of main-loop work ("storms") and wall-clock jumps to the debug
// log and, once an episode is over, to the front end as one "watchdog-telemetry" event.
// It only observes: it never interrupts the main thread.
//
// Pieces: a pump counter the shell feeds for every main-loop dispatch; a heartbeat the main
// thread stamps whenever it gets to run a posted task; a pinger that posts that task every
// second; and the watchdog proper, a state machine stepped once a second by tick().
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/diagnostics.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/guarded.h"
#include "core/json.h"

namespace zv::app {

inline constexpr std::int64_t kWatchdogTickMs = 1000;
inline constexpr std::int64_t kFreezeGapMs = 5000;
inline constexpr std::int64_t kClockJumpMs = 5000;
inline constexpr std::int64_t kWatchdogReportEveryMs = 5000;
inline constexpr std::uint64_t kStormPumpRate = 5001;
inline constexpr std::size_t kSampledClassLimit = 16;
inline constexpr std::uint64_t kSampleEvery = 8;
inline constexpr const char* kWatchdogTelemetryEvent = "watchdog-telemetry";

// Readable name of a main-loop message kind ("WM_TIMER", "WM_USER+5", "registered0xc0f1").
std::string message_name(std::uint32_t id);

// What the main loop dispatched. A shell that only knows "one dispatch happened" calls
// count_dispatch(); one that can tell kinds and targets apart calls on_message().
class PumpCounter {
 public:
  PumpCounter();
  PumpCounter(const PumpCounter&) = delete;
  PumpCounter& operator=(const PumpCounter&) = delete;

  void count_dispatch() { total_.fetch_add(1, std::memory_order_relaxed); }
  // Counts one message of kind `id`. For one in eight of the kinds worth sampling (creation,
  // activation, user and application messages) it asks `target_class` for the class of the
  // receiving window and tallies "name:class". Never blocks: a busy tally drops the sample.
  void on_message(std::uint32_t id, const std::function<std::string()>& target_class = {});

  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }
  // The four most frequent kinds since the last call, "WM_TIMERx20000 WM_PAINTx3"; resets them.
  std::string top_message_kinds();
  // The four largest sampled tallies, "WM_USER:Chrome ~16"; empties the tally.
  std::string top_window_classes();

 private:
  std::atomic<std::uint64_t> total_{0};
  std::unique_ptr<std::atomic<std::uint64_t>[]> kinds_;
  std::atomic<std::uint64_t> samples_{0};
  Guarded<std::vector<std::pair<std::string, std::uint64_t>>> classes_;
};

// Process-wide pump counter and heartbeat (wall-clock ms of the last beat the main thread ran).
PumpCounter& pump_counter();
std::atomic<std::int64_t>& main_thread_heartbeat_ms();
// The main thread's answer to a ping: records the time at which it actually ran.
void stamp_heartbeat(std::atomic<std::int64_t>& heartbeat, const Clock& clock);
void stamp_heartbeat();

// Who holds the account database lock, as the watchdog reports it. A plain copy so that this
// header needs nothing from the store; the app fills it from the store's own record.
struct DbLockHolder {
  std::string file;  // where the lock was taken
  std::uint32_t line = 0;
  std::string thread;         // the taking thread's name
  std::int64_t since_ms = 0;  // wall-clock ms since the Unix epoch
};

struct WatchdogDeps {
  const Clock* clock = &RealClock::instance();
  std::atomic<std::int64_t>* heartbeat = &main_thread_heartbeat_ms();
  PumpCounter* pump = &pump_counter();
  Diagnostics* records = &zv::app::diagnostics();
  // Queues a task on the main thread's event loop; false when it could not be queued.
  std::function<bool(std::function<void()>)> post_to_main;
  // True while the main thread waits in its event loop for the next event. It is pumping
  // then, so the ping records the beat itself rather than wake the thread once a second for
  // nothing. Empty function: every ping is posted.
  std::function<bool()> main_loop_waiting;
  // Sends an event to every view; failures are ignored.
  std::function<void(std::string_view event, const Json& payload)> emit;
  // Text naming a visible window of this process that the system reports as not responding
  // ("hwnd 0x... class ..."), or nothing. Empty function: no such source on this platform.
  std::function<std::optional<std::string>()> find_hung_window;
  // True when the account database lock is taken (or poisoned) right now. It must only try
  // the lock, never wait for it. Empty function: the database state is not registered.
  std::function<bool()> db_lock_busy;
  // Who holds that lock, or none when nobody is recorded. Asked only after db_lock_busy said
  // busy, from the watchdog thread while the holder may be stuck, so it must never wait for
  // the lock either. Empty function: the database state is not registered.
  std::function<std::optional<DbLockHolder>()> db_lock_holder;
  // Empty: zv::log_line.
  std::function<void(std::string_view)> log;
};

struct DbLockReport {
  bool held = false;
  std::string text;
};

class Watchdog {
 public:
  // Sets the heartbeat to now and takes now as the previous tick.
  explicit Watchdog(WatchdogDeps deps);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // One watchdog pass, as the thread makes every second.
  void tick();
  // One ping: queues a heartbeat stamp on the main thread, or stamps it at once while the
  // main thread waits for events. A refused post is ignored.
  void ping();
  // "free", "HELD (holder not recorded)" or "HELD by file:line on thread for Ns".
  DbLockReport db_lock_text();

  // Starts the pinger and the watchdog thread (each once a second) until destruction.
  // Fails with "failed to spawn thread".
  Result<void> start();

 private:
  struct SavedReport {
    std::string messages;
    std::int64_t seconds = 0;
    std::uint64_t pump_rate = 0;
    std::string trail;
  };
  std::int64_t now_ms() const;
  void log(std::string_view line);
  void emit(const SavedReport& r, const char* kind, std::int64_t seconds, bool db_held);

  WatchdogDeps deps_;
  std::int64_t previous_tick_ms_;
  std::uint64_t pump_snapshot_ = 0;
  bool in_freeze_ = false;
  std::int64_t freeze_start_ms_ = 0;
  std::int64_t last_freeze_report_ms_ = 0;
  std::optional<SavedReport> freeze_record_;
  bool db_held_ = false;
  bool in_storm_ = false;
  std::int64_t storm_start_ms_ = 0;
  std::int64_t last_storm_report_ms_ = 0;
  std::optional<SavedReport> storm_record_;

  std::jthread pinger_;
  std::jthread watcher_;
};

// Creates the process-wide watchdog with `deps` and starts its threads; a second call does
// nothing. The caller ends the process on failure, as for any thread setup cannot create.
Result<void> start_watchdog(WatchdogDeps deps);

}  // namespace zv::app
