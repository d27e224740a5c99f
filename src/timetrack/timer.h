// The running timer: which entry is being recorded, in which workspace, category and
// project, and the memory the heartbeat, the idle detector and the integrity watcher keep
// between their rounds. One record behind one lock; every change of what is recorded goes
// through the operations here.
//
// Lock order: the account database (DbState) is always taken before the timer lock, never
// under it; the timer lock is never held across a wait for the main thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "store/db_state.h"
#include "timetrack/audit.h"
#include "timetrack/idle.h"
#include "timetrack/journal.h"

namespace date {
class time_zone;
}

namespace zv::timetrack {

inline constexpr std::size_t kMaxGapNotes = 20;
inline constexpr const char* kReleaseTag = "release-1008-1337";
inline constexpr const char* kAppVersion = "2.1.4";

// A failure or repair the timer's own code noticed, waiting for the integrity watcher.
struct GapNote {
  std::string cause;
  std::optional<std::string> workspace_id;
  std::string kind;
  std::int64_t seconds = 0;
  bool operator==(const GapNote&) const = default;
};

struct TimerManager {
  std::vector<GapNote> notes;
  std::optional<OpenSegment> current_segment;
  std::optional<std::string> workspace_id;
  std::optional<std::string> category_id;
  std::optional<std::string> project_id;
  std::optional<std::string> start_failure;
  std::optional<std::string> write_error;
  std::optional<IdleStretch> idle_stretch;
  std::optional<std::int64_t> last_write_at;  // boot-clock ms
  std::map<std::string, std::string> last_category_by_workspace;
  std::map<std::string, std::string> admin_return_by_workspace;
  TimeStore journal;
  bool paused = false;
  std::optional<CloseReason> last_close_reason;
  // Where the open entry started, and where the last entry closed this run ended: a wall
  // clock set back never starts an entry inside one already recorded.
  std::int64_t current_start_unix = 0;
  std::int64_t closed_end_unix = 0;
  // When this computer stopped because another computer of the account started recording;
  // cleared when this computer records again. Until then only an input here after that
  // moment (or the user starting the timer) brings recording back: an input made before
  // this computer heard of the other one was already recorded here, and says nothing of
  // where the person is now.
  std::optional<std::int64_t> taken_over_at_unix;
  // Installs not known as the account's that said they record now, each entry told once.
  std::set<std::string> claims_told;
};

TimerManager new_timer_manager(TimeStore journal);

// What the timer asks of the rest of the program. The start-up fills it with the real
// sources; tests with their own.
struct TimerEnv {
  // Seconds since the last keyboard or pointer input; none when nothing can tell.
  std::function<std::optional<std::int64_t>()> idle_seconds;
  // Which of the program's windows is in front (called without the timer lock).
  std::function<Foreground()> foreground;
  std::function<bool()> any_tab_audible;
  std::function<bool()> any_media_capture;
  // The signed-in account; none when signed out.
  std::function<std::optional<std::string>()> account;
  // Asks the sync loop to run its next round soon.
  std::function<void()> sync_soon;
  // The local zone for "today"; null: the program's one local zone (core/zone.h).
  const date::time_zone* zone = nullptr;
  // Released with the timer: work the sources left queued elsewhere learns it is gone.
  std::shared_ptr<void> lifetime;
};

class TimerState;
class TimerLock;
TimerLock lock_timer(TimerState& state);
std::optional<TimerLock> try_lock_timer(TimerState& state);

// The registered shared state: the manager behind its lock, and the values of the timer
// that live outside it.
class TimerState {
 public:
  TimerState(TimeStore journal, TimerEnv env);
  TimerState(const TimerState&) = delete;
  TimerState& operator=(const TimerState&) = delete;

  TimerEnv env;
  const Clock& clock() const { return *clock_; }
  // Boot-clock milliseconds since this state was made (counts suspend).
  std::int64_t process_clock_ms() const;
  // Start of the latest heartbeat round (process clock ms); 0 until the first.
  std::atomic<std::int64_t> last_round_ms{0};
  // The idle threshold read from the settings at most once a minute: (read at, seconds).
  std::mutex threshold_mutex;
  std::optional<std::pair<std::int64_t, std::int64_t>> threshold_cache;

 private:
  friend class TimerLock;
  friend TimerLock lock_timer(TimerState&);
  friend std::optional<TimerLock> try_lock_timer(TimerState&);
  std::mutex mutex_;
  bool poisoned_ = false;
  TimerManager manager_;
  const Clock* clock_;
  std::int64_t base_ms_;
};

// The timer lock. A task that leaves by an exception marks it poisoned; unlike the other
// locks of the program the timer goes on with what it left (time must keep recording), and
// says so at every take.
class TimerLock {
 public:
  TimerLock(TimerLock&& other) noexcept;
  TimerLock(const TimerLock&) = delete;
  TimerLock& operator=(const TimerLock&) = delete;
  TimerLock& operator=(TimerLock&&) = delete;
  ~TimerLock();
  TimerManager& operator*() const { return owner_->manager_; }
  TimerManager* operator->() const { return &owner_->manager_; }
  // Lets go early (the lock is released once).
  void unlock();

