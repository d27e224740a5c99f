// The focus timer: focus blocks with a break between each two, one record behind one lock,
// stored in app_settings ("pomodoro") after every change and announced with "pomodoro".
// A ticker thread ends each phase once its end time has passed, looking twice a second while
// a phase is counting down and sleeping untimed otherwise (every change wakes it); while a
// focus block runs the alerts of other subsystems may be held, and they come back when it ends.
//
// Lock order: the pomodoro's lock before the account database (a phase alert reads the
// notification settings); never the other way round.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "commands/app_handle.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/guarded.h"
#include "core/json.h"
#include "store/db_state.h"

namespace zv::timetrack {

struct Pomodoro {
  std::int64_t focus_min = 20;
  std::int64_t break_min = 5;
  std::int64_t reps = 3;
  bool running = false;
  bool paused = false;
  std::string phase = "focus";
  std::int64_t current_rep = 1;
  std::optional<std::int64_t> ends_at_ms;
  std::int64_t remaining_sec = 1200;
  std::string break_prompt;
  bool operator==(const Pomodoro&) const = default;
};

// The ten keys in order, without white space.
std::string serialize_pomodoro(const Pomodoro& p);
Json pomodoro_json(const Pomodoro& p);
// Keys in any order, others ignored; endsAtMs and breakPrompt may be missing. Anything
// unreadable gives the defaults for the whole record. Ranges are not checked here.
Pomodoro parse_pomodoro(std::string_view text);

inline constexpr int kBreakPromptCount = 30;
const char* break_prompt(int index);
// The xorshift draw from the clock, moved on by one when it repeats the last index.
int draw_break_prompt(std::int64_t now_ms, std::optional<int> last);

struct PomodoroRecord {
  Pomodoro pomodoro;
  std::optional<int> last_prompt;  // this run of the program
};

class PomodoroState {
 public:
  PomodoroState(Pomodoro loaded, const Clock& clock);
  ~PomodoroState();
  PomodoroState(const PomodoroState&) = delete;
  PomodoroState& operator=(const PomodoroState&) = delete;

  Guarded<PomodoroRecord> record;
  // Unix milliseconds by the program's clock; 0 before 1970.
  std::int64_t now_ms() const;
  const Clock& clock() const { return *clock_; }

  // The ticker: started once, stopped and joined at exit (or when the state goes).
  void start_ticker(commands::AppHandle& app);
  void stop_ticker();
  // Every change of the record calls this, so a ticker at rest looks again.
  void wake_ticker();

 private:
  const Clock* clock_;
  std::mutex tick_mutex_;
  std::condition_variable tick_wake_;
  std::uint64_t changes_ = 0;  // under tick_mutex_
  bool stopping_ = false;      // under tick_mutex_
  std::jthread ticker_;
};

// The stored record; the defaults when there is none, it cannot be read or the database
// is missing or poisoned. Stores, publishes and logs nothing.
Pomodoro load_pomodoro(store::DbState* db);
// A failure is dropped: the next change stores the whole record again.
void store_pomodoro(commands::AppHandle& app, const Pomodoro& p);
// Sets the focus-block flag (its fall releases the held alerts) and emits "pomodoro".
void publish_pomodoro(commands::AppHandle& app, const Pomodoro& p);
// Ends the current phase, with its events and alert; the lock is held by the caller.
void advance_pomodoro_phase(commands::AppHandle& app, PomodoroState& state, PomodoroRecord& r);
// One look of the ticker: ends the phase when its time has come. True while a phase is
// still counting down (the ticker looks again in half a second), false at rest.
bool pomodoro_tick(commands::AppHandle& app, PomodoroState& state);

Result<Pomodoro> pomodoro_read(PomodoroState& state);
Result<Pomodoro> pomodoro_start_run(commands::AppHandle& app, PomodoroState& state, std::int64_t focus,
                                    std::int64_t brk, std::int64_t reps);
Result<Pomodoro> pomodoro_pause_run(commands::AppHandle& app, PomodoroState& state);
Result<Pomodoro> pomodoro_resume_run(commands::AppHandle& app, PomodoroState& state);
Result<Pomodoro> pomodoro_skip_phase(commands::AppHandle& app, PomodoroState& state);
Result<Pomodoro> pomodoro_end_run(commands::AppHandle& app, PomodoroState& state);

// Start-up: loads the record, registers the state and starts its ticker.
void start_pomodoro(commands::AppHandle& app, const Clock& clock);
// Exit: the ticker stopped and joined.
void stop_pomodoro(commands::AppHandle& app);

}  // namespace zv::timetrack
