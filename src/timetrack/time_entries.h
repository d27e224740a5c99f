// Recorded time as the timesheet edits and lists it: entries added by hand, edited, merged,
// deleted, moved to a project or a category, and the rows of a workspace's time in a window
// with their categories' names and flags. Every edit holds the timer lock from its first
// journal access to its return, so no heartbeat or timer command writes in between.
#pragma once
#include <cstdint>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/json.h"

namespace zv::timetrack {

inline constexpr const char* kLogForSomeoneElse = "Only a Workspace owner or admin can log time for someone else.";

// A closed entry ('manual') stored as given. Time for another account than the signed-in
// one is refused unless the user owns or administers the workspace.
Result<std::string> timer_add_entry(commands::AppHandle& app, const std::string& workspace_id,
                                    const std::string& category_id, std::int64_t started_at_unix,
                                    std::int64_t duration_seconds, const std::optional<std::string>& note,
                                    const std::optional<std::string>& account,
                                    const std::optional<std::string>& project_id);
// The entry found by id alone; the running entry's clock goes on from the new duration.
Result<void> timer_update_entry(commands::AppHandle& app, const std::string& workspace_id, const std::string& id,
                                const std::string& category_id, std::int64_t started_at_unix,
                                std::int64_t duration_seconds, const std::optional<std::string>& note,
                                const std::optional<std::string>& project_id);
// The earliest entry remains with the summed duration and the distinct notes joined; the
// others go with tombstones. The update and the deletions commit together. An id given
// twice counts once.
Result<std::string> timer_merge_entries(commands::AppHandle& app, const std::string& workspace_id,
                                        const std::vector<std::string>& ids);
// With tombstones; the running entry deleted, recording goes on in a fresh one.
Result<void> timer_delete_entries(commands::AppHandle& app, const std::string& workspace_id,
                                  const std::vector<std::string>& ids);

struct TimeEntryRow {
  std::string id;
  std::string category_id;
  std::string category_name;
  bool chargeable = false;
  std::int64_t started_at_unix = 0;
  std::int64_t duration_seconds = 0;
  bool closed = false;
  std::optional<std::string> note;
  std::optional<std::string> account;
  std::optional<std::string> invoice_id;
  std::optional<std::string> project_id;
  // Closed at start-up after the run recording it ended unexpectedly (the timesheet marks it).
  bool crash_recovered = false;
  bool operator==(const TimeEntryRow&) const = default;
};
// The twelve keys, in the order of the record.
Json time_entry_row_json(const TimeEntryRow& row);
Json time_entry_row_json(TimeEntryRow&& row);
Json time_entry_rows_json(const std::vector<TimeEntryRow>& rows);
Json time_entry_rows_json(std::vector<TimeEntryRow>&& rows);
// The JSON text of time_entry_rows_json(rows), written straight from the rows (the
// timesheet's year of entries reaches the page with no tree built and freed on the way).
std::string time_entry_rows_text(const std::vector<TimeEntryRow>& rows);

// The workspace's entries starting in [start, end), by start, each with its category's
// name and flag (deleted categories included; "Uncategorised" and not chargeable when the
// id names none). The timer lock and the account database are taken one after the other.
Result<std::vector<TimeEntryRow>> list_time_entries_rows(commands::AppHandle& app, const std::string& workspace_id,
                                                         std::int64_t start_unix, std::int64_t end_unix);
// The seconds each of those entries counts as the timesheet shows it (one person's overlapping
// minutes counted once), by entry id. Only the timer lock is taken.
Result<std::map<std::string, std::int64_t>> counted_seconds_in_range(commands::AppHandle& app,
                                                                     const std::string& workspace_id,
                                                                     std::int64_t start_unix, std::int64_t end_unix);

}  // namespace zv::timetrack