 private:
  friend TimerLock lock_timer(TimerState&);
  friend std::optional<TimerLock> try_lock_timer(TimerState&);
  TimerLock(TimerState* owner, std::unique_lock<std::mutex> lock);
  TimerState* owner_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

TimerLock lock_timer(TimerState& state);
// Never waits: none when another thread holds the lock.
std::optional<TimerLock> try_lock_timer(TimerState& state);
// Whether this thread holds the timer lock now.
bool timer_lock_held_here();

// The account database, refused when this thread holds the timer lock (the other order
// deadlocks against the finalising of invoices and the main thread's focus handling).
Result<store::DbState::Lock> account_db_lock(commands::AppHandle& app, const char* holder);

// Appends while fewer than 20 wait; drops the note otherwise.
void push_gap_note(TimerManager& m, std::string kind, std::string cause, std::optional<std::string> workspace_id,
                   std::int64_t seconds);

struct TimerStatus {
  bool tracking = false;
  bool paused = false;
  std::optional<std::string> workspace_id;
  std::optional<std::string> category_id;
  std::optional<std::string> project_id;
  std::int64_t today_seconds = 0;
  bool operator==(const TimerStatus&) const = default;
};
Json timer_status_json(const TimerStatus& status);

// ---- under the lock -------------------------------------------------------------------------

std::int64_t wall_unix(const TimerManager& m);
// Unix seconds of the first instant of the local date of `now_unix`, also on a day whose
// midnight is missing or doubled.
std::int64_t local_day_start(std::int64_t now_unix, const date::time_zone* zone);
// The signed-in account (none when signed out); callable with or without the timer lock.
std::optional<std::string> signed_in_account(TimerState& s);
// The signed-in user's own time in the workspace since local midnight.
std::int64_t today_seconds(TimerState& s, TimerManager& m, std::string_view workspace_id);
TimerStatus build_timer_status(TimerState& s, TimerManager& m);
void close_open_entry(TimerState& s, TimerManager& m, CloseReason reason);
void open_entry(TimerState& s, TimerManager& m);
void report_start_failure(TimerManager& m, const std::string& reason);
void flush_open_entry(TimerState& s, TimerManager& m);
// Another computer of the account started recording at `at_unix`: the running entry closes
// now as "displaced", whole (its minutes that the other computer's entry also covers count
// once where the person's time is counted), and this computer records again only after an
// input here after it stopped (now, or `at_unix` when the other computer's clock puts
// that later). The entry closed, none when nothing was being recorded.
struct YieldedEntry {
  std::string workspace_id;
  std::int64_t seconds = 0;
};
std::optional<YieldedEntry> yield_to_other_computer(TimerState& s, TimerManager& m, std::int64_t at_unix);
void set_running_project(TimerState& s, TimerManager& m, std::int64_t grace, const std::optional<std::string>& project);
void emit_timer_status(commands::AppHandle& app, TimerState& s, TimerManager& m);
void emit_time_today(commands::AppHandle& app, TimerState& s, TimerManager& m, const std::string& workspace_id);

// ---- taking the lock themselves ----------------------------------------------------------

TimerState& timer_state(commands::AppHandle& app);
std::int64_t read_grace_seconds(commands::AppHandle& app);
TimerStatus timer_start_entry(commands::AppHandle& app, const std::string& workspace_id, const std::string& category_id,
                              const std::optional<std::string>& project_id);
TimerStatus pause_timer(commands::AppHandle& app);
TimerStatus resume_timer(commands::AppHandle& app);
TimerStatus timer_status_now(commands::AppHandle& app);
std::int64_t timer_today_seconds(commands::AppHandle& app, const std::string& workspace_id);
bool timer_append_note(commands::AppHandle& app, const std::string& workspace_id, const std::string& text);
void timer_close_current(commands::AppHandle& app);
void timer_close_for_workspace(commands::AppHandle& app, const std::string& workspace_id);

// ---- moves ----------------------------------------------------------------------------------

struct CategoryDefaults {
  std::optional<std::string> preferred;
  std::optional<std::string> first_visible;
  std::optional<std::string> admin_non_chargeable;
  std::optional<std::string> general_work;
  std::int64_t reset_interval_seconds = 120;
};
CategoryDefaults load_category_defaults(commands::AppHandle& app, const std::string& workspace_id);
// `account`: whose entries count as the last one (the signed-in user's, never a teammate's).
std::optional<std::string> choose_entry_category(TimerManager& m, const std::string& workspace_id,
                                                 const CategoryDefaults& defaults, std::int64_t interval,
                                                 const std::optional<std::string>& account);
void enter_workspace(TimerState& s, TimerManager& m, const std::string& workspace_id, const CategoryDefaults& defaults);
TimerStatus apply_category_switch(commands::AppHandle& app, std::int64_t grace, const std::string& category_id);

TimerStatus timer_enter_workspace(commands::AppHandle& app, const std::string& workspace_id);
void timer_follow_workspace_focus(commands::AppHandle& app, const std::string& workspace_id);
TimerStatus timer_set_project(commands::AppHandle& app, const std::optional<std::string>& project_id);
Result<TimerStatus> timer_switch_category(commands::AppHandle& app, const std::string& category_id);
Result<TimerStatus> timer_switch_to_admin(commands::AppHandle& app);
Result<TimerStatus> timer_revert_from_admin(commands::AppHandle& app);

}  // namespace zv::timetrack
