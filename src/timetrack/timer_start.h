// Putting the timer into the running program: the journal opened at start-up, the entries a
// crash left open closed, the manager registered with the program's sources of idle time,
// foreground window, sound, capture and account, the seams of the window and page code
// filled, and the running entry closed at exit.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "core/clock.h"
#include "core/error.h"
#include "store/db_key.h"
#include "timetrack/journal.h"
#include "timetrack/timer.h"

namespace zv::timetrack {

// "timer-journal.db" in the data folder, keyed with the database key. No key at all keeps
// the journal in memory for the run; a key that exists but cannot be opened (`key_failure`)
// fails, leaving the file as it is, since carrying on in memory would silently drop the
// time the user records.
Result<TimeStore> open_timer_journal(const std::filesystem::path& data_dir, const store::DbKey* key,
                                     const std::optional<std::string>& key_failure, const Clock& clock);

// The program's own sources for the timer.
TimerEnv program_timer_env(commands::AppHandle& app);

// Closes what a crash left open, registers the manager and fills the seams. Time the closed
// entries kept is told once, in the program (the bell), with each entry's task and workspace.
Result<void> start_timer(commands::AppHandle& app, TimeStore journal, TimerEnv env);

// One entry closed at start-up, as the user is told of it.
struct KeptEntry {
  std::int64_t seconds = 0;
  std::string task;                      // the category's name; "" when unknown
  std::optional<std::string> workspace;  // its name; none when unknown
};
struct StartNotice {
  std::string title;
  std::string body;
};
// What the user is told of time kept after an unexpected end; none when no entry kept any.
std::optional<StartNotice> crash_recovery_notice(const std::vector<KeptEntry>& kept);
// "40s", "5m", "1h 12m": whole minutes from a minute on, as the timesheet shows them.
std::string kept_time_text(std::int64_t seconds);

// At exit, after the threads are joined: the running entry ends there, so that an entry
// found open at the next start was left by an end that was not clean.
void close_timer_at_exit(commands::AppHandle& app);

}  // namespace zv::timetrack
