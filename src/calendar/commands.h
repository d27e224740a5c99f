// The calendar's commands: listing, creating, changing, deleting, moving, deferring and
// ticking entries, the due lists and counts, a task's tracked minutes, the invitations and
// starting a task; and the write helpers the commands share with other modules.
#pragma once
#include <array>
#include <string_view>

#include "calendar/entry.h"
#include "calendar/input.h"
#include "commands/dispatcher.h"
#include "store/db_state.h"

namespace zv::calendar {

inline constexpr const char* kTitleRequired = "Title is required";
inline constexpr const char* kImportedStays = "An event from your calendar stays in its Workspace - change it there.";
inline constexpr const char* kImportedSplitChange =
    "A repeating event from your calendar can't be split in Zorvane - change this event or all events.";
inline constexpr const char* kImportedSplitDelete =
    "A repeating event from your calendar can't be split in Zorvane - delete this event or all events.";
inline constexpr const char* kNotSignedIn = "Not signed in";
inline constexpr const char* kTaskNotFound = "Task not found";
inline constexpr const char* kNoWorkspace = "This task isn't in a workspace, so it can't track time.";
inline constexpr const char* kNoCategories = "This workspace has no categories to track against.";
inline constexpr const char* kNoTimeTracking = "Time tracking isn't available.";
inline constexpr const char* kReadOnlyCalendar = "You have read-only access to this workspace's calendar.";

// Board-column names that mean "in progress" and "done" (the projects module reads both).
inline constexpr std::array<std::string_view, 4> START_WORDS = {"progress", "doing", "started", "active"};
inline constexpr std::array<std::string_view, 5> DONE_WORDS = {"done", "complete", "finished", "shipped", "delivered"};

// The 13 commands, registered once.
void register_calendar_commands(commands::Dispatcher& d);

// Refuses a write into a workspace whose stored calendar access is "read" or "none".
Result<void> check_calendar_write(store::Db& db, const OptText& workspace_id);
// The same test for any area of the stored levels ("calendar", "projects", ...).
Result<void> check_area_write(store::Db& db, const OptText& workspace_id, std::string_view area,
                              std::string_view refusal);

// Writes a new entry row and its tags; the new id. The caller holds the lock.
Result<std::string> insert_entry(store::Db& db, const EntryInput& in, const OptText& account_id, std::int64_t now);

// One line of an entry's activity log, by the signed-in account (sync_state "account_id"),
// in the entry's workspace. Reports a failed insert; automatic lines ignore it.
Result<void> append_entry_log(store::Db& db, std::string_view entry_id, std::string_view kind, std::string_view text,
                              std::int64_t now);
struct BoardColumn {
  std::string id;
  std::string name;
};
// The in-progress column of the entry's project: the first open column whose name holds a
// word of START_WORDS, else the second open column; none otherwise.
std::optional<BoardColumn> in_progress_status(store::Db& db, std::string_view entry_id);

// The commands' bodies, for the other modules and the tests.
// The window's single (not recurring) entries of the given workspaces (all when none),
// without their tags, in start order. The caller holds the lock.
Result<std::vector<CalendarEntry>> single_entries_in_window(store::Db& db,
                                                            const std::optional<std::vector<std::string>>& scope,
                                                            std::int64_t start, std::int64_t end,
                                                            const std::string& start_date, const std::string& end_date);
Result<Json> list_entries(store::DbState& state, const OptText& workspace_id, std::int64_t start, std::int64_t end,
                          const std::string& start_date, const std::string& end_date,
                          const std::optional<std::vector<std::string>>& types,
                          const std::optional<std::vector<std::string>>& tag_ids,
                          const std::optional<std::vector<std::string>>& category_ids, bool include_subs);
Result<std::vector<CalendarEntry>> list_due_entries(store::DbState& state, const OptText& workspace_id);
Result<std::vector<DueCountRow>> calendar_due_counts(store::DbState& state);
// The due rule: open, not a series, not an event, due in the last seven days (the local
// dates from the module's clock and zone).
std::string due_condition();

}  // namespace zv::calendar
