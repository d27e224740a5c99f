// What the calendar needs of subsystems built elsewhere, filled at start-up (an empty member
// takes the fallback its comment gives), and the module's clock.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"

namespace zv::calendar {

struct CalendarServices {
  // Time tracking: starts the timer on the workspace and category (and project). Empty:
  // start_task answers "Time tracking isn't available.".
  std::function<Result<Json>(commands::AppHandle&, const std::string& workspace_id, const std::string& category_id,
                             const std::optional<std::string>& project_id)>
      timer_start_entry;
  // Time tracking: the time rows of the workspace whose start lies in [from, to), each with
  // "categoryId" and "durationSeconds". Empty: task_actual_minutes answers 0.
  std::function<Result<Json>(commands::AppHandle&, const std::string& workspace_id, std::int64_t from,
                             std::int64_t to)>
      list_time_entries_rows;
  // Time tracking: the first visible category of the workspace. Empty: none from there.
  std::function<std::optional<std::string>(store::Db&, const std::string& workspace_id)>
      default_category_for_workspace;
  // Alerts: shows (or holds during a focus block) one alert; called without the database
  // lock. Empty: the reminder is logged only.
  std::function<void(commands::AppHandle&, const std::string& title, const std::string& body,
                     const std::optional<std::string>& label, const std::string& chime)>
      alert_or_hold;
  // Opens (or brings forward) the workspace's window, without the database lock. Empty:
  // the workspaces module's own open.
  std::function<Result<void>(commands::AppHandle&, const std::string& workspace_id)> open_workspace;
  // More work of the due loop, run after the reminders on every pass (invoicing's check).
  std::vector<std::function<void(commands::AppHandle&, std::int64_t now)>> due_pass_jobs;
};
// The registered services, registering empty ones first when there are none.
CalendarServices& calendar_services(commands::StateRegistry& states);

// The module's clock: the real one unless a test set another (nullptr puts it back).
const Clock& calendar_clock();
void set_calendar_clock(const Clock* clock);
// Whole Unix seconds now; 0 before 1970.
std::int64_t now_seconds();

}  // namespace zv::calendar
