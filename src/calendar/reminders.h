// Reminders on time and the notices of invitations: the due loop (every 30 seconds, one
// thread joined at exit) raises one alert per entry whose reminder time has come, and after
// a sync round that applied changes the teammates' new invitations are announced.
#pragma once
#include <cstdint>
#include <string>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/json.h"

namespace date {
class time_zone;
}

namespace zv::calendar {

// One pass: picks and stamps the entries under one hold of the lock, runs the pass jobs,
// then raises the alerts and emits "calendar-due" and "calendar-due-{ws}". The number of
// entries reminded.
std::size_t run_reminder_pass(commands::AppHandle& app, std::int64_t now);

// Starts the loop (its first pass 30 seconds in); "failed to spawn thread" when it cannot.
Result<void> spawn_due_reminders(commands::AppHandle& app);
// Stops the loop and joins it; nothing when it was never started.
void stop_due_reminders(commands::AppHandle& app);

// Announces the entries teammates put the user on since the last time, once each.
void notify_calendar_invites(commands::AppHandle& app);

// "HH:MM" of the instant in the local zone; empty out of range.
std::string local_clock_text(std::int64_t instant);
// The same in a zone already found (none is UTC).
std::string local_clock_text(std::int64_t instant, const date::time_zone* zone);

}  // namespace zv::calendar
