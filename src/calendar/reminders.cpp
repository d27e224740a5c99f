/*
 * Finds entries to announce, marks them in the database and hands them to the alert hook of the
 * calendar services. The reminder pass and the invitation notice share one pattern: read and mark
 * under the database lock, release it, then raise alerts and emit events. Marking comes first, so
 * an entry whose mark was stored is not picked again, even if its alert could not be shown. The
 * background thread sits in the application's state registry, where starting and stopping find the
 * same DueLoop.
 */
#include "calendar/reminders.h"

#include <date/date.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "calendar/all_day.h"
#include "calendar/entry.h"
#include "calendar/series.h"
#include "calendar/services.h"
#include "core/log.h"
#include "store/db_state.h"
#include "store/transaction.h"
#include "sync/session.h"

namespace zv::calendar {

namespace {

// The loop's thread and its wake-up, one per application.
struct DueLoop {
  // Protects no data of its own; the wait needs a lock to release, and the loop's thread lets go
  // of it while a pass runs.
  std::mutex mutex;
  // The _any variant is needed because its waits accept a stop token, which lets a stop request
  // cut the 30 seconds short.
  std::condition_variable_any wake;
  // Declared last so that it is destroyed first: the jthread destructor asks for a stop and joins
  // while the mutex and the condition variable still exist.
  std::jthread thread;
};

constexpr auto kPassEvery = std::chrono::seconds(30);

void raise(commands::AppHandle& app, const std::string& title, const std::string& body, const OptText& label) {
  auto& alert = calendar_services(app.states()).alert_or_hold;
  if (alert) alert(app, title, body, label, "alert");
  else logf("calendar: alert not shown (no alerts here): {}", title);
}

// A failed lookup gives no name instead of an error, so the alert still goes out, just without its
// label.
OptText workspace_name(store::Db& db, const OptText& workspace_id) {
  if (!workspace_id) return std::nullopt;
  auto v = db.query_value<std::string>("SELECT name FROM workspaces WHERE id = ?1", *workspace_id);
  return v ? *v : OptText();
}

std::string trim(std::string_view s) { return sync::trim_text(s); }

}  // namespace

std::string local_clock_text(std::int64_t instant) { return local_clock_text(instant, default_zone()); }

std::string local_clock_text(std::int64_t instant, const date::time_zone* zone) {
  constexpr std::int64_t kLimit = 365LL * 86400 * 30000;  // well inside the calendar's range
  // Checked before any arithmetic or zone lookup. The limit reaches roughly the year 31950, while
  // date::year ends at 32767.
  if (instant > kLimit || instant < -kLimit) return "";
  // Adding the offset and formatting the sum as if it were UTC gives the wall clock: 16:00 UTC
  // with an offset of 3600 prints 17:00.
  const auto local = instant + zone_offset(zone, instant);
  return date::format("%H:%M", date::sys_seconds{std::chrono::seconds{local}});
}

std::size_t run_reminder_pass(commands::AppHandle& app, std::int64_t now) {
  auto* state = app.states().try_get<store::DbState>();
  if (!state) return 0;
  std::vector<ReminderRow> rows;
  std::vector<OptText> labels;
  {
    auto lock = state->lock("calendar reminders");
    if (!lock) return 0;
    auto& db = **lock;
    auto stmt = db.prepare_cached(
        "SELECT id, workspace_id, title, type, COALESCE(start_unix, due_unix)\n"
        "FROM calendar_entries\n"
        "WHERE user_id = ?1 AND notified_at IS NULL AND completed_at IS NULL\n"
        "AND recurrence_rule IS NULL AND COALESCE(start_unix, due_unix) IS NOT NULL\n"
        "AND (COALESCE(start_unix, due_unix) - COALESCE(remind_offset_minutes, 0) * 60) <= ?2\n"
        "AND COALESCE(start_unix, due_unix) >= ?3");
    // An entry is picked from its reminder time until an hour after its base time. At 16:00, an
    // event at 16:15 with a 15-minute offset is due now, while one that began at 14:59 is no
    // longer announced. Returning here also skips the pass jobs.
    if (!stmt || !stmt->bind_all(kLocalUser, now, now - 3600)) return 0;
    for (;;) {
      auto more = stmt->step();
      if (!more || !*more) break;
      auto read = [&]() -> Result<ReminderRow> {
        ReminderRow r;
        r.id = ZV_TRY(col_text(*stmt, 0));
        r.workspace_id = ZV_TRY(col_opt_text(*stmt, 1));
        r.title = ZV_TRY(col_text(*stmt, 2));
        r.type = ZV_TRY(col_text(*stmt, 3));
        r.base_unix = ZV_TRY(col_opt_int(*stmt, 4));
        return r;
      };
      // A row that cannot be read is left out and gets no stamp; the rest of the pass goes on.
      if (auto r = read()) rows.push_back(std::move(*r));
    }
    // Ends the read before the stamps are written; an unfinished cached statement would keep its
    // read open.
    stmt->reset();
    // One savepoint for the stamps: one commit rather than one per entry; a failed stamp is
    // skipped (that entry is reminded again on the next pass).
    // The stamps go in one statement; should it fail, one by one, so that only the entry
    // whose stamp fails is reminded again.
    if (!rows.empty())
      (void)store::in_transaction(db, [&]() -> Result<void> {
        Json ids = Json::array();
        for (const auto& r : rows) ids.push_back(r.id);
        // If one row makes this fail, SQLite undoes the whole statement, so the loop below starts
        // from unstamped rows. Its errors are ignored and the function still returns success, so
        // the stamps that worked are committed.
        if (db.execute("UPDATE calendar_entries SET notified_at = ?2 WHERE id IN (SELECT value FROM json_each(?1))",
                       ids.dump(), now))
          return {};
        for (const auto& r : rows) (void)db.execute("UPDATE calendar_entries SET notified_at = ?2 WHERE id = ?1", r.id, now);
        return {};
      });
    // One label per row in the same order, since the alert loop pairs them by index. They are read
    // here because the lock is still held.
    for (const auto& r : rows) labels.push_back(workspace_name(db, r.workspace_id));
  }
  // The jobs run on a pass without due entries too, which is why the empty check comes after them.
  // The database lock is free again by now.
  for (const auto& job : calendar_services(app.states()).due_pass_jobs)
    if (job) job(app, now);
  if (rows.empty()) return 0;

  // Finding the system's zone reads the file system; once a pass is enough.
  const auto* zone = default_zone();
  Json items = Json::array();
  std::set<std::string> workspaces;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const std::string title = r.type == "event" ? "Upcoming event" : r.type == "reminder" ? "Reminder" : "Task due";
    const std::string clock = r.base_unix ? local_clock_text(*r.base_unix, zone) : "";
    raise(app, title, clock.empty() ? r.title : r.title + " \u00b7 " + clock, labels[i]);
    if (r.workspace_id) workspaces.insert(*r.workspace_id);
    items.push_back({{"title", r.title},
                     {"workspaceId", r.workspace_id ? Json(*r.workspace_id) : Json(nullptr)},
                     {"type", r.type}});
  }
  app.emit("calendar-due", items);
  for (const auto& ws : workspaces) app.emit("calendar-due-" + ws, nullptr);
  return rows.size();
}

