#include "calendar/deal_tasks.h"

#include "core/encode.h"
#include "core/uuid.h"

namespace zv::calendar {

namespace {
std::optional<std::string> attendees_text(const DealTaskFields& f) {
  if (!f.attendee) return std::nullopt;
  return write_json_string_array({*f.attendee});
}
}  // namespace

std::optional<std::string> DealTasks::find(store::Db& db, std::string_view deal_id) {
  auto id = db.query_value<std::string>("SELECT id FROM calendar_entries WHERE deal_id = ?1", deal_id);
  return id ? *id : std::nullopt;
}

Result<std::string> DealTasks::upsert(store::Db& db, std::string_view deal_id, const DealTaskFields& f,
                                      std::int64_t now) {
  if (auto found = find(db, deal_id)) {
    ZV_CHECK(db.execute(
        "UPDATE calendar_entries SET title = ?2, planned_date = ?3, attendees = ?4, completed_at = NULL, updated_at = ?5 "
        "WHERE id = ?1",
        *found, f.next_step, f.next_step_date, attendees_text(f), now));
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
  if (!found) return {};
  return db.execute("DELETE FROM calendar_entries WHERE id = ?1", *found);
}

}  // namespace zv::calendar
