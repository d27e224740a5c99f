/*
 * Stores and serves a project's board: its columns, and its tasks as cards in them. Reading
 * gathers the project, columns, cards and tag links under one database lock. Changes run under
 * that lock too and ask whether the workspace's projects may be written before they touch a row.
 * The change event goes out only after the lock has been released, and a call that fails returns
 * earlier and sends none. Moving a card does more than set its column: it can also complete,
 * reopen or start the task and add to its log.
 */
#include "calendar/board.h"

#include <algorithm>
#include <unordered_map>

#include "calendar/commands.h"
#include "calendar/services.h"
#include "core/uuid.h"
#include "store/transaction.h"
#include "store/workspaces.h"
#include "sync/session.h"

namespace zv::calendar {

namespace {

// The workspace a column's project belongs to; none for a personal project or no project.
OptText status_workspace(store::Db& db, std::string_view status_id) {
  // The result and the value inside it are both tested before the double dereference: a failed
  // query, an unknown column and an empty project_id all end in none.
  auto project = db.query_value<std::string>("SELECT project_id FROM calendar_statuses WHERE id = ?1", status_id);
  if (!project || !*project) return std::nullopt;
  auto p = load_project(db, **project);
  return p ? p->workspace_id : OptText();
}

OptText project_workspace_of(store::Db& db, std::string_view project_id) {
  auto p = load_project(db, project_id);
  return p ? p->workspace_id : OptText();
}

}  // namespace

// Reads by position, so the order must match the SELECT in list_board: id, project_id, name,
// sort_order, is_done.
Result<CalendarStatus> read_status_row(const store::Stmt& row) {
  CalendarStatus s;
  s.id = ZV_TRY(col_text(row, 0));
  s.project_id = ZV_TRY(col_text(row, 1));
  s.name = ZV_TRY(col_text(row, 2));
  s.sort_order = ZV_TRY(col_int(row, 3));
  s.is_done = ZV_TRY(col_int(row, 4)) != 0;
  return s;
}

Json serialize_status(const CalendarStatus& s) {
  return Json{{"id", s.id}, {"projectId", s.project_id}, {"name", s.name}, {"sortOrder", s.sort_order},
              {"isDone", s.is_done}};
}

Json serialize_board(const ProjectBoard& b) {
  Json statuses = Json::array();
  for (const auto& s : b.statuses) statuses.push_back(serialize_status(s));
  Json j = Json::object();
  // Assigned one by one: an initializer list would copy every card.
  j["project"] = serialize_project(b.project);
  j["statuses"] = std::move(statuses);
  j["cards"] = entries_json(b.cards);
  return j;
}

Result<ProjectBoard> list_board(store::DbState& state, const std::string& project_id) {
  // Held until the board is complete, so no other holder of this lock can change cards or tags
  // between the queries.
  auto lock = ZV_TRY(state.lock("board list"));
  auto& db = *lock;
  ProjectBoard b;
  b.project = ZV_TRY(load_project(db, project_id));
  {
    auto stmt = ZV_TRY(db.prepare_cached(
        "SELECT id, project_id, name, sort_order, is_done FROM calendar_statuses "
        "WHERE project_id = ?1 ORDER BY sort_order, name"));
    ZV_CHECK(stmt.bind(1, project_id));
    while (ZV_TRY(stmt.step())) b.statuses.push_back(ZV_TRY(read_status_row(stmt)));
  }
  {
    // Among cards with the same sort_order, one without a start counts as 0 and so comes before
    // one starting in 2024.
    auto stmt = ZV_TRY(db.prepare_cached(fmt::format(
        "SELECT {} FROM calendar_entries WHERE user_id = ?1 AND project_id = ?2 AND type = 'task' "
        "ORDER BY sort_order, COALESCE(start_unix, 0)",
        ENTRY_COLUMNS)));
    ZV_CHECK(stmt.bind_all(kLocalUser, project_id));
    while (ZV_TRY(stmt.step())) b.cards.push_back(ZV_TRY(read_calendar_entry(stmt)));
  }
  // One pass over the project's links instead of a lookup per card.
  {
    // The join repeats the card query's conditions, so only links of the cards loaded above are
    // read.
    auto stmt = ZV_TRY(db.prepare_cached(
        "SELECT t.entry_id, t.tag_id FROM entry_tags t JOIN calendar_entries e ON e.id = t.entry_id "
        "WHERE e.user_id = ?1 AND e.project_id = ?2 AND e.type = 'task'"));
    ZV_CHECK(stmt.bind_all(kLocalUser, project_id));
    std::unordered_map<std::string, std::vector<std::string>> tags;
    while (ZV_TRY(stmt.step())) tags[ZV_TRY(col_text(stmt, 0))].push_back(ZV_TRY(col_text(stmt, 1)));
    for (auto& card : b.cards)
      if (auto it = tags.find(card.id); it != tags.end()) {
        card.tag_ids = it->second;
        // The link query has no ORDER BY; sorting here gives a card the same tag order at every
        // load.
        std::sort(card.tag_ids.begin(), card.tag_ids.end());
      }
  }
  return b;
}

Result<Json> create_status(store::DbState& state, commands::AppHandle& app, const std::string& project_id,
                           const std::string& name) {
  // Trimmed before the test, so a name of spaces alone is refused too, before the lock is taken.
  const std::string clean = sync::trim_text(name);
  if (clean.empty()) return fail(kColumnNameRequired);
  CalendarStatus s;
  {
    auto lock = ZV_TRY(state.lock("board add column"));
    auto& db = *lock;
    ZV_CHECK(check_projects_write(db, project_workspace_of(db, project_id)));
    s.id = uuid_v4();
    s.project_id = project_id;
    s.name = clean;
    // The new column goes last: with positions 0, 1 and 4 it gets 5. In a project without columns
    // MAX is NULL and COALESCE makes it 0.
    if (auto v = db.query_value<std::int64_t>(
            "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM calendar_statuses WHERE project_id = ?1", project_id);
        v && *v)
      s.sort_order = **v;
    // Only at creation does the name decide whether this is a done column; update_status changes
    // the flag only when it is given one.
    s.is_done = name_has_word(clean, DONE_WORDS);
    ZV_CHECK(db.execute(
        "INSERT INTO calendar_statuses (id, project_id, name, sort_order, is_done) VALUES (?1, ?2, ?3, ?4, ?5)", s.id,
        s.project_id, s.name, s.sort_order, s.is_done));
  }
  app.emit("calendar-changed", nullptr);
  return serialize_status(s);
}

Result<void> update_status(store::DbState& state, commands::AppHandle& app, const std::string& id,
                           const OptText& name, const std::optional<bool>& is_done) {
  const OptText clean = name ? OptText(sync::trim_text(*name)) : OptText();
  {
    auto lock = ZV_TRY(state.lock("board change column"));
    auto& db = *lock;
    ZV_CHECK(check_projects_write(db, status_workspace(db, id)));
    // An absent flag must reach the statement as NULL, not as 0, or a plain rename would clear
    // is_done.
    const std::optional<std::int64_t> done = is_done ? std::optional<std::int64_t>(*is_done ? 1 : 0) : std::nullopt;
    // COALESCE keeps the stored value wherever NULL is bound, so one statement serves a new name,
    // a new flag or both.
    ZV_CHECK(db.execute("UPDATE calendar_statuses SET name = COALESCE(?2, name), is_done = COALESCE(?3, is_done) "
                        "WHERE id = ?1",
                        id, clean, done));
  }
  app.emit("calendar-changed", nullptr);
  return {};
}

Result<void> reorder_statuses(store::DbState& state, commands::AppHandle& app,
                              const std::vector<std::string>& ordered_ids) {
  {
    auto lock = ZV_TRY(state.lock("board order columns"));
    auto& db = *lock;
    // Every column is checked before the first write, because the list may name columns of
    // different projects.
    for (const auto& id : ordered_ids) ZV_CHECK(check_projects_write(db, status_workspace(db, id)));
    // All positions or none: a half-applied order would leave columns sharing places.
    ZV_CHECK(store::in_transaction(db, [&]() -> Result<void> {
      // Places follow the list from 0: the order c, a, b gives c 0, a 1 and b 2. Columns not in
      // the list keep the place they had.
      std::int64_t position = 0;
      for (const auto& id : ordered_ids)
        ZV_CHECK(db.execute("UPDATE calendar_statuses SET sort_order = ?2 WHERE id = ?1", id, position++));
      return {};
    }));
  }
  app.emit("calendar-changed", nullptr);
  return {};
}

Result<void> delete_status(store::DbState& state, commands::AppHandle& app, const std::string& id,
                           const OptText& reassign_to) {
  {
    auto lock = ZV_TRY(state.lock("board delete column"));
    auto& db = *lock;
    ZV_CHECK(check_projects_write(db, status_workspace(db, id)));
    // Both steps or neither: if the delete fails, the cards return to the column they were in.
    ZV_CHECK(store::in_transaction(db, [&]() -> Result<void> {
      // With no column to reassign to, NULL is bound: the cards stay tasks of the project but
      // stand in no column.
      ZV_CHECK(db.execute("UPDATE calendar_entries SET status_id = ?2 WHERE status_id = ?1", id, reassign_to));
      return db.execute("DELETE FROM calendar_statuses WHERE id = ?1", id);
    }));
  }
  app.emit("calendar-changed", nullptr);
  return {};
}

Result<void> move_card(store::DbState& state, commands::AppHandle& app, const std::string& entry_id,
                       const std::string& status_id, const std::optional<double>& sort_order) {
  // Kept outside the locked block because the event sent after it needs the workspace.
  OptText workspace;
  {
    auto lock = ZV_TRY(state.lock("board move card"));
    auto& db = *lock;
    bool target_done = false;
    if (auto v = db.query_value<std::int64_t>("SELECT is_done FROM calendar_statuses WHERE id = ?1", status_id);
        v && *v)
      target_done = **v != 0;
    bool started = false, completed = false, repeating = false;
    {
      // Read before the update, which may itself set or clear completed_at; afterwards it could no
      // longer be told whether the task had been completed already.
      auto flags = ZV_TRY(db.prepare_cached(
          "SELECT started_at_unix IS NOT NULL, completed_at IS NOT NULL, recurrence_rule IS NOT NULL "
          "FROM calendar_entries WHERE id = ?1 AND user_id = ?2"));
      ZV_CHECK(flags.bind_all(entry_id, kLocalUser));
      if (!ZV_TRY(flags.step())) return fail(store::kNoRowsText);
      started = flags.int64(0) != 0;
      completed = flags.int64(1) != 0;
      repeating = flags.int64(2) != 0;
    }
    workspace = entry_workspace_id(db, entry_id);
    ZV_CHECK(check_projects_write(db, workspace));
    // A repeating task is not completed by landing in a done column; it takes the other statement,
    // which leaves completed_at NULL.
    const bool completes = target_done && !repeating;
    const auto now = now_seconds();
    // Both statements take the same five parameters. The first keeps an earlier completion time: a
    // task completed at 100 and moved to another done column at 200 keeps 100, while updated_at
    // becomes 200. The second reopens a completed task. Without a sort_order the card keeps the
    // one it had.
    ZV_CHECK(db.execute(completes ? "UPDATE calendar_entries SET status_id = ?2,\n"
                                    "sort_order = COALESCE(?3, sort_order),\n"
                                    "completed_at = COALESCE(completed_at, ?4), updated_at = ?4\n"
                                    "WHERE id = ?1 AND user_id = ?5"
                                  : "UPDATE calendar_entries SET status_id = ?2,\n"
                                    "sort_order = COALESCE(?3, sort_order),\n"
                                    "completed_at = NULL, updated_at = ?4\n"
                                    "WHERE id = ?1 AND user_id = ?5",
                        entry_id, status_id, sort_order, now, kLocalUser));
    if (db.changes() == 0) return fail(store::kNoRowsText);
    const std::string name =
        db.query_value<std::string>("SELECT name FROM calendar_statuses WHERE id = ?1", status_id)
            .value_or(std::nullopt)
            .value_or("");
    // Log entries are extras: their failure is ignored and the move stands. A column whose name
    // cannot be read adds no such entry.
    if (!name.empty()) (void)append_entry_log(db, entry_id, "auto", "Moved to " + name, now);
    if (completes) {
      // Moving an already completed task between done columns logs no second completion.
      if (!completed) (void)append_entry_log(db, entry_id, "auto", "Completed", now);
    } else if (name_has_word(name, START_WORDS) && !started) {
      // The start is stamped only while the task has none, so going back to such a column later
      // keeps the first time.
      const auto at = now_seconds();
      (void)db.execute("UPDATE calendar_entries SET started_at_unix = ?2 WHERE id = ?1", entry_id, at);
      (void)append_entry_log(db, entry_id, "auto", "Started", at);
    }
  }
  emit_calendar_changed_event(app, workspace);
  return {};
}

}  // namespace zv::calendar
