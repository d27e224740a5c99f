// Putting the timer into the running program: the journal opened at start-up, the entries a
// crash left open closed, the manager registered with the program's sources of idle time,
// foreground window, sound, capture and account, the seams of the window and page code
// filled, and the open entry's duration written at exit.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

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

// Closes what a crash left open, registers the manager and fills the seams.
Result<void> start_timer(commands::AppHandle& app, TimeStore journal, TimerEnv env);

// At exit, after the threads are joined: the open entry's duration written once more.
void flush_timer_at_exit(commands::AppHandle& app);

}  // namespace zv::timetrack
