/*
 * Moves the open work of a departing workspace member to another account. reassign_departing
 * collects the matching entries, then replaces the assignee and the attendee lists in one
 * transaction, or only counts them in a dry run. reassign_departing_entries wraps it for the app:
 * it picks the target account, checks the cached role, holds the lock for the database work, and
 * sends the change event after releasing it.
 */
#include "calendar/handover.h"

#include <algorithm>
#include <vector>

#include "calendar/entry.h"
#include "calendar/services.h"
#include "core/encode.h"
#include "store/db_state.h"
#include "store/row.h"
#include "store/transaction.h"
#include "sync/session.h"

namespace zv::calendar {

namespace {

// An attendee text that is not a JSON array of texts counts as nobody.
std::vector<std::string> attendee_list(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  Json parsed = Json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& v : parsed) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

struct Row {
  std::string id;
  std::optional<std::string> attendees;
  std::optional<std::string> assignee;
  bool task = false;
};

}  // namespace

Json hand_over_json(const HandOverCounts& c) {
  return Json{{"tasks", c.tasks}, {"events", c.events}, {"attendeeOnly", c.attendee_only}};
}

// Picks entries not completed that repeat, have no times, or whose first set value of due, end and
// start is not before now. With now 1000, a due time of 900 rules an entry out even if it ends at
// 2000, unless it repeats. Of those, it takes the ones assigned to the account or its e-mail, or
// listing the account as attendee.
Result<HandOverCounts> reassign_departing(store::Db& db, const std::string& workspace_id, const std::string& from_account,
                                          const std::optional<std::string>& from_email, const std::string& to_account,
                                          bool dry_run, std::int64_t now) {
  // An empty address counts as none, so it cannot match an assignee stored as an empty text.
  const std::optional<std::string> email =
      from_email && !from_email->empty() ? from_email : std::optional<std::string>();
  // The workspace and its direct children; grandchildren keep their work. Attendees match by
  // whole list element, so "a%" or a longer id holding the departing one matches nothing.
  auto st = ZV_TRY(db.prepare(
      "SELECT e.id, e.attendees, e.assignee_user_id, (e.type = 'task' OR e.project_id IS NOT NULL)\n"
      "FROM main.calendar_entries e\n"
      "WHERE e.workspace_id IN (SELECT id FROM main.workspaces WHERE id = ?4 OR parent_id = ?4)\n"
      "AND e.completed_at IS NULL\n"
      "AND (e.recurrence_rule IS NOT NULL\n"
      "  OR COALESCE(e.due_unix, e.end_unix, e.start_unix) >= ?3\n"
      "  OR (e.due_unix IS NULL AND e.end_unix IS NULL AND e.start_unix IS NULL))\n"
      "AND (e.assignee_user_id IN (?1, ?2)\n"
      "  OR (json_valid(e.attendees) AND json_type(e.attendees) = 'array'\n"
      "      AND EXISTS (SELECT 1 FROM json_each(e.attendees) a WHERE a.type = 'text' AND a.value = ?1)))"));
  ZV_CHECK(st.bind(1, from_account));
  ZV_CHECK(st.bind(2, email));
  ZV_CHECK(st.bind(3, now));
  ZV_CHECK(st.bind(4, workspace_id));
  std::vector<Row> rows;
  while (ZV_TRY(st.step())) {
    Row r;
    r.id = st.text(0);
    // A list or an assignee of another kind is none, as no text is.
    r.attendees = store::column<std::optional<std::string>>(st, 1).value_or(std::nullopt);
    r.assignee = store::column<std::optional<std::string>>(st, 2).value_or(std::nullopt);
    r.task = ZV_TRY(store::column<std::optional<bool>>(st, 3)).value_or(false);
    rows.push_back(std::move(r));
  }
  // The rows are held in memory and the query is reset before the updates, so the table is not
  // changed under a running SELECT.
  st.reset();

  HandOverCounts counts;
  auto run = [&]() -> Result<void> {
    for (const auto& r : rows) {
      auto list = attendee_list(r.attendees);
      // With A leaving and B taking over, ["A","C"] becomes ["C","B"] when A was the assignee and
      // ["C"] when A only attended. The check for B keeps it from being listed twice.
      std::erase(list, from_account);
      const bool assigned = r.assignee && (*r.assignee == from_account || (email && *r.assignee == *email));
      if (assigned) {
        if (std::find(list.begin(), list.end(), to_account) == list.end()) list.push_back(to_account);
        // Counted in a dry run as well, so both runs report alike; rewritten grows only with real
        // updates and decides whether an event is sent.
        ++(r.task ? counts.tasks : counts.events);
        if (!dry_run) {
          ZV_CHECK(db.execute("UPDATE main.calendar_entries SET assignee_user_id = ?2, attendees = ?3,\n"
                              "updated_at = ?4 WHERE id = ?1",
                              r.id, to_account, write_json_string_array(list), now));
          ++counts.rewritten;
        }
      } else {
        ++counts.attendee_only;
        if (!dry_run) {
          ZV_CHECK(db.execute("UPDATE main.calendar_entries SET attendees = ?2, updated_at = ?3 WHERE id = ?1", r.id,
                              write_json_string_array(list), now));
          ++counts.rewritten;
        }
      }
    }
    return {};
  };
  if (dry_run) {
    ZV_CHECK(run());
  } else {
    // One failed update undoes the ones before it; a dry run writes nothing and needs no
    // transaction.
    ZV_CHECK(store::in_transaction(db, run));
  }
  return counts;
}

Result<Json> reassign_departing_entries(commands::AppHandle& app, const std::string& workspace_id,
                                        const std::string& from_account, const std::optional<std::string>& from_email,
                                        const std::optional<std::string>& to_account, bool dry_run) {
  std::optional<std::string> target = to_account;
  // With no target named, the work goes to the signed-in account.
  if (!target) {
    if (auto* session = app.states().try_get<sync::SyncSession>()) target = sync::current_account_id(*session);
  }
  if (!target) return fail("Not signed in");
  if (auto* cache = app.states().try_get<sync::MembershipCache>()) {
    if (auto role = sync::cached_workspace_role(*cache, workspace_id); role && *role != "owner" && *role != "admin")
      return fail("Only the workspace owner or an admin can do that.");
  }
  HandOverCounts counts;
  {
    auto l = ZV_TRY(app.states().get<store::DbState>().lock("calendar: hand over a departing member's entries"));
    counts = ZV_TRY(reassign_departing(*l, workspace_id, from_account, from_email, *target, dry_run, now_seconds()));
  }
  if (counts.rewritten > 0) emit_calendar_changed_event(app, workspace_id);
  return hand_over_json(counts);
}

}  // namespace zv::calendar
