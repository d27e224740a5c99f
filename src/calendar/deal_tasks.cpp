/*
 * Keeps the next step of a deal as a task in calendar_entries, tied to the deal by deal_id. Both
 * upsert and remove start with find: upsert rewrites the task it finds or inserts a new one, and
 * remove deletes it. The caller passes the database and the time, and nothing is remembered
 * between calls.
 */
#include "calendar/deal_tasks.h"

#include "calendar/all_day.h"
#include "core/encode.h"
#include "core/zone.h"
#include "core/uuid.h"

namespace zv::calendar {

namespace {
// Without an attendee the column becomes NULL, not an empty list.
std::optional<std::string> attendees_text(const DealTaskFields& f) {
  if (!f.attendee) return std::nullopt;
  return write_json_string_array({*f.attendee});
}
}  // namespace

std::optional<std::string> DealTasks::find(store::Db& db, std::string_view deal_id) {
  auto id = db.query_value<std::string>("SELECT id FROM calendar_entries WHERE deal_id = ?1", deal_id);
  return id ? *id : std::nullopt;
}

// Updating also clears completed_at, so a finished task is open again for the new step. Workspace,
// notes and creator are written on insert and then left alone.
Result<std::string> DealTasks::upsert(store::Db& db, std::string_view deal_id, const DealTaskFields& f,
                                      std::int64_t now) {
  if (auto found = find(db, deal_id)) {
    // A task that became all-day (its exported copy read back from the linked calendar) is
    // its days: the step's new date moves them, as long as they were. Its own date kept, it
    // keeps the instants it has, another computer's midnights maybe.
    std::optional<AllDayDates> days;
    // `days` and `placed` are set together or not at all, so dates and instants cannot drift
    // apart.
    std::optional<DayInstants> placed;
    if (auto st = db.prepare_cached("SELECT all_day, start_unix, end_unix, start_date, end_date FROM calendar_entries "
                                    "WHERE id = ?1");
        st && st->bind(1, *found)) {
      if (auto row = st->step(); row && *row && st->int64(0) == 1) {
        const auto held = all_day_days(st->is_null(1) ? std::nullopt : std::optional(st->int64(1)),
                                       st->is_null(2) ? std::nullopt : std::optional(st->int64(2)), st->opt_text(3),
                                       st->opt_text(4));
        const auto from = day_start_of(f.next_step_date);
        // A start equal to the new date leaves `days` empty, and so does a date that cannot be
        // read.
        if (from && (!held || held->start != f.next_step_date)) days = moved_dates(held, *from, std::nullopt);
        if (days) placed = instants_of_dates(*days);
        if (!placed) days.reset();
      }
    }
    // An empty value for ?6 to ?9 makes COALESCE keep the stored column.
    ZV_CHECK(db.execute(
        "UPDATE calendar_entries SET title = ?2, planned_date = ?3, attendees = ?4, completed_at = NULL, updated_at = ?5, "
        "start_unix = COALESCE(?6, start_unix), end_unix = COALESCE(?7, end_unix), "
        "start_date = COALESCE(?8, start_date), end_date = COALESCE(?9, end_date) WHERE id = ?1",
        *found, f.next_step, f.next_step_date, attendees_text(f), now,
        placed ? std::optional(placed->start) : std::nullopt, placed ? std::optional(placed->end) : std::nullopt,
        days ? std::optional(days->start) : std::nullopt, days ? std::optional(days->end) : std::nullopt));
    return *found;
  }
  const std::string id = uuid_v4();
  ZV_CHECK(db.execute(
      "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, notes, planned_date, created_by, attendees, "
      "deal_id, updated_at) VALUES (?1, 'local', ?2, 'task', ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      id, f.workspace_id, f.next_step, "Pipeline: " + f.deal_title, f.next_step_date, f.created_by, attendees_text(f),
      deal_id, now));
  return id;
}

Result<void> DealTasks::remove(store::Db& db, std::string_view deal_id) {
  auto found = find(db, deal_id);
  // No task for the deal counts as success, so removing twice is fine.
  if (!found) return {};
  return db.execute("DELETE FROM calendar_entries WHERE id = ?1", *found);
}

}  // namespace zv::calendar
