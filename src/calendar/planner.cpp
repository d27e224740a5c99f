/*
 * Answers the planner's morning and evening questions with queries over calendar_entries. Lists of
 * open tasks go through query_open_tasks, which adds the caller's condition and order to a fixed
 * base query; finished tasks have a query of their own. Each public reading takes the database
 * lock once and holds it for all its queries, so its lists describe one state of the connection.
 * If a query fails, the whole reading fails.
 */
#include "calendar/planner.h"

#include <limits>

namespace zv::calendar {

namespace {

// Collects the rows in query order. An error in a step or in reading a row drops what was gathered
// so far.
Result<std::vector<CalendarEntry>> read_all(store::Stmt& stmt) {
  std::vector<CalendarEntry> out;
  while (ZV_TRY(stmt.step())) out.push_back(ZV_TRY(read_calendar_entry(stmt)));
  return out;
}

// Leaves out tasks planned for today, which dueToday already lists. The IS NULL test is needed
// because NULL <> ?2 is not true in SQL and would drop started tasks without a planned day.
constexpr std::string_view kInFlight =
    "started_at_unix IS NOT NULL AND project_id IS NOT NULL\nAND (planned_date IS NULL OR planned_date <> ?2)";
constexpr std::string_view kInFlightOrder = "ORDER BY started_at_unix LIMIT 20";

}  // namespace

// condition and order become part of the SQL text, so callers pass fixed text and leave values to
// the parameters. The condition is put in parentheses so that an OR in it cannot escape the
// filters before it.
Result<std::vector<CalendarEntry>> query_open_tasks(store::Db& db, const OptText& workspace_id, std::string_view today,
                                                    std::string_view condition, std::string_view order) {
  std::string sql = fmt::format(
      "SELECT {} FROM calendar_entries\n"
      "WHERE user_id = ?1 AND type = 'task' AND completed_at IS NULL\n"
      "AND recurrence_rule IS NULL AND ({})\n",
      ENTRY_COLUMNS, condition);
  // Parameter ?3 exists only when a workspace is given, so this test and the one around the bind
  // must stay the same. Without a workspace the query covers all of them and personal tasks too.
  if (workspace_id) sql += "AND workspace_id = ?3\n";
  sql += order;
  auto stmt = ZV_TRY(db.prepare_cached(sql));
  ZV_CHECK(stmt.bind_all(kLocalUser, today));
  if (workspace_id) ZV_CHECK(stmt.bind(3, *workspace_id));
  return read_all(stmt);
}

Json serialize_planner_candidates(const PlannerCandidates& c) {
  // Assigned one by one: an initializer list would copy every record.
  Json j = Json::object();
  j["rolledOver"] = entries_json(c.rolled_over);
  j["dueToday"] = entries_json(c.due_today);
  j["backlog"] = entries_json(c.backlog);
  j["inFlight"] = entries_json(c.in_flight);
  return j;
}

// The first three conditions split the open tasks by planned day: before today, today, and later
// or none. In-flight tasks may appear a second time, in rolledOver or backlog. Days are compared
// as text, which follows the calendar only for zero-padded YYYY-MM-DD.
Result<PlannerCandidates> planner_candidates(store::DbState& state, const OptText& workspace_id,
                                             const std::string& today) {
  auto lock = ZV_TRY(state.lock("planner candidates"));
  auto& db = *lock;
  PlannerCandidates c;
  c.rolled_over = ZV_TRY(query_open_tasks(db, workspace_id, today, "planned_date IS NOT NULL AND planned_date < ?2",
                                          "ORDER BY planned_date, sort_order"));
  c.due_today = ZV_TRY(query_open_tasks(db, workspace_id, today, "planned_date = ?2", "ORDER BY sort_order"));
  // SQLite sorts NULL first in ascending order, so among equals in priority and deferrals a task
  // that was never planned precedes one with a date.
  c.backlog = ZV_TRY(query_open_tasks(
      db, workspace_id, today, "(planned_date IS NULL OR planned_date > ?2)",
      "ORDER BY priority DESC, defer_count DESC, COALESCE(first_planned_date, planned_date) LIMIT 40"));
  c.in_flight = ZV_TRY(query_open_tasks(db, workspace_id, today, kInFlight, kInFlightOrder));
  return c;
}

Json serialize_shutdown_summary(const ShutdownSummary& s) {
  Json j = Json::object();
  j["completedToday"] = entries_json(s.completed_today);
  j["unfinishedToday"] = entries_json(s.unfinished_today);
  j["inFlight"] = entries_json(s.in_flight);
  return j;
}

Result<ShutdownSummary> shutdown_summary(store::DbState& state, const OptText& workspace_id, const std::string& today,
                                         std::int64_t day_start, const OptInt& day_end) {
  std::int64_t end = 0;
  // A start near the top of the integer range would overflow when a day is added, which is
  // undefined for signed integers, so the end is capped at the largest value instead.
  if (day_end) end = *day_end;
  else if (__builtin_add_overflow(day_start, std::int64_t{86'400}, &end)) end = std::numeric_limits<std::int64_t>::max();
  auto lock = ZV_TRY(state.lock("planner shutdown summary"));
  auto& db = *lock;
  ShutdownSummary s;
  {
    // The end is exclusive, so a task finished exactly at midnight counts for the next day alone.
    // Series masters are not filtered out here, unlike in query_open_tasks, and the second time
    // bound moves the workspace to ?4.
    std::string sql = fmt::format(
        "SELECT {} FROM calendar_entries\n"
        "WHERE user_id = ?1 AND type = 'task'\n"
        "AND completed_at >= ?2 AND completed_at < ?3\n",
        ENTRY_COLUMNS);
    if (workspace_id) sql += "AND workspace_id = ?4\n";
    sql += "ORDER BY completed_at DESC";
    auto stmt = ZV_TRY(db.prepare_cached(sql));
    ZV_CHECK(stmt.bind_all(kLocalUser, day_start, end));
    if (workspace_id) ZV_CHECK(stmt.bind(4, *workspace_id));
    s.completed_today = ZV_TRY(read_all(stmt));
  }
  // Same condition and order as dueToday in the morning, so what is left of that list shows up
  // here.
  s.unfinished_today = ZV_TRY(query_open_tasks(db, workspace_id, today, "planned_date = ?2", "ORDER BY sort_order"));
  s.in_flight = ZV_TRY(query_open_tasks(db, workspace_id, today, kInFlight, kInFlightOrder));
  return s;
}

}  // namespace zv::calendar
