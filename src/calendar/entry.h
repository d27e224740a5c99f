// The calendar entry as the program holds it: the one column list every entry query
// selects, the forgiving row reader, the collector that skips unreadable rows, the tag
// lookup, the JSON forms sent to the front end, and the small checks and notices every
// writer of entries uses.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_handle.h"
#include "core/error.h"
#include "core/json.h"
#include "store/db.h"

namespace zv::calendar {

// Every entry query is "SELECT " + ENTRY_COLUMNS + " FROM calendar_entries ...".
inline constexpr const char* ENTRY_COLUMNS =
    "id, workspace_id, type, title, notes, category_id, project_id, status_id, assignee_user_id, start_unix, "
    "end_unix, all_day, estimate_minutes, planned_date, due_unix, remind_offset_minutes, completed_at, sort_order, "
    "tz, recurrence_rule, priority, first_planned_date, defer_count, is_milestone, away, colour, created_by, "
    "attendees, deal_id, attendee_emails, started_at_unix, buffer_before_minutes, buffer_after_minutes, "
    "today_bite_minutes, done_minutes, attachments, external_origin, external_provider, is_organizer, prov_series, "
    "start_date, end_date";

// The owner every row written here carries.
inline constexpr const char* kLocalUser = "local";

using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

struct CalendarEntry {
  std::string id;
  OptText workspace_id;
  std::string type;
  std::string title;
  OptText notes, category_id, project_id, status_id, assignee_user_id;
  OptInt start_unix, end_unix;
  bool all_day = false;
  OptInt estimate_minutes;
  OptText planned_date;
  OptInt due_unix, remind_offset_minutes, completed_at;
  double sort_order = 0;
  OptText tz, recurrence_rule;
  std::int64_t priority = 1;
  OptText first_planned_date;
  std::int64_t defer_count = 0;
  bool is_milestone = false;
  bool away = false;
  OptText colour, created_by;
  std::optional<std::vector<std::string>> attendees;
  OptText deal_id;
  std::optional<std::vector<std::string>> attendee_emails;
  OptInt started_at_unix, buffer_before_minutes, buffer_after_minutes, today_bite_minutes, done_minutes;
  OptText attachments, external_origin, external_provider;
  std::optional<bool> is_organizer;
  OptText series_master;  // prov_series
  // An all-day entry's first day and the day after its last (all_day.h); the instants
  // above are then those dates placed at this computer's midnights.
  OptText start_date, end_date;
  // Filled after reading: by the expansion for an occurrence, by the tag lookup.
  OptText master_id;
  OptInt occurrence_unix;
  std::vector<std::string> tag_ids;
};

// A time column read forgivingly: integers, reals (rounded half away from zero, clamped),
// texts holding digits, a number, "YYYY-MM-DD HH:MM:SS" (UTC) or RFC 3339. Anything else
// reads as none; fails only for a column outside the row.
Result<OptInt> read_unix_column(const store::Stmt& row, int col);
// Exactly one JSON array of strings (white space around it allowed); none otherwise.
std::optional<std::vector<std::string>> parse_string_list(std::string_view text);

// Positions 0..41 of a row of an ENTRY_COLUMNS query.
Result<CalendarEntry> read_calendar_entry(const store::Stmt& row);
// Every readable row; an unreadable one costs a "calendar row skipped: " log line.
std::vector<CalendarEntry> collect_entries(store::Stmt& stmt);
// The entry's tag ids; any failure gives an empty list.
std::vector<std::string> entry_tag_ids(store::Db& db, std::string_view entry_id);
// One entry by id with its tags; a missing row is an error.
Result<CalendarEntry> load_entry(store::Db& db, std::string_view id);

// The entry's JSON form: every key written, empty values as null, "tagIds" an array.
Json entry_json(const CalendarEntry& e);
Json entries_json(const std::vector<CalendarEntry>& entries);

// One open invitation (list_invites).
struct EntryBrief {
  std::string id;
  std::string title;
  OptInt start_unix;
  bool all_day = false;
  bool away = false;
  OptText workspace_id;
  OptText created_by;
};
Json entry_brief_json(const EntryBrief& b);

struct DueCountRow {
  OptText workspace_id;
  std::int64_t count = 0;
};
Json due_count_json(const DueCountRow& row);

struct InviteNoticeRow {
  std::string id;
  std::string title;
  OptInt start_unix;
  bool in_project = false;
  OptText workspace_name;
  OptText project_name;
  bool all_day = false;
};

struct ReminderRow {
  std::string id;
  OptText workspace_id;
  std::string title;
  std::string type;
  OptInt base_unix;
};

struct ReassignRow {
  std::string id;
  OptText attendees;
  OptText assignee_user_id;
  bool task_or_project_item = false;
};

// Strict readers of one column: a required text or integer refuses NULL and other classes.
Result<std::string> col_text(const store::Stmt& row, int col);
Result<OptText> col_opt_text(const store::Stmt& row, int col);
Result<std::int64_t> col_int(const store::Stmt& row, int col);
Result<OptInt> col_opt_int(const store::Stmt& row, int col);

// "calendar-changed" and, for a workspace, "calendar-changed-{id}"; after the lock.
void emit_calendar_changed_event(commands::AppHandle& app, const OptText& workspace_id);
// The entry's workspace; none for a personal entry, no row or a failure.
OptText entry_workspace_id(store::Db& db, std::string_view entry_id);
// Linked to a provider event and imported, or made here but with guests there.
bool is_imported_event(store::Db& db, std::string_view entry_id);

}  // namespace zv::calendar
