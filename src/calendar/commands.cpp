/*
 * Carries out the calendar commands: listing a window of time, editing entries and single
 * occurrences, answering invitations and starting tasks. A repeating entry is one master row plus
 * overrides keyed by the occurrence's time, so an edit changes the master, writes an override, or
 * cuts the series and inserts a new one. The writers from create_entry to complete_entry take the
 * database lock in an inner block, check the workspace's permission, write, and send the change
 * event only after the block has released the lock. Listings read single rows and expanded
 * occurrences separately and merge them. The registration at the end ties command names and JSON
 * keys to these functions.
 */
#include "calendar/commands.h"

#include <date/date.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "calendar/all_day.h"
#include "calendar/series.h"
#include "calendar/services.h"
#include "commands/command.h"
#include "core/encode.h"
#include "core/log.h"
#include "core/uuid.h"
#include "store/transaction.h"
#include "store/workspaces.h"
#include "sync/apply.h"
#include "sync/session.h"
#include "workspaces/window_open.h"

namespace zv::calendar {

namespace {

using commands::Application;
using commands::AppHandle;
using commands::Arg;
using commands::CommandKind;
using commands::OptArg;
using commands::State;
using commands::command;
using commands::params;
using StringList = std::vector<std::string>;

std::string trimmed(std::string_view s) { return sync::trim_text(s); }

// Absent, empty and whitespace-only text count alike. A blank repeat rule is therefore neither
// checked nor given a time zone.
bool blank(const OptText& s) { return !s || trimmed(*s).empty(); }

// Empty when no sync session is registered in the app's states as well as when the session has no
// account; callers treat both as signed out.
OptText signed_in_account(AppHandle& app) {
  if (auto* session = app.states().try_get<sync::SyncSession>()) return sync::current_account_id(*session);
  return std::nullopt;
}

// Stored days must be real calendar days; the key is named inside "invalid args".
Result<void> check_day(std::string_view command_name, std::string_view key, const OptText& day) {
  // No day at all passes, as the field is optional. For "2024-02-30" the text reads: invalid
  // value: string "2024-02-30", expected a day YYYY-MM-DD. The JSON dump supplies the quotes and
  // escapes whatever was typed.
  if (!day || is_calendar_day(*day)) return {};
  return fail(commands::detail::invalid_args(
      key, command_name, fmt::format("invalid value: string {}, expected a day YYYY-MM-DD", Json(*day).dump())));
}

// Runs before the database lock is taken, and the first failing check gives the answer: title,
// then day, then repeat rule. A rule that could not be expanded is refused here, since the listing
// depends on expansion to show a series.
Result<void> check_input(std::string_view command_name, const EntryInput& in) {
  if (trimmed(in.title).empty()) return fail(kTitleRequired);
  ZV_CHECK(check_day(command_name, "plannedDate", in.planned_date));
  if (!blank(in.recurrence_rule) && !rule_expands(*in.recurrence_rule))
    return fail("Repeat rule not understood: {}", *in.recurrence_rule);
  return {};
}

// An unknown scope counts as "all".
enum class Scope { This, ThisAndFuture, All };
// Only the two exact strings select a narrower scope; a missing one is "all" too. Callers also
// need an occurrence time before they act on a narrower scope.
Scope entry_scope(const OptText& s) {
  if (s == "this") return Scope::This;
  if (s == "this_and_future") return Scope::ThisAndFuture;
  return Scope::All;
}

// Keeps "not given" apart from "given but empty": no list becomes SQL NULL, an empty one becomes a
// JSON array without elements. update_whole relies on this to keep the stored attendees in the
// first case and clear them in the second.
std::optional<std::string> json_list(const std::optional<StringList>& list) {
  if (!list) return std::nullopt;
  return write_json_string_array(*list);
}

// Clears the entry's tags and writes the given ones, so the list is the full new state and not an
// addition. These are several statements: the caller's transaction is what keeps the old tags if
// an insert fails.
Result<void> replace_tags(store::Db& db, std::string_view id, const StringList& tags) {
  ZV_CHECK(db.execute("DELETE FROM entry_tags WHERE entry_id = ?1", id));
  // OR IGNORE lets a tag that is named twice pass where a unique key would refuse the second row.
  for (const auto& tag : tags)
    ZV_CHECK(db.execute("INSERT OR IGNORE INTO entry_tags (entry_id, tag_id) VALUES (?1, ?2)", id, tag));
  return {};
}

// Only the delete of the entry itself can fail the call; errors while clearing its tags and
// overrides are dropped. An id that matches no row is not an error.
Result<void> delete_whole_entry(store::Db& db, std::string_view id) {
  ZV_CHECK(db.execute("DELETE FROM calendar_entries WHERE id = ?1 AND user_id = ?2", id, kLocalUser));
  (void)db.execute("DELETE FROM entry_tags WHERE entry_id = ?1", id);
  (void)db.execute("DELETE FROM calendar_overrides WHERE master_id = ?1", id);
  return {};
}

OptText local_tz_name() { return local_time_zone(); }

// "YYYY-MM-DD" of the day `days` before the given one.
std::string day_minus(const std::string& day, int days) {
  // The subtraction runs on a day count, so it crosses months and leap days correctly: seven days
  // before "2024-03-03" is "2024-02-25". The input comes from local_date and is not checked again.
  int y = 0, m = 0, d = 0;
  std::sscanf(day.c_str(), "%d-%d-%d", &y, &m, &d);
  const auto shifted = date::sys_days{date::year{y} / m / d} - date::days{days};
  return date::format("%Y-%m-%d", shifted);
}

// The values for ?2, ?3 and ?4 of due_condition(), in that order; ?1 is the user.
struct DueBinds {
  std::int64_t now;
  std::string today;
  std::string week_ago;
};
// All three values come from one reading of the clock, so the day and the instant cannot fall on
// different sides of midnight.
DueBinds due_binds() {
  const auto now = now_seconds();
  auto today = local_date(default_zone(), now);
  return {now, today, day_minus(today, 7)};
}

}  // namespace

// ---- shared writers --------------------------------------------------------------------

Result<void> check_calendar_write(store::Db& db, const OptText& workspace_id) {
  return check_area_write(db, workspace_id, "calendar", kReadOnlyCalendar);
}

// Refuses only when the stored levels say "read" or "none" for this workspace and area, as in
// {"w1": {"calendar": "read"}}. An entry without a workspace, no stored levels, a workspace not
// listed or any other level lets the write go on. The refusal text is the caller's, so other areas
// can share the check.
Result<void> check_area_write(store::Db& db, const OptText& workspace_id, std::string_view area,
                              std::string_view refusal) {
  if (!workspace_id) return {};
  auto stored = sync::sync_state_get(db, "perm_levels");
  if (!stored) return {};
  // Parsing with exceptions switched off gives a discarded value for broken JSON; that is not an
  // object, so the next line ends the check.
  const Json levels = Json::parse(*stored, nullptr, false);
  if (!levels.is_object()) return {};
  auto ws = levels.find(*workspace_id);
  if (ws == levels.end() || !ws->is_object()) return {};
  auto level = ws->find(area);
  if (level != ws->end() && level->is_string() && (*level == "read" || *level == "none"))
    return fail(std::string(refusal));
  return {};
}

// Writes the row and its tags and returns the new id. It checks neither input nor permission and
// opens no transaction, so the caller must have done all that; split_series uses it for the new
// half of a series.
Result<std::string> insert_entry(store::Db& db, const EntryInput& in, const OptText& account_id, std::int64_t now) {
  const std::string id = uuid_v4();
  // The entry goes to the end of its workspace's order: after a highest value of 4 it gets 5, in
  // an empty workspace 0. IS instead of = lets entries without a workspace count among themselves,
  // as NULL = NULL is not true in SQL. If the query fails the order stays 0.
  double sort_order = 0;
  if (auto v = db.query_value<double>(
          "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM calendar_entries WHERE user_id = ?1 AND (workspace_id IS ?2)",
          kLocalUser, in.workspace_id);
      v && *v)
    sort_order = **v;
  // The given assignee wins, then the signed-in account, then the local user.
  const std::string assignee = in.assignee_user_id ? *in.assignee_user_id : account_id.value_or(kLocalUser);
  // Attendees are filled in only when none were given; an empty list stays empty. An assignee "u2"
  // becomes the sole attendee. The local user or an assignee containing @ does not qualify, and
  // then the signed-in account is used if there is one.
  std::optional<StringList> attendees = in.attendees;
  if (!attendees) {
    if (assignee != kLocalUser && assignee.find('@') == std::string::npos) attendees = StringList{assignee};
    else if (account_id) attendees = StringList{*account_id};
  }
  // A repeating entry without a zone takes this computer's; one that does not repeat stays
  // without.
  OptText tz = in.tz;
  if (!tz && !blank(in.recurrence_rule)) tz = local_tz_name();
  // An all-day span is its days as this computer reads the midnights it was given.
  const auto dates = in.all_day ? all_day_days(in.start_unix, in.end_unix, std::nullopt, std::nullopt) : std::nullopt;
  // Values bind by position, so columns, placeholders and arguments must change together. The
  // planned day is bound twice, as ?15 and as ?22, because the first planned day starts out equal
  // to it. A missing priority becomes 1.
  ZV_CHECK(db.execute(
      "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, notes, category_id, project_id, "
      "status_id, assignee_user_id, start_unix, end_unix, all_day, estimate_minutes, planned_date, due_unix, "
      "remind_offset_minutes, sort_order, tz, recurrence_rule, priority, first_planned_date, is_milestone, away, "
      "colour, created_by, attendees, updated_at, buffer_before_minutes, buffer_after_minutes, attachments, "
      "start_date, end_date) VALUES "
      "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,?24,?25,?26,?27,?28,?29,"
      "?30,?31,?32,?33)",
      id, kLocalUser, in.workspace_id, in.type, trimmed(in.title), in.notes, in.category_id, in.project_id,
      in.status_id, assignee, in.start_unix, in.end_unix, in.all_day, in.estimate_minutes, in.planned_date,
      in.due_unix, in.remind_offset_minutes, sort_order, tz, in.recurrence_rule, in.priority.value_or(1),
      in.planned_date, in.is_milestone, in.away, in.colour, account_id, json_list(attendees), now,
      in.buffer_before_minutes, in.buffer_after_minutes, in.attachments, dates ? OptText(dates->start) : OptText(),
      dates ? OptText(dates->end) : OptText()));
  ZV_CHECK(replace_tags(db, id, in.tag_ids));
  return id;
}

// ?5 serves as both the time of the line and its updated_at. The workspace is copied from the
// entry as it is now, and the author is the account id kept in the sync state, which may be
// absent.
Result<void> append_entry_log(store::Db& db, std::string_view entry_id, std::string_view kind, std::string_view text,
                              std::int64_t now) {
  return db.execute(
      "INSERT INTO calendar_entry_log (id, user_id, workspace_id, entry_id, at_unix, author, kind, text, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?5)",
      uuid_v4(), kLocalUser, entry_workspace_id(db, entry_id), entry_id, now, sync::sync_state_get(db, "account_id"),
      kind, text);
}

// Picks the column a started task belongs in, from the project's columns that are not done, in
// board order. The first whose name holds a start word wins; otherwise it is the second open
// column. With open columns A, B and C and no such word the answer is B, with A alone there is
// none. No project or a failed query also gives none.
std::optional<BoardColumn> in_progress_status(store::Db& db, std::string_view entry_id) {
  auto project = db.query_value<std::string>("SELECT project_id FROM calendar_entries WHERE id = ?1", entry_id);
  if (!project || !*project) return std::nullopt;
  auto stmt = db.prepare_cached(
      "SELECT id, name FROM calendar_statuses WHERE project_id = ?1 AND is_done = 0 ORDER BY sort_order");
  if (!stmt || !stmt->bind(1, **project)) return std::nullopt;
  std::vector<BoardColumn> open;
  for (;;) {
    auto more = stmt->step();
    // A failed read gives up altogether instead of choosing from half the columns.
    if (!more) return std::nullopt;
    if (!*more) break;
    auto id = col_text(*stmt, 0);
    auto name = col_text(*stmt, 1);
    if (id && name) open.push_back({*id, *name});
  }
  for (const auto& c : open) {
    std::string lower = c.name;
    // Only A to Z are lowered, so a start word must be written in lower case to match, and letters
    // beyond ASCII match only in the same case.
    for (auto& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    for (auto word : START_WORDS)
      if (lower.find(word) != std::string::npos) return c;
  }
  // The first open column is taken as the place for work not yet begun, so a lone open column is
  // no answer.
  if (open.size() >= 2) return open[1];
  return std::nullopt;
}

// Open, non-repeating entries that fell due within the last seven days. With times, the due time
// counts before the end and the end before the start. A task without any time counts by its
// planned day: if today is 2024-03-10, days 03-03 to 03-09 qualify and today does not. ISO days
// sort correctly as text. It uses ?1 to ?4, so a caller's own condition starts at ?5.
std::string due_condition() {
  return "user_id = ?1 AND completed_at IS NULL AND recurrence_rule IS NULL AND type <> 'event' AND ("
         "(COALESCE(due_unix, end_unix, start_unix) IS NOT NULL AND COALESCE(due_unix, end_unix, start_unix) "
         "BETWEEN ?2 - 604800 AND ?2) OR (type = 'task' AND due_unix IS NULL AND end_unix IS NULL AND start_unix IS "
         "NULL AND planned_date IS NOT NULL AND planned_date < ?3 AND planned_date >= ?4))";
}

// ---- listing ---------------------------------------------------------------------------

Result<std::vector<CalendarEntry>> single_entries_in_window(store::Db& db, const std::optional<StringList>& scope,
                                                            std::int64_t start, std::int64_t end,
                                                            const std::string& start_date, const std::string& end_date) {
  // The window is half-open in instants and includes both its days. An entry matches by
  // overlapping time, all-day dates, due time or planned day. The all-day end date is exclusive:
  // an entry from the 10th to the 11th covers the 10th only and is not found by a window starting
  // on the 11th. Repeating rows are left to expand_occurrences.
  std::string sql = fmt::format(
      "SELECT {} FROM calendar_entries\n"
      "WHERE user_id = ?1 AND recurrence_rule IS NULL AND (\n"
      "(start_unix IS NOT NULL AND start_unix < ?2 AND COALESCE(end_unix, start_unix) >= ?3)\n"
      "OR (all_day = 1 AND start_date IS NOT NULL AND start_date <= ?5 AND end_date > ?4)\n"
      "OR (due_unix IS NOT NULL AND due_unix >= ?3 AND due_unix < ?2)\n"
      "OR (planned_date IS NOT NULL AND planned_date >= ?4 AND planned_date <= ?5)\n"
      ")",
      ENTRY_COLUMNS);
  // No scope means every workspace, including entries that have none. Otherwise the placeholders
  // follow the five fixed ones: three workspaces become ?6, ?7 and ?8, and the loop further down
  // must bind with the same offset.
  if (scope) {
    sql += " AND workspace_id IN (";
    for (std::size_t i = 0; i < scope->size(); ++i) sql += fmt::format("{}?{}", i ? "," : "", i + 6);
    sql += ")";
  }
  sql += " ORDER BY COALESCE(start_unix, due_unix, 0), sort_order";
  auto stmt = ZV_TRY(db.prepare_cached(sql));
  // The end comes before the start here, because ?2 is the window's end and ?3 its start.
  ZV_CHECK(stmt.bind_all(kLocalUser, end, start, start_date, end_date));
  if (scope)
    for (std::size_t i = 0; i < scope->size(); ++i) ZV_CHECK(stmt.bind(static_cast<int>(i) + 6, (*scope)[i]));
  // The rows are read out before the statement is reset; a read error travels on in the same
  // result.
  auto list = collect_entries(stmt);
  stmt.reset();
  return list;
}

Result<Json> list_entries(store::DbState& state, const OptText& workspace_id, std::int64_t start, std::int64_t end,
                          const std::string& start_date, const std::string& end_date,
                          const std::optional<StringList>& types, const std::optional<StringList>& tag_ids,
                          const std::optional<StringList>& category_ids, bool include_subs) {
  const std::string label = workspace_id.value_or("global");
  // All the database work sits in one lambda, so every early return inside it reaches the single
  // failure log line below, and the lock is gone before anything is logged or turned into JSON.
  auto run = [&]() -> Result<std::vector<CalendarEntry>> {
    auto lock = ZV_TRY(state.lock("calendar list"));
    auto& db = *lock;
    // Copies that came without their dates since the opening keep the days they show now.
    (void)fill_all_day_dates(db);
    std::optional<StringList> scope;
    if (workspace_id) {
      scope = StringList{*workspace_id};
      // Adds direct children that are not archived, one level deep. If they cannot be read the
      // listing goes on with the workspaces found so far.
      if (include_subs) {
        if (auto kids = db.prepare_cached("SELECT id FROM workspaces WHERE parent_id = ?1 AND archived_at IS NULL");
            kids && kids->bind(1, *workspace_id)) {
          while (auto more = kids->step()) {
            if (!*more) break;
            if (auto id = col_text(*kids, 0)) scope->push_back(*id);
          }
        }
      }
    }
    auto list = ZV_TRY(single_entries_in_window(db, scope, start, end, start_date, end_date));
    // Tags live in their own table, so they are fetched per entry; this must happen before the tag
    // filter below looks at them.
    for (auto& e : list) e.tag_ids = entry_tag_ids(db, e.id);
    auto occurrences = ZV_TRY(expand_occurrences(db, scope, start, end));
    for (auto& o : occurrences) list.push_back(std::move(o));
    // Sorts by start, else due time, else 0, and then by the whole part of sort_order, so 3.2 and
    // 3.5 tie. NaN becomes 0 because it would break the ordering std::stable_sort requires. Values
    // beyond 64 bits are clamped, since casting them is undefined behaviour.
    auto key = [](const CalendarEntry& e) {
      const std::int64_t when = e.start_unix ? *e.start_unix : e.due_unix.value_or(0);
      const double s = e.sort_order;
      std::int64_t order = 0;
      if (!std::isnan(s)) {
        if (s >= 9.2233720368547758e18) order = std::numeric_limits<std::int64_t>::max();
        else if (s <= -9.2233720368547758e18) order = std::numeric_limits<std::int64_t>::min();
        else order = static_cast<std::int64_t>(s);
      }
      return std::pair{when, order};
    };
    // Stable, so entries with equal keys keep the order of the query, with single entries ahead of
    // occurrences.
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    auto keep = [&](auto pred) { std::erase_if(list, [&](const CalendarEntry& e) { return !pred(e); }); };
    auto has = [](const StringList& l, const std::string& v) { return std::find(l.begin(), l.end(), v) != l.end(); };
    // An absent or empty filter lets everything through. Within one filter any match is enough,
    // but an entry must pass all the filters given; one without a category fails a category
    // filter.
    if (types && !types->empty()) keep([&](const CalendarEntry& e) { return has(*types, e.type); });
    if (category_ids && !category_ids->empty())
      keep([&](const CalendarEntry& e) { return e.category_id && has(*category_ids, *e.category_id); });
    if (tag_ids && !tag_ids->empty())
      keep([&](const CalendarEntry& e) {
        return std::any_of(e.tag_ids.begin(), e.tag_ids.end(), [&](const auto& t) { return has(*tag_ids, t); });
      });
    return list;
  };
  auto list = run();
  if (!list) {
    logf("calendar list FAILED ws={} {}..{}: {}", label, start_date, end_date, list.error().message);
    return std::unexpected(list.error());
  }
  logf("calendar list ws={} {}..{} -> {} rows", label, start_date, end_date, list->size());
  return entries_json(*list);
}

// The entries behind calendar_due_counts: both use due_condition() with the same binds, so a
// change to the rule reaches list and counts together.
Result<std::vector<CalendarEntry>> list_due_entries(store::DbState& state, const OptText& workspace_id) {
  const auto b = due_binds();
  auto lock = ZV_TRY(state.lock("calendar due list"));
  std::string sql = fmt::format("SELECT {} FROM calendar_entries WHERE {}", ENTRY_COLUMNS, due_condition());
  // The first number free after the four that due_condition() uses.
  if (workspace_id) sql += " AND workspace_id = ?5";
  sql += " ORDER BY COALESCE(due_unix, start_unix, 0)";
  auto stmt = ZV_TRY(lock->prepare_cached(sql));
  ZV_CHECK(stmt.bind_all(kLocalUser, b.now, b.today, b.week_ago));
  if (workspace_id) ZV_CHECK(stmt.bind(5, *workspace_id));
  std::vector<CalendarEntry> out;
  while (ZV_TRY(stmt.step())) out.push_back(ZV_TRY(read_calendar_entry(stmt)));
  // The due query is finished and reset before the tag lookups run their own statements on the
  // same database.
  stmt.reset();
  for (auto& e : out) e.tag_ids = entry_tag_ids(*lock, e.id);
  return out;
}

// Entries without a workspace form a group of their own with a null id. A workspace with nothing
// due has no row at all, not a zero.
Result<std::vector<DueCountRow>> calendar_due_counts(store::DbState& state) {
  const auto b = due_binds();
  auto lock = ZV_TRY(state.lock("calendar due counts"));
  auto stmt = ZV_TRY(lock->prepare_cached(fmt::format(
      "SELECT workspace_id, COUNT(*) FROM calendar_entries WHERE {} GROUP BY workspace_id", due_condition())));
  ZV_CHECK(stmt.bind_all(kLocalUser, b.now, b.today, b.week_ago));
  std::vector<DueCountRow> out;
  while (ZV_TRY(stmt.step())) out.push_back({ZV_TRY(col_opt_text(stmt, 0)), ZV_TRY(col_int(stmt, 1))});
  return out;
}

// ---- writes ----------------------------------------------------------------------------

namespace {

// The answer is read back from the table, so it carries what insert_entry filled in, such as the
// sort order, the assignee and the zone.
Result<Json> create_entry(store::DbState& state, AppHandle& app, const EntryInput& in) {
  ZV_CHECK(check_input("create_entry", in));
  const auto account = signed_in_account(app);
  CalendarEntry made;
  {
    auto lock = ZV_TRY(state.lock("calendar create"));
    auto& db = *lock;
    ZV_CHECK(check_calendar_write(db, in.workspace_id));
    // Row, tags and the read-back share a transaction, so a failed tag leaves no entry behind.
    made = ZV_TRY(store::in_transaction(db, [&]() -> Result<CalendarEntry> {
      auto id = ZV_TRY(insert_entry(db, in, account, now_seconds()));
      return load_entry(db, id);
    }));
  }
  emit_calendar_changed_event(app, in.workspace_id);
  return entry_json(made);
}

// Writes the master row from the input. For plain fields such as notes or category a missing value
// clears the stored one; assignee, attendees and attachments are kept when missing. An imported
// event may be edited but not moved to another workspace.
Result<CalendarEntry> update_whole(store::Db& db, const std::string& id, const EntryInput& in) {
  if (is_imported_event(db, id) && entry_workspace_id(db, id) != in.workspace_id) return fail(kImportedStays);
  OptText stored_tz;
  bool was_series = false;
  // The old zone and rule must be read before the update overwrites them.
  if (auto s = db.prepare_cached("SELECT tz, recurrence_rule FROM calendar_entries WHERE id = ?1");
      s && s->bind(1, id)) {
    if (auto more = s->step(); more && *more) {
      stored_tz = s->opt_text(0);
      was_series = !blank(s->opt_text(1));
    }
  }
  // A given zone wins, then the stored one. This computer's zone is used only when the entry
  // becomes repeating with this save; a series that had no zone keeps none. An entry that does not
  // repeat is saved with just the zone it was given.
  OptText tz = in.tz;
  if (!tz && !blank(in.recurrence_rule)) {
    if (stored_tz) tz = stored_tz;
    else if (!was_series) tz = local_tz_name();
  }
  const auto attendees = json_list(in.attendees);
  // The all-day dates are worked out anew from the given instants; for a timed entry both are
  // written as NULL, which also clears the dates of one that was all-day before.
  const auto dates = in.all_day ? all_day_days(in.start_unix, in.end_unix, std::nullopt, std::nullopt) : std::nullopt;
  // SQLite computes every right-hand side from the old row, so the comparisons see the former
  // dates and assignee. Without an attendee list, a new assignee takes over attendance only where
  // the old one was the sole attendee or there was no list: ["u1"] assigned to u1 becomes ["u2"],
  // while ["u1","u3"] stays. The local user and assignees with @ are never put in. The first
  // planned day, once set, is kept.
  ZV_CHECK(db.execute(
      "UPDATE calendar_entries SET workspace_id = ?3, type = ?4, title = ?5, notes = ?6, category_id = ?7, "
      "project_id = ?8, status_id = ?9, "
      // An all-day entry saved on its same dates keeps the instants it had (another zone's
      // midnights, maybe): nothing of its time changed.
      "start_unix = CASE WHEN ?12 AND all_day = 1 AND start_date IS ?29 AND end_date IS ?30 AND ?29 IS NOT NULL "
      "  THEN start_unix ELSE ?10 END, "
      "end_unix = CASE WHEN ?12 AND all_day = 1 AND start_date IS ?29 AND end_date IS ?30 AND ?29 IS NOT NULL "
      "  THEN end_unix ELSE ?11 END, all_day = ?12, estimate_minutes = ?13, "
      "planned_date = ?14, due_unix = ?15, remind_offset_minutes = ?16, tz = ?17, recurrence_rule = ?18, "
      "priority = ?19, first_planned_date = COALESCE(first_planned_date, ?14), is_milestone = ?20, away = ?21, "
      "colour = ?22, "
      "attendees = CASE WHEN ?23 IS NOT NULL THEN ?23 "
      "  WHEN ?24 IS NOT NULL AND ?24 <> 'local' AND instr(?24, '@') = 0 AND (attendees IS NULL OR "
      "    (json_valid(attendees) AND json(attendees) = json_array(assignee_user_id))) THEN json_array(?24) "
      "  ELSE attendees END, "
      "assignee_user_id = COALESCE(?24, assignee_user_id), buffer_before_minutes = ?25, "
      "buffer_after_minutes = ?26, attachments = COALESCE(?27, attachments), updated_at = ?28, "
      "start_date = ?29, end_date = ?30 "
      "WHERE id = ?1 AND user_id = ?2",
      id, kLocalUser, in.workspace_id, in.type, trimmed(in.title), in.notes, in.category_id, in.project_id,
      in.status_id, in.start_unix, in.end_unix, in.all_day, in.estimate_minutes, in.planned_date, in.due_unix,
      in.remind_offset_minutes, tz, in.recurrence_rule, in.priority.value_or(1), in.is_milestone, in.away, in.colour,
      attendees, in.assignee_user_id, in.buffer_before_minutes, in.buffer_after_minutes, in.attachments,
      now_seconds(), dates ? OptText(dates->start) : OptText(), dates ? OptText(dates->end) : OptText()));
  // Tags change only with a row that changed: an unknown id leaves strangers' tags alone.
  if (db.changes() > 0) ZV_CHECK(replace_tags(db, id, in.tag_ids));
  return load_entry(db, id);
}

// Changes a single occurrence, named by its key, through an override. It starts from the current
// override so that a completion stamp set earlier survives, and the action turns a cancelled
// occurrence into a modified one. Only title, notes, category, column and times are taken from the
// input. The answer is the master entry, not the occurrence.
Result<CalendarEntry> update_one(store::Db& db, const std::string& id, std::int64_t key, const EntryInput& in) {
  auto o = current_occurrence_override(db, id, key);
  o.action = "modified";
  o.title = trimmed(in.title);
  o.notes = in.notes;
  o.category_id = in.category_id;
  o.status_id = in.status_id;
  o.start_unix = in.start_unix;
  o.end_unix = in.end_unix;
  ZV_CHECK(save_occurrence_override(db, id, key, o));
  return load_entry(db, id);
}

// Ends the old series before the occurrence and inserts the input as a new entry with its own id.
// Overrides from the cut on are dropped with the part they belonged to. update_entry's transaction
// holds it together: without it a failed insert would lose the later occurrences.
Result<CalendarEntry> split_series(store::Db& db, const std::string& id, std::int64_t key, const EntryInput& in,
                                   const OptText& account) {
  if (is_imported_event(db, id)) return fail(kImportedSplitChange);
  auto master = load_entry(db, id);
  // From the first occurrence on is the whole series: no master is left behind unseen.
  const auto first = master ? first_occurrence(*master) : OptInt();
  // With a first occurrence at 1000, a key of 1000 deletes the old series whole and a later key
  // shortens it. If no first occurrence is known, the series is shortened.
  if (first && key <= *first) {
    ZV_CHECK(delete_whole_entry(db, id));
  } else {
    ZV_CHECK(truncate_series(db, id, key, now_seconds()));
    (void)drop_overrides_from(db, id, key);
  }
  auto made = ZV_TRY(insert_entry(db, in, account, now_seconds()));
  return load_entry(db, made);
}

// An entry sync merged away while a screen here still showed it (a copy of a provider event
// another entry holds): what the user does to it goes to the entry that stays.
std::string live_entry_id(store::Db& db, const std::string& id) {
  // The given id is kept when the row exists, when the lookup fails, and when no merge is known.
  // In that last case the id still names nothing, and it is left to the caller's statements to
  // find no row.
  auto here = db.query_value<std::int64_t>("SELECT 1 FROM calendar_entries WHERE id = ?1", id);
  if (!here || *here) return id;
  auto kept = sync::calendar_entry_merged_into(id);
  if (!kept) return id;
  logf("calendar: {} was merged into {} - the change goes there", id, *kept);
  return *kept;
}

// The input is checked before locking, then the shown id is resolved under the same lock that
// covers the write, so the entry cannot be merged away in between by anyone who takes that lock.
Result<Json> update_entry(store::DbState& state, AppHandle& app, const std::string& shown_id, const EntryInput& in,
                          const OptText& edit_scope, const OptInt& occurrence) {
  ZV_CHECK(check_input("update_entry", in));
  const auto account = signed_in_account(app);
  const auto scope = entry_scope(edit_scope);
  CalendarEntry answer;
  {
    auto lock = ZV_TRY(state.lock("calendar update"));
    auto& db = *lock;
    const std::string id = live_entry_id(db, shown_id);
    // An edit can move the entry to another workspace, so both the one it is in and the one it
    // goes to must allow writing.
    ZV_CHECK(check_calendar_write(db, entry_workspace_id(db, id)));
    ZV_CHECK(check_calendar_write(db, in.workspace_id));
    // A scope narrower than "all" needs an occurrence to apply to; without one the whole entry is
    // changed.
    answer = ZV_TRY(store::in_transaction(db, [&]() -> Result<CalendarEntry> {
      if (occurrence && scope == Scope::This) return update_one(db, id, *occurrence, in);
      if (occurrence && scope == Scope::ThisAndFuture) return split_series(db, id, *occurrence, in, account);
      return update_whole(db, id, in);
    }));
  }
  emit_calendar_changed_event(app, in.workspace_id);
  return entry_json(answer);
}

// Removes one occurrence by a cancelling override, the rest of a series by shortening it, or the
// entire entry. An occurrence together with scope "all" deletes the whole series.
Result<void> delete_entry(store::DbState& state, AppHandle& app, const std::string& shown_id,
                          const OptText& edit_scope, const OptInt& occurrence) {
  const auto scope = entry_scope(edit_scope);
  OptText workspace;
  {
    auto lock = ZV_TRY(state.lock("calendar delete"));
    auto& db = *lock;
    const std::string id = live_entry_id(db, shown_id);
    // Read before the delete, because afterwards there is no row to tell which workspace the event
    // should name.
    workspace = entry_workspace_id(db, id);
    ZV_CHECK(check_calendar_write(db, workspace));
    ZV_CHECK(store::in_transaction(db, [&]() -> Result<void> {
      if (occurrence && scope == Scope::This) {
        // A blank override, not the current one: earlier changes to this occurrence do not matter
        // once it is cancelled.
        OccurrenceOverride cancelled;
        cancelled.action = "cancelled";
        return save_occurrence_override(db, id, *occurrence, cancelled);
      }
      if (occurrence && scope == Scope::ThisAndFuture) {
        if (is_imported_event(db, id)) return fail(kImportedSplitDelete);
        auto master = load_entry(db, id);
        const auto first = master ? first_occurrence(*master) : OptInt();
        if (!first || *occurrence > *first) {
          ZV_CHECK(truncate_series(db, id, *occurrence, now_seconds()));
          (void)drop_overrides_from(db, id, *occurrence);
          return {};
        }
        // At or before the first occurrence nothing would be left: the series goes.
      }
      return delete_whole_entry(db, id);
    }));
  }
  emit_calendar_changed_event(app, workspace);
  return {};
}

// What a drag or resize may change. An absent field means "leave as it is", so a move cannot clear
// a value.
struct MoveArgs {
  OptText planned_date;
  OptInt start_unix, end_unix;
  OptText status_id;
  std::optional<double> sort_order;
  OptInt occurrence;
  OptInt today_bite_minutes;
};

Result<void> move_entry(store::DbState& state, AppHandle& app, const std::string& shown_id, const MoveArgs& m) {
  ZV_CHECK(check_day("move_entry", "plannedDate", m.planned_date));
  OptText workspace;
  {
    auto lock = ZV_TRY(state.lock("calendar move"));
    auto& db = *lock;
    const std::string id = live_entry_id(db, shown_id);
    ZV_CHECK(check_calendar_write(db, entry_workspace_id(db, id)));
    // For one occurrence only times and column go into the override; planned day, order and
    // today_bite_minutes are not used on this path.
    if (m.occurrence) {
      auto o = current_occurrence_override(db, id, *m.occurrence);
      o.action = "modified";
      if (m.start_unix) o.start_unix = m.start_unix;
      if (m.end_unix) o.end_unix = m.end_unix;
      if (m.status_id) o.status_id = m.status_id;
      ZV_CHECK(save_occurrence_override(db, id, *m.occurrence, o));
    } else {
      // An all-day entry moved keeps its length in days, whatever the hours of the days between;
      // one given a new end (a resize, by either edge) takes the days it was given.
      std::optional<AllDayDates> dates;
      // Dates are recomputed only if a time was given. A change of column or order skips this and
      // keeps the stored dates.
      if (m.start_unix || m.end_unix) {
        if (auto was = load_entry(db, id); was && was->all_day) {
          const auto held = checked_dates(was->start_date, was->end_date);
          // The start to count from is the new one, else the midnight here of the stored start
          // date, else the stored instant. The fallbacks serve a resize that sends only an end;
          // preferring the date avoids taking another zone's midnight for a different day.
          OptInt from = m.start_unix;
          if (!from && held)
            if (auto placed = instants_of_dates(*held)) from = placed->start;
          if (!from) from = was->start_unix;
          if (from) dates = moved_dates(held, *from, m.end_unix);
        }
      }
      // COALESCE keeps the stored value wherever the argument is NULL, including the dates when
      // none were computed above.
      ZV_CHECK(db.execute(
          "UPDATE calendar_entries SET planned_date = COALESCE(?2, planned_date), start_unix = COALESCE(?3, "
          "start_unix), end_unix = COALESCE(?4, end_unix), status_id = COALESCE(?5, status_id), sort_order = "
          "COALESCE(?6, sort_order), updated_at = ?7, today_bite_minutes = COALESCE(?9, today_bite_minutes), "
          "start_date = COALESCE(?10, start_date), end_date = COALESCE(?11, end_date) "
          "WHERE id = ?1 AND user_id = ?8",
          id, m.planned_date, m.start_unix, m.end_unix, m.status_id, m.sort_order, now_seconds(), kLocalUser,
          m.today_bite_minutes, dates ? OptText(dates->start) : OptText(), dates ? OptText(dates->end) : OptText()));
    }
    workspace = entry_workspace_id(db, id);
  }
  emit_calendar_changed_event(app, workspace);
  return {};
}

// Plans the entry for another day and drops its start and end, so it no longer holds a slot. The
// deferral is counted, and the first planned day is filled only if it was still empty.
Result<void> defer_entry(store::DbState& state, AppHandle& app, const std::string& id, const std::string& to_date,
                         const OptInt& consume) {
  ZV_CHECK(check_day("defer_entry", "toDate", to_date));
  OptText workspace;
  {
    auto lock = ZV_TRY(state.lock("calendar defer"));
    auto& db = *lock;
    ZV_CHECK(check_calendar_write(db, entry_workspace_id(db, id)));
    // The minutes given are added to those done, capped at the estimate: with 60 estimated, 40
    // done and 30 given the result is 60, without an estimate 70. Absent, zero or negative minutes
    // leave the total alone.
    ZV_CHECK(db.execute(
        "UPDATE calendar_entries SET planned_date = ?2, defer_count = defer_count + 1, "
        "first_planned_date = COALESCE(first_planned_date, ?2), start_unix = NULL, end_unix = NULL, "
        "done_minutes = CASE WHEN ?5 IS NULL OR ?5 <= 0 THEN done_minutes "
        "  WHEN estimate_minutes IS NOT NULL THEN MIN(estimate_minutes, COALESCE(done_minutes, 0) + ?5) "
        "  ELSE COALESCE(done_minutes, 0) + ?5 END, updated_at = ?3 WHERE id = ?1 AND user_id = ?4",
        id, to_date, now_seconds(), kLocalUser, consume));
    workspace = entry_workspace_id(db, id);
  }
  emit_calendar_changed_event(app, workspace);
  return {};
}

// Sets or clears completion. With an occurrence the stamp goes into that occurrence's override, so
// the rest of the series stays open.
Result<void> complete_entry(store::DbState& state, AppHandle& app, const std::string& id, bool done,
                            const OptInt& occurrence) {
  OptText workspace;
  {
    auto lock = ZV_TRY(state.lock("calendar complete"));
    auto& db = *lock;
    ZV_CHECK(check_calendar_write(db, entry_workspace_id(db, id)));
    const auto now = now_seconds();
    const OptInt completed = done ? OptInt(now) : OptInt();
    if (occurrence) {
      // Starting from the current override keeps a changed title or time of this occurrence.
      auto o = current_occurrence_override(db, id, *occurrence);
      o.action = "modified";
      o.completed_at = completed;
      ZV_CHECK(save_occurrence_override(db, id, *occurrence, o));
    } else {
      ZV_CHECK(db.execute("UPDATE calendar_entries SET completed_at = ?2, updated_at = ?3 WHERE id = ?1 AND user_id = ?4",
                          id, completed, now, kLocalUser));
    }
    workspace = entry_workspace_id(db, id);
  }
  emit_calendar_changed_event(app, workspace);
  return {};
}

// Minutes tracked in the task's workspace and category from its start to its completion, or to now
// while it is open. Rows are matched by category, not by task, so other work in that category
// during the time counts too. A task without workspace, category or start gives 0, an unknown id
// an error.
Result<std::int64_t> task_actual_minutes(store::DbState& state, AppHandle& app, const std::string& id) {
  OptText workspace, category;
  OptInt started, completed;
  {
    auto lock = ZV_TRY(state.lock("calendar task minutes"));
    auto stmt = ZV_TRY(lock->prepare_cached(
        "SELECT workspace_id, category_id, started_at_unix, completed_at FROM calendar_entries WHERE id = ?1"));
    ZV_CHECK(stmt.bind(1, id));
    if (!ZV_TRY(stmt.step())) return fail(store::kNoRowsText);
    workspace = ZV_TRY(col_opt_text(stmt, 0));
    category = ZV_TRY(col_opt_text(stmt, 1));
    started = ZV_TRY(col_opt_int(stmt, 2));
    completed = ZV_TRY(col_opt_int(stmt, 3));
  }
  if (!workspace || !category || !started) return 0;
  auto& rows_of = calendar_services(app.states()).list_time_entries_rows;
  // Without a time-tracking service there is nothing to add up, which is an answer of 0 and not a
  // failure.
  if (!rows_of) return 0;
  // The span handed over ends one second after the completion or the present moment.
  const auto until = completed.value_or(now_seconds()) + 1;
  const Json rows = ZV_TRY(rows_of(app, *workspace, *started, until));
  // Seconds are summed first and divided once: 90 and 45 make 135 seconds and so 2 minutes, where
  // dividing each would give 1. Rows without a whole-number duration are passed over.
  std::int64_t seconds = 0;
  if (rows.is_array())
    for (const auto& r : rows)
      if (r.is_object() && r.value("categoryId", Json()) == *category && r.contains("durationSeconds") &&
          r["durationSeconds"].is_number_integer())
        seconds += r["durationSeconds"].get<std::int64_t>();
  return seconds / 60;
}

// ---- invitations -----------------------------------------------------------------------

Result<Json> list_invites(store::DbState& state, AppHandle& app) {
  // Signed out means no invitations, an empty list and not an error.
  const auto account = signed_in_account(app);
  Json out = Json::array();
  if (!account) return out;
  // An invitation was created by another account, names this one as attendee, belongs to no
  // project and is answered in neither table. The COALESCE to 'seen' matters: with no answer row
  // the status is NULL, and NULL NOT IN (...) would drop exactly the unanswered ones. Entries
  // without a start sort last.
  auto lock = ZV_TRY(state.lock("calendar invites"));
  // The account among the attendees as a JSON element, never a text match.
  auto stmt = ZV_TRY(lock->prepare_cached(
      "SELECT e.id, e.title, e.start_unix, e.all_day, e.away, e.workspace_id, e.created_by, e.end_unix, e.start_date,\n"
      "       e.end_date\n"
      "FROM calendar_entries e\n"
      "LEFT JOIN calendar_invite_acks a ON a.entry_id = e.id\n"
      "LEFT JOIN calendar_invite_answers n ON n.entry_id = e.id\n"
      "WHERE e.created_by IS NOT NULL AND e.created_by != ?1\n"
      "AND json_valid(e.attendees) AND EXISTS (SELECT 1 FROM json_each(e.attendees) j WHERE j.type = 'text' AND "
      "j.value = ?1)\n"
      "AND e.project_id IS NULL\n"
      "AND COALESCE(a.status, 'seen') NOT IN ('accepted', 'declined')\n"
      "AND COALESCE(n.status, 'seen') NOT IN ('accepted', 'declined')\n"
      "ORDER BY COALESCE(e.start_unix, 9e18)"));
  ZV_CHECK(stmt.bind(1, *account));
  for (;;) {
    auto more = stmt.step();
    if (!more || !*more) break;
    // The lambda confines ZV_TRY to the row at hand: an unreadable row is left out and the loop
    // goes on.
    auto read = [&]() -> Result<EntryBrief> {
      EntryBrief b;
      b.id = ZV_TRY(col_text(stmt, 0));
      b.title = ZV_TRY(col_text(stmt, 1));
      b.start_unix = ZV_TRY(col_opt_int(stmt, 2));
      b.all_day = ZV_TRY(col_int(stmt, 3)) != 0;
      b.away = ZV_TRY(col_int(stmt, 4)) != 0;
      b.workspace_id = ZV_TRY(col_opt_text(stmt, 5));
      b.created_by = ZV_TRY(col_opt_text(stmt, 6));
      // An all-day invitation starts on the day it names, at this computer's midnight, as the
      // grid places it: the organiser's midnight may fall on another day here.
      auto end = ZV_TRY(col_opt_int(stmt, 7));
      place_all_day(b.all_day, ZV_TRY(col_opt_text(stmt, 8)), ZV_TRY(col_opt_text(stmt, 9)), b.start_unix, end);
      return b;
    };
    if (auto b = read()) out.push_back(entry_brief_json(*b));
  }
  return out;
}

// Accepting records the answer; declining also takes the account off the entry's attendees. Either
// answer removes the invitation from list_invites.
Result<void> respond_invite(store::DbState& state, AppHandle& app, const std::string& id, bool accept) {
  const auto account = signed_in_account(app);
  if (!account) return fail(kNotSignedIn);
  OptText workspace;
  {
    auto lock = ZV_TRY(state.lock("calendar invite answer"));
    auto& db = *lock;
    const auto now = now_seconds();
    const char* status = accept ? "accepted" : "declined";
    // The attendee list and both answer tables change together, so a decline cannot be recorded
    // while the account is still listed.
    ZV_CHECK(store::in_transaction(db, [&]() -> Result<void> {
      if (!accept) {
        // NULL or unreadable attendees count as an empty list; no entry fails the decline.
        auto stmt = ZV_TRY(db.prepare_cached("SELECT attendees FROM calendar_entries WHERE id = ?1"));
        ZV_CHECK(stmt.bind(1, id));
        if (!ZV_TRY(stmt.step())) return fail(store::kNoRowsText);
        const auto stored = stmt.opt_text(0);
        stmt.reset();
        auto list = stored ? parse_string_list(*stored).value_or(StringList{}) : StringList{};
        std::erase(list, *account);
        ZV_CHECK(db.execute("UPDATE calendar_entries SET attendees = ?2, updated_at = ?3 WHERE id = ?1", id,
                            write_json_string_array(list), now));
      }
      ZV_CHECK(db.execute("INSERT OR REPLACE INTO calendar_invite_acks (entry_id, status, at) VALUES (?1, ?2, ?3)", id,
                          status, now));
      return db.execute(
          "INSERT INTO calendar_invite_answers (entry_id, status, at) VALUES (?1, ?2, ?3) "
          "ON CONFLICT(entry_id) DO UPDATE SET status = excluded.status, at = excluded.at",
          id, status, now);
    }));
    workspace = entry_workspace_id(db, id);
  }
  emit_calendar_changed_event(app, workspace);
  // The invitation list has its own event besides the calendar's, since an answer changes both.
  app.emit("calendar-invites-changed", nullptr);
  return {};
}

// ---- start -----------------------------------------------------------------------------

Result<void> start_task(store::DbState& state, AppHandle& app, const std::string& id) {
  // Marks the task as started and moves its card under the lock, then opens the workspace and
  // starts the timer without it. Task, workspace and category are settled before the first write,
  // so a refusal for one of these changes nothing. They are copied here because the later steps
  // need them after the lock is released.
  std::string workspace, category;
  OptText project;
  {
    auto lock = ZV_TRY(state.lock("calendar start task"));
    auto& db = *lock;
    // Entries of another type are not found either, and a failed query gives that same answer.
    auto stmt = db.prepare_cached(
        "SELECT workspace_id, category_id, project_id FROM calendar_entries WHERE id = ?1 AND type = 'task'");
    if (!stmt || !stmt->bind(1, id)) return fail(kTaskNotFound);
    auto more = stmt->step();
    if (!more || !*more) return fail(kTaskNotFound);
    auto ws = col_opt_text(*stmt, 0);
    auto cat = col_opt_text(*stmt, 1);
    auto proj = col_opt_text(*stmt, 2);
    if (!ws || !cat || !proj) return fail(kTaskNotFound);
    stmt->reset();
    if (!*ws) return fail(kNoWorkspace);
    workspace = **ws;
    project = *proj;
    // The task's own category comes first, then the preference stored for the workspace, then the
    // service's default. The timer needs one, so with none the start is refused.
    OptText chosen = *cat;
    if (!chosen) chosen = store::get_account_pref(db, workspace);
    if (!chosen)
      if (auto& pick = calendar_services(app.states()).default_category_for_workspace) chosen = pick(db, workspace);
    if (!chosen) return fail(kNoCategories);
    category = *chosen;
    const auto now = now_seconds();
    // Has to be read before the update below fills the stamp; afterwards every task would look
    // started, and "Started" would never be logged.
    const bool started_before =
        db.query_value<std::int64_t>("SELECT started_at_unix IS NOT NULL FROM calendar_entries WHERE id = ?1", id)
            .value_or(std::nullopt)
            .value_or(0) != 0;
    (void)db.execute(
        "UPDATE calendar_entries SET started_at_unix = COALESCE(started_at_unix, ?2), updated_at = ?2 WHERE id = ?1",
        id, now);
    if (!started_before) (void)append_entry_log(db, id, "auto", "Started", now);
    // The project's leftmost column, with the name deciding between equal positions. It serves to
    // tell whether the card still waits at the beginning.
    const auto first = db.query_value<std::string>(
                             "SELECT s.id FROM calendar_statuses s JOIN calendar_entries e ON e.project_id = "
                             "s.project_id WHERE e.id = ?1 ORDER BY s.sort_order, s.name LIMIT 1",
                             id)
                           .value_or(std::nullopt);
    if (auto doing = in_progress_status(db, id)) {
      const auto current =
          db.query_value<std::string>("SELECT status_id FROM calendar_entries WHERE id = ?1", id).value_or(std::nullopt);
      // The card moves only from no column or from the first one. If it was already placed further
      // along, starting the task again leaves it there, and a target equal to the first column
      // writes nothing.
      if (!current || (current == first && *current != doing->id)) {
        (void)db.execute("UPDATE calendar_entries SET status_id = ?2, updated_at = ?3 WHERE id = ?1", id, doing->id,
                         now);
        (void)append_entry_log(db, id, "auto", "Moved to " + doing->name, now);
      }
    }
  }
  // From here on the database lock is released. The stamp, log lines and move written above stay
  // even if opening the workspace or starting the timer fails.
  auto& services = calendar_services(app.states());
  if (services.open_workspace) ZV_CHECK(services.open_workspace(app, workspace));
  else ZV_CHECK(workspaces::open_workspace_core(app, workspace, state));
  auto& start = services.timer_start_entry;
  if (!start) return fail(kNoTimeTracking);
  ZV_CHECK(start(app, workspace, category, project));
  emit_calendar_changed_event(app, workspace);
  return {};
}

}  // namespace

// The strings in params are the JSON keys callers send, and their order must match the parameters
// of the function behind them. State and Application are supplied by the program. Functions whose
// signature or result does not fit are wrapped in a lambda.
void register_calendar_commands(commands::Dispatcher& d) {
  const auto sync = CommandKind::Sync;
  using DB = store::DbState;
  d.add(command("list_entries", sync,
                params(State<DB>("state"), OptArg<std::string>("workspaceId"), Arg<std::int64_t>("startUnix"),
                       Arg<std::int64_t>("endUnix"), Arg<std::string>("startDate"), Arg<std::string>("endDate"),
                       OptArg<StringList>("types"), OptArg<StringList>("tagIds"), OptArg<StringList>("categoryIds"),
                       OptArg<bool>("includeSubs")),
                [](DB& s, const OptText& ws, std::int64_t start, std::int64_t end, const std::string& from,
                   const std::string& to, const std::optional<StringList>& types,
                   const std::optional<StringList>& tags, const std::optional<StringList>& cats,
                   const std::optional<bool>& subs) {
                  // Child workspaces are left out unless asked for.
                  return list_entries(s, ws, start, end, from, to, types, tags, cats, subs.value_or(false));
                }));
  d.add(command("list_invites", sync, params(State<DB>("state"), Application{}), list_invites));
  d.add(command("respond_invite", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("id"), Arg<bool>("accept")),
                respond_invite));
  d.add(command("create_entry", sync, params(State<DB>("state"), Application{}, EntryInputArg("input")), create_entry));
  d.add(command("update_entry", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("id"), EntryInputArg("input"),
                       OptArg<std::string>("editScope"), OptArg<std::int64_t>("occurrenceUnix")),
                update_entry));
  d.add(command("delete_entry", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("id"), OptArg<std::string>("editScope"),
                       OptArg<std::int64_t>("occurrenceUnix")),
                delete_entry));
  d.add(command("move_entry", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("id"), OptArg<std::string>("plannedDate"),
                       OptArg<std::int64_t>("startUnix"), OptArg<std::int64_t>("endUnix"),
                       OptArg<std::string>("statusId"), OptArg<double>("sortOrder"),
                       OptArg<std::int64_t>("occurrenceUnix"), OptArg<std::int64_t>("todayBiteMinutes")),
                [](DB& s, AppHandle& app, const std::string& id, const OptText& day, const OptInt& start,
                   const OptInt& end, const OptText& status, const std::optional<double>& order, const OptInt& occ,
                   const OptInt& bite) {
                  // Filled by position in the order of MoveArgs' fields; several share a type, so
                  // a swapped pair would still compile.
                  return move_entry(s, app, id, MoveArgs{day, start, end, status, order, occ, bite});
                }));
  d.add(command("defer_entry", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("id"), Arg<std::string>("toDate"),
                       OptArg<std::int64_t>("consumeMinutes")),
                defer_entry));
  d.add(command("complete_entry", sync,
                params(State<DB>("state"), Application{}, Arg<std::string>("id"), Arg<bool>("done"),
                       OptArg<std::int64_t>("occurrenceUnix")),
                complete_entry));
  d.add(command("list_due_entries", sync, params(State<DB>("state"), OptArg<std::string>("workspaceId")),
                [](DB& s, const OptText& ws) -> Result<Json> { return entries_json(ZV_TRY(list_due_entries(s, ws))); }));
  d.add(command("calendar_due_counts", sync, params(State<DB>("state")), [](DB& s) -> Result<Json> {
    // Starts as an array so that nothing due is answered with an empty list, not null.
    Json out = Json::array();
    for (const auto& row : ZV_TRY(calendar_due_counts(s))) out.push_back(due_count_json(row));
    return out;
  }));
  d.add(command("task_actual_minutes", sync, params(State<DB>("state"), Application{}, Arg<std::string>("entryId")),
                task_actual_minutes));
  // The one command here registered as Async; the others are Sync.
  d.add(command("start_task", CommandKind::Async,
                params(State<DB>("state"), Application{}, Arg<std::string>("entryId")), start_task));
}

}  // namespace zv::calendar