Result<void> spawn_due_reminders(commands::AppHandle& app) {
  auto& states = app.states();
  auto* loop = states.try_get<DueLoop>();
  if (!loop) loop = &states.emplace<DueLoop>();
  // A thread already running is left alone. After stop_due_reminders has joined it, it is no
  // longer joinable and a new one can be started.
  if (loop->thread.joinable()) return {};
  try {
    // The thread keeps a reference to app and a pointer into its states, so it must be stopped
    // before either goes away.
    loop->thread = std::jthread([&app, loop](std::stop_token stop) {
      std::unique_lock lock(loop->mutex);
      while (!stop.stop_requested()) {
        // The predicate is constantly false, so a spurious wake-up does not start an early pass:
        // the wait ends after the full interval or on a stop request.
        loop->wake.wait_for(lock, stop, kPassEvery, [] { return false; });
        if (stop.stop_requested()) break;
        lock.unlock();
        run_reminder_pass(app, now_seconds());
        lock.lock();
      }
    });
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return {};
}

void stop_due_reminders(commands::AppHandle& app) {
  auto* loop = app.states().try_get<DueLoop>();
  if (!loop || !loop->thread.joinable()) return;
  // Cuts a wait short, but a pass already under way runs to its end before join returns.
  loop->thread.request_stop();
  loop->thread.join();
}

void notify_calendar_invites(commands::AppHandle& app) {
  auto* session = app.states().try_get<sync::SyncSession>();
  auto* state = app.states().try_get<store::DbState>();
  if (!session || !state) return;
  const auto account = sync::current_account_id(*session);
  if (!account) return;
  std::vector<InviteNoticeRow> rows;
  {
    auto lock = state->lock("calendar invite notices");
    if (!lock) return;
    auto& db = **lock;
    // The account among the attendees as a JSON element, never a text match.
    auto stmt = db.prepare_cached(
        "SELECT e.id, e.title, e.start_unix, e.project_id IS NOT NULL, w.name, p.name, e.all_day, e.end_unix,\n"
        "       e.start_date, e.end_date\n"
        "FROM calendar_entries e\n"
        "LEFT JOIN workspaces w ON w.id = e.workspace_id\n"
        "LEFT JOIN calendar_projects p ON p.id = e.project_id\n"
        "WHERE e.created_by IS NOT NULL AND e.created_by != ?1\n"
        "AND json_valid(e.attendees) AND EXISTS (SELECT 1 FROM json_each(e.attendees) j WHERE j.type = 'text' AND "
        "j.value = ?1)\n"
        "AND e.id NOT IN (SELECT entry_id FROM calendar_invite_acks)\n"
        "AND e.id NOT IN (SELECT entry_id FROM calendar_invite_answers)");
    if (!stmt || !stmt->bind(1, *account)) return;
    for (;;) {
      auto more = stmt->step();
      if (!more || !*more) break;
      auto read = [&]() -> Result<InviteNoticeRow> {
        InviteNoticeRow r;
        r.id = ZV_TRY(col_text(*stmt, 0));
        r.title = ZV_TRY(col_text(*stmt, 1));
        r.start_unix = ZV_TRY(col_opt_int(*stmt, 2));
        r.in_project = ZV_TRY(col_int(*stmt, 3)) != 0;
        r.workspace_name = ZV_TRY(col_opt_text(*stmt, 4));
        r.project_name = ZV_TRY(col_opt_text(*stmt, 5));
        r.all_day = ZV_TRY(col_opt_int(*stmt, 6)).value_or(0) != 0;
        auto end = ZV_TRY(col_opt_int(*stmt, 7));
        // For an all-day entry the stored dates settle start_unix, so the notice names that day
        // and not the one the organiser's instant falls on here.
        place_all_day(r.all_day, ZV_TRY(col_opt_text(*stmt, 8)), ZV_TRY(col_opt_text(*stmt, 9)), r.start_unix, end);
        return r;
      };
      if (auto r = read()) rows.push_back(std::move(*r));
    }
    stmt->reset();
    const auto now = now_seconds();
    // A project task is recorded as accepted at once, anything else as seen. Either row keeps the
    // entry out of the next query; if the insert fails, the entry is announced again.
    for (const auto& r : rows)
      (void)db.execute("INSERT OR REPLACE INTO calendar_invite_acks (entry_id, status, at) VALUES (?1, ?3, ?2)", r.id,
                       now, r.in_project ? "accepted" : "seen");
  }
  const auto* zone = rows.empty() ? nullptr : default_zone();
  for (const auto& r : rows) {
    OptText label;
    if (r.workspace_name && !r.workspace_name->empty()) label = r.workspace_name;
    if (r.in_project) {
      std::string place;
      // Blank names are skipped, so Acme and Site give "Acme > Site", while a project name of
      // spaces leaves plain "Acme".
      for (const auto& part : {r.workspace_name, r.project_name}) {
        const auto t = part ? trim(*part) : std::string();
        if (t.empty()) continue;
        place += place.empty() ? t : " > " + t;
      }
      raise(app, "Task assigned",
            "You've been assigned the task \"" + r.title + "\"" + (place.empty() ? "" : " in " + place) + ".", label);
    } else {
      std::string when;
      if (r.start_unix) {
        const auto local = *r.start_unix + zone_offset(zone, *r.start_unix);
        // An all-day entry names a day, not a time of it.
        when = date::format(r.all_day ? " - %a %e %b" : " - %a %e %b %H:%M", date::sys_seconds{std::chrono::seconds{local}});
      }
      raise(app, "Added to your calendar", r.title + when + " - open the calendar to accept or decline", label);
    }
  }
  if (!rows.empty()) app.emit("calendar-invites-changed", nullptr);
}

}  // namespace zv::calendar
