/*
 * Dissolves the stored row of a series, the master, into the rows of its occurrences, so that data
 * held on the master outlives it. Two lookups lead in, split by external_origin:
 * retire_stored_ms_master finds provider rows, merge_authored_ms_master finds 'local' ones.
 * move_master_data_to_occurrence puts everything on one occurrence; hand_over, used for a local
 * entry with a recurrence rule, spreads it over those found and applies the stored overrides. Both
 * transfers run in a transaction and delete the master late, because their SQL reads its columns
 * by subquery while filling the targets.
 */
#include "extcal/ms_series.h"

#include <algorithm>

#include "calendar/series.h"
#include "core/log.h"
#include "extcal/fields.h"
#include "extcal/link.h"
#include "extcal/tokens.h"
#include "store/transaction.h"

namespace zv::extcal {

namespace {

// These fill nulls only, so a value already set on the chosen occurrence beats the master's.
// Columns that need another rule, such as priority and attendees, are written out in the statement
// itself.
constexpr const char* kMovedColumns[] = {"project_id",         "category_id",          "status_id",
                                         "colour",             "deal_id",              "assignee_user_id",
                                         "estimate_minutes",   "planned_date",         "first_planned_date",
                                         "due_unix",           "completed_at",         "attachments",
                                         "buffer_before_minutes", "buffer_after_minutes", "remind_offset_minutes",
                                         "started_at_unix",    "today_bite_minutes",   "done_minutes"};
// Copied to each occurrence in hand during a hand-over, again into nulls only. Planned and due
// dates are absent because hand_over works them out per occurrence.
constexpr const char* kHandOverCopies[] = {"category_id",      "colour",      "deal_id",
                                           "assignee_user_id", "estimate_minutes", "attachments",
                                           "buffer_before_minutes", "buffer_after_minutes", "remind_offset_minutes"};
// Copied to a single occurrence: done_minutes put on five occurrences would count the same work
// five times.
constexpr const char* kSurvivorCopies[] = {"project_id", "status_id", "started_at_unix", "today_bite_minutes",
                                           "done_minutes"};
// Both tables must have entry_id, status and at, since one statement text serves both and only the
// table name changes.
constexpr const char* kInviteTables[] = {"calendar_invite_answers", "calendar_invite_acks"};

// A statement using this must bind the master's id as ?2 and run while that row still exists. Once
// the row is gone the subquery yields null and the fills do nothing.
std::string m(const std::string& c) { return "(SELECT m." + c + " FROM calendar_entries m WHERE m.id = ?2)"; }

template <std::size_t N>
std::string joined_fills(const char* const (&columns)[N]) {
  std::string out;
  // The separator stands between clauses only, so a caller that appends further assignments has to
  // supply the comma itself.
  for (std::size_t i = 0; i < N; ++i) out += (i ? ",\n" : "") + fill_from_master_clause(columns[i]);
  return out;
}

// start is empty when the row has no start time. Only hand_over fills all_day; the
// single-occurrence move leaves it false, as pick does not look at it.
struct Candidate {
  std::string entry_id, provider_id;
  std::optional<std::int64_t> start;
  bool all_day = false;
};

// The first whose start equals `start`; else the earliest start (earlier on ties); else the first.
std::optional<std::size_t> pick(const std::vector<Candidate>& list, std::optional<std::int64_t> start) {
  if (list.empty()) return std::nullopt;
  if (start) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].start == start) return i;
    }
  }
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The strict comparison keeps the earlier index on ties. With starts 300, none, 200 and a
    // wanted start of 250, nothing matches exactly and index 2 is returned; if no entry has a
    // start, index 0 is.
    if (list[i].start && (!best || *list[i].start < *list[*best].start)) best = i;
  }
  return best ? best : std::optional<std::size_t>(0);
}

}  // namespace

// For "colour" this gives "colour = COALESCE(colour, <master's colour>)": the row's own value wins
// and the master's only fills a null. The name goes into the SQL as it stands, so it must be a
// column of calendar_entries.
std::string fill_from_master_clause(const std::string& c) { return c + " = COALESCE(" + c + ", " + m(c) + ")"; }

// Returns the number of entries deleted, with 0 also standing for a failed delete. The count is
// read before the second statement runs, since that one would replace it, and queued write-backs
// are dropped only if the entry really went.
std::int64_t delete_entry_with_writeback(store::Db& db, const std::string& id) {
  if (!db.execute("DELETE FROM calendar_entries WHERE id = ?1", id)) return 0;
  const auto n = db.changes();
  if (n > 0) (void)db.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1", id);
  return n;
}

MasterMergeOutcome move_master_data_to_occurrence(store::Db& db, const std::string& ws, const std::string& master,
                                                  std::optional<std::int64_t> master_start,
                                                  const std::vector<std::string>& occurrence_ids) {
  // A master without local work has nothing to carry over, so it is deleted even when no
  // occurrence is known.
  if (!entry_has_local_work(db, master)) {
    return delete_entry_with_writeback(db, master) > 0 ? MasterMergeOutcome::EntryRemoved : MasterMergeOutcome::Untouched;
  }
  std::vector<Candidate> candidates;
  for (const auto& occ : occurrence_ids) {
    // Only provider rows qualify as targets, with a null origin counting as provider. The id test
    // stops the master from being chosen as its own target. Occurrences that are not stored are
    // skipped.
    auto st = db.prepare_cached(
        "SELECT id, start_unix FROM calendar_entries WHERE workspace_id = ?1 AND external_provider = 'ms'"
        " AND external_id = ?2 AND COALESCE(external_origin, 'provider') = 'provider' AND id <> ?3");
    if (!st || !st->bind_all(ws, occ, master)) continue;
    auto row = st->step();
    if (!row || !*row) continue;
    candidates.push_back({st->text(0), occ, st->is_null(1) ? std::nullopt : std::optional<std::int64_t>(st->int64(1))});
    st->reset();
  }
  const auto chosen = pick(candidates, master_start);
  // With nowhere to put the local work, deleting the master would lose it, so it stays.
  if (!chosen) return MasterMergeOutcome::EntryKept;
  const std::string target = candidates[*chosen].entry_id;
  // All of the move or none of it: the master keeps everything when any step fails.
  auto moved = store::in_transaction(db, [&]() -> Result<void> {
    // Target is ?1, master ?2. A priority of 1 on the target gives way to the master's, so 1 and 3
    // give 3, while 2 and 3 stay 2. The inner COALESCE matters because SQLite's two-argument MAX
    // returns null if either side is null.
    ZV_CHECK(db.execute("UPDATE calendar_entries SET " + joined_fills(kMovedColumns) +
                            ",\npriority = CASE WHEN priority = 1 THEN (SELECT m.priority FROM calendar_entries m WHERE "
                            "m.id = ?2) ELSE priority END,"
                            " is_milestone = MAX(is_milestone, COALESCE(" + m("is_milestone") + ", 0)),"
                            " defer_count = MAX(defer_count, COALESCE(" + m("defer_count") + ", 0)),"
                            " updated_at = ?3 WHERE id = ?1",
                        target, master, now_seconds()));
    // The master's attendees replace the target's only where the target has none or lists just its
    // creator; a fuller list is left alone. IS NOT compares null-safely, so a null list on the
    // target still counts as different.
    ZV_CHECK(db.execute("UPDATE calendar_entries SET attendees = " + m("attendees") +
                            " WHERE id = ?1 AND (attendees IS NULL OR attendees = '[]' OR attendees = json_array(created_by))"
                            " AND " + m("attendees") + " IS NOT NULL AND attendees IS NOT " + m("attendees"),
                        target, master));
    // OR IGNORE lets a tag that both entries carry pass without failing the move; the delete after
    // it clears the master's rows, copied or not.
    ZV_CHECK(db.execute("INSERT OR IGNORE INTO entry_tags (entry_id, tag_id) SELECT ?2, tag_id FROM entry_tags WHERE entry_id = ?1",
                        master, target));
    ZV_CHECK(db.execute("DELETE FROM entry_tags WHERE entry_id = ?1", master));
    // Log and overrides are re-pointed rather than copied, so they keep their rows and just change
    // owner.
    ZV_CHECK(db.execute("UPDATE calendar_entry_log SET entry_id = ?2 WHERE entry_id = ?1", master, target));
    ZV_CHECK(db.execute("UPDATE calendar_overrides SET master_id = ?2 WHERE master_id = ?1", master, target));
    for (const char* t : kInviteTables) {
      ZV_CHECK(db.execute(std::string("INSERT OR IGNORE INTO ") + t + " (entry_id, status, at) SELECT ?2, status, at FROM " +
                              t + " WHERE entry_id = ?1",
                          master, target));
      ZV_CHECK(db.execute(std::string("DELETE FROM ") + t + " WHERE entry_id = ?1", master));
    }
    // Must come after the fills above, which read the master's columns through ?2.
    ZV_CHECK(db.execute("DELETE FROM calendar_entries WHERE id = ?1", master));
    (void)db.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1", master);
    return {};
  });
  if (!moved) {
    logf("extcal: ms heal {} - could not move data off master {} ({}) - kept", ws, master, moved.error().message);
    return MasterMergeOutcome::EntryKept;
  }
  return MasterMergeOutcome::MergedOntoOccurrence;
}

// Entry point for a master that came from the provider. Rows with origin 'local' are not found
// here and give Untouched; merge_authored_ms_master deals with those.
MasterMergeOutcome retire_stored_ms_master(store::Db& db, const std::string& ws, const std::string& series_id,
                                           const std::vector<std::string>& occurrence_ids) {
  auto st = db.prepare_cached(
      "SELECT id, start_unix FROM calendar_entries WHERE workspace_id = ?1 AND external_provider = 'ms'"
      " AND external_id = ?2 AND COALESCE(external_origin, 'provider') = 'provider'");
  if (!st || !st->bind_all(ws, series_id)) return MasterMergeOutcome::Untouched;
  auto row = st->step();
  if (!row || !*row) return MasterMergeOutcome::Untouched;
  const std::string id = st->text(0);
  const std::optional<std::int64_t> start = st->is_null(1) ? std::nullopt : std::optional<std::int64_t>(st->int64(1));
  // The id and start are already copied out, so the cached statement can be released before the
  // move writes to the same table.
  st->reset();
  return move_master_data_to_occurrence(db, ws, id, start, occurrence_ids);
}

namespace {

// EntryGuarded here reports that the attendee list was actually changed; EntryKept means nothing
// was written. A missing, empty or "[]" list counts as no news and does not clear the stored
// attendees.
MasterMergeOutcome attendee_refresh(store::Db& db, const std::string& entry_id, const std::optional<std::string>& list) {
  if (!list || list->empty() || *list == "[]") return MasterMergeOutcome::EntryKept;
  return set_entry_attendees(db, entry_id, list) > 0 ? MasterMergeOutcome::EntryGuarded : MasterMergeOutcome::EntryKept;
}

// One stored exception to the series. at is the occurrence time it was recorded for, while start
// and end are the changed times, if any; an empty optional means that field was not changed.
struct Override {
  std::int64_t at = 0;
  bool cancelled = false;
  std::optional<std::int64_t> start, end, completed;
  std::optional<std::string> title, notes, category, status;
};

std::optional<std::int64_t> opt_int(store::Stmt& st, int c) {
  return st.is_null(c) ? std::nullopt : std::optional<std::int64_t>(st.int64(c));
}

// Turns the occurrences into local entries carrying the master's data, applies the overrides to
// them, then deletes the master. If no occurrence is stored, or the transaction fails, the series
// entry stays and only its attendees are refreshed.
MasterMergeOutcome hand_over(store::Db& db, const std::string& ws, const std::string& master,
                             const std::vector<std::string>& occurrence_ids, const std::optional<std::string>& emails) {
  std::vector<Candidate> hand;
  for (const auto& occ : occurrence_ids) {
    // Unlike the single-occurrence move, this takes rows of either origin.
    auto st = db.prepare_cached(
        "SELECT id, start_unix, all_day FROM calendar_entries WHERE workspace_id = ?1 AND external_provider = 'ms'"
        " AND external_id = ?2 AND id <> ?3");
    if (!st || !st->bind_all(ws, occ, master)) continue;
    auto row = st->step();
    if (!row || !*row) continue;
    Candidate c{st->text(0), occ, opt_int(*st, 1), st->int64(2) != 0};
    st->reset();
    // Two provider ids may lead to the same entry; listing it once keeps it from being processed
    // twice and, after a cancellation, from staying in hand though deleted.
    if (std::none_of(hand.begin(), hand.end(), [&](const Candidate& h) { return h.entry_id == c.entry_id; })) {
      hand.push_back(std::move(c));
    }
  }
  if (hand.empty()) return attendee_refresh(db, master, emails);

  std::optional<std::int64_t> master_start;
  std::optional<std::string> master_calendar;
  std::string type;
  {
    auto st = db.prepare("SELECT start_unix, external_calendar_id, type FROM calendar_entries WHERE id = ?1");
    if (!st || !st->bind_all(master)) return MasterMergeOutcome::Untouched;
    auto row = st->step();
    if (!row || !*row) return MasterMergeOutcome::Untouched;
    master_start = opt_int(*st, 0);
    master_calendar = st->opt_text(1);
    type = st->text(2);
  }
  const bool task = type == "task";
  // The workspace setting wins over the master's own calendar. An empty result becomes null, so
  // COALESCE in the update leaves each occurrence's calendar as it is and no tombstone is written
  // later.
  const auto calendar_id = extcal_setting(db, ws, "calendar_id").value_or(master_calendar.value_or(""));
  const std::optional<std::string> cal = calendar_id.empty() ? std::nullopt : std::optional<std::string>(calendar_id);
  const std::int64_t now = now_seconds();
  const std::string today = calendar::local_date(calendar::default_zone(), now);
  int cancelled = 0, changed = 0, outside = 0;

  // The whole hand-over or nothing of it: a failure leaves the series entry as it was.
  auto done = store::in_transaction(db, [&]() -> Result<void> {
    // Binds ?1 occurrence, ?2 master, ?3 its date, ?4 now, ?5 calendar, ?6 type or null, ?7
    // whether to plan it. Notes come from the master outright, even when null; away, confirmed and
    // attendees prefer the master's value if it has one. The due time keeps its distance from the
    // start: master start 1000 and due 4600 with an occurrence at 90000 give 93600.
    const std::string hand_sql =
        "UPDATE calendar_entries SET type = COALESCE(?6, type), notes = " + m("notes") +
        ", away = COALESCE(" + m("away") + ", away), confirmed = COALESCE(" + m("confirmed") +
        ", confirmed), attendees = COALESCE(" + m("attendees") +
        ", attendees), external_origin = 'local', external_calendar_id = COALESCE(?5, external_calendar_id),\n" +
        joined_fills(kHandOverCopies) + ",\npriority = CASE WHEN priority = 1 THEN COALESCE(" + m("priority") +
        ", 1) ELSE priority END, is_milestone = MAX(is_milestone, COALESCE(" + m("is_milestone") +
        ", 0)), planned_date = CASE WHEN ?7 AND " + m("planned_date") +
        " IS NOT NULL THEN COALESCE(planned_date, ?3) ELSE planned_date END, first_planned_date = CASE WHEN ?7 AND " +
        m("first_planned_date") + " IS NOT NULL THEN COALESCE(first_planned_date, ?3) ELSE first_planned_date END," +
        " due_unix = CASE WHEN ?7 AND " + m("due_unix") + " IS NOT NULL AND " + m("start_unix") +
        " IS NOT NULL AND start_unix IS NOT NULL THEN COALESCE(due_unix, start_unix + (" + m("due_unix") + " - " +
        m("start_unix") + ")) ELSE due_unix END, updated_at = ?4 WHERE id = ?1";
    for (const auto& h : hand) {
      const auto day = occurrence_date_text(h.start, h.all_day);
      // Occurrences of a task that lie before today, or have no date, keep their own type and get
      // no planned or due date, so a long series does not produce a pile of overdue tasks. Entries
      // of other types are carried over whatever their date.
      const bool planned = !task || (day && *day >= today);
      auto r = db.execute(hand_sql, h.entry_id, master, day, now, cal,
                          planned ? std::optional<std::string>(type) : std::nullopt, std::int64_t(planned ? 1 : 0));
      if (!r) {
        logf("extcal: ms series hand-over {} - the entry could not be carried onto an occurrence ({}) - kept as it is", ws,
             r.error().message);
        return r;
      }
      ZV_CHECK(db.execute("INSERT OR IGNORE INTO entry_tags (entry_id, tag_id) SELECT ?2, tag_id FROM entry_tags WHERE entry_id = ?1",
                          master, h.entry_id));
      for (const char* t : kInviteTables) {
        ZV_CHECK(db.execute(std::string("INSERT OR IGNORE INTO ") + t + " (entry_id, status, at) SELECT ?2, status, at FROM " +
                                t + " WHERE entry_id = ?1",
                            master, h.entry_id));
      }
    }
    // All overrides are read before any is applied, so the query is finished when the loop starts
    // changing tables.
    std::vector<Override> overrides;
    {
      auto st = db.prepare(
          "SELECT occurrence_unix, action, title, notes, start_unix, end_unix, category_id, status_id, completed_at"
          " FROM calendar_overrides WHERE master_id = ?1 ORDER BY occurrence_unix");
      if (st && st->bind_all(master)) {
        while (true) {
          auto row = st->step();
          if (!row || !*row) break;
          // The values follow the field order of Override, not the column order of the query.
          // Several neighbours share a type, so a swap would still compile.
          overrides.push_back({st->int64(0), st->text(1) == "cancelled", opt_int(*st, 4), opt_int(*st, 5), opt_int(*st, 8),
                               st->opt_text(2), st->opt_text(3), st->opt_text(6), st->opt_text(7)});
        }
      }
    }
    for (const auto& o : overrides) {
      std::optional<std::size_t> match;
      std::int64_t best = 0;
      for (std::size_t i = 0; i < hand.size(); ++i) {
        if (!hand[i].start) continue;
        const std::int64_t d = std::abs(*hand[i].start - o.at);
        // An override may lie up to 50400 seconds (14 hours) from an all-day start, but only 3600
        // seconds from a timed one. A timed occurrence at 7200 thus matches an override at 5000,
        // being 2200 away, but not one at 3500.
        if (d > (hand[i].all_day ? 50400 : 3600)) continue;
        // The nearest occurrence wins, and the first in hand on equal distance.
        if (!match || d < best) {
          match = i;
          best = d;
        }
      }
      // No stored occurrence is near enough, so the override is only counted for the log; its row
      // goes with the master's other overrides below.
      if (!match) {
        ++outside;
        continue;
      }
      if (o.cancelled) {
        // A copy, because the erase would leave a reference pointing at another element. Taking it
        // out of hand also keeps later overrides and the final pick from landing on a deleted
        // entry.
        const Candidate gone = hand[*match];
        hand.erase(hand.begin() + static_cast<std::ptrdiff_t>(*match));
        (void)db.execute("DELETE FROM calendar_entries WHERE id = ?1", gone.entry_id);
        // The copies it just received go with it.
        (void)db.execute("DELETE FROM entry_tags WHERE entry_id = ?1", gone.entry_id);
        for (const char* t : kInviteTables) {
          (void)db.execute(std::string("DELETE FROM ") + t + " WHERE entry_id = ?1", gone.entry_id);
        }
        if (cal) {
          (void)db.execute(
              "INSERT OR IGNORE INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id)"
              " VALUES ('ms', ?1, ?2, 'local', ?3)",
              gone.provider_id, ws, *cal);
        }
        ++cancelled;
        continue;
      }
      const Candidate& h = hand[*match];
      // Changes to title, times or completion mark the entry dirty; notes, category or status
      // alone do not. A completed override also turns an occurrence of a task series into a task,
      // including a past one that was not planned above. hand keeps the starts read at the
      // beginning, so later matching is not affected by a moved occurrence.
      const bool pushed = o.title || o.start || o.end || o.completed;
      (void)db.execute(
          "UPDATE calendar_entries SET title = COALESCE(?2, title), notes = COALESCE(?3, notes),"
          " start_unix = COALESCE(?4, start_unix), end_unix = COALESCE(?5, end_unix),"
          " category_id = COALESCE(?6, category_id), status_id = COALESCE(?7, status_id), completed_at = ?8,"
          " type = CASE WHEN ?12 THEN 'task' ELSE type END,"
          " planned_date = CASE WHEN ?9 IS NOT NULL AND (planned_date IS NOT NULL OR ?12) THEN ?9 ELSE planned_date END,"
          " sync_state = CASE WHEN ?10 THEN 'dirty' ELSE sync_state END, updated_at = ?11 WHERE id = ?1",
          h.entry_id, o.title, o.notes, o.start, o.end, o.category, o.status, o.completed,
          occurrence_date_text(o.start ? o.start : h.start, h.all_day), std::int64_t(pushed ? 1 : 0), now,
          std::int64_t(task && o.completed ? 1 : 0));
      ++changed;
    }
    // Runs after the overrides so that a cancelled occurrence cannot be chosen. If all were
    // cancelled there is no survivor, and the master is removed without passing these values on.
    if (const auto s = pick(hand, master_start)) {
      ZV_CHECK(db.execute("UPDATE calendar_entries SET " + joined_fills(kSurvivorCopies) +
                              ",\ndefer_count = MAX(defer_count, COALESCE(" + m("defer_count") +
                              ", 0)),\nupdated_at = ?3\nWHERE id = ?1",
                          hand[*s].entry_id, master, now));
      ZV_CHECK(db.execute("UPDATE calendar_entry_log SET entry_id = ?2 WHERE entry_id = ?1", master, hand[*s].entry_id));
    }
    ZV_CHECK(db.execute("DELETE FROM entry_tags WHERE entry_id = ?1", master));
    for (const char* t : kInviteTables) ZV_CHECK(db.execute(std::string("DELETE FROM ") + t + " WHERE entry_id = ?1", master));
    // Overrides are spent at this point: each was applied to an occurrence or counted as outside
    // the window.
    ZV_CHECK(db.execute("DELETE FROM calendar_overrides WHERE master_id = ?1", master));
    ZV_CHECK(db.execute("DELETE FROM calendar_entries WHERE id = ?1", master));
    (void)db.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1", master);
    return {};
  });
  if (!done) return attendee_refresh(db, master, emails);
  logf("extcal: ms pull {} - a repeating entry handed over to its Outlook series: {} occurrence(s) in hand, {} cancelled "
       "and {} changed one(s) carried, {} outside the window",
       ws, hand.size(), cancelled, changed, outside);
  return MasterMergeOutcome::SeriesHandedOver;
}

}  // namespace

// Entry point for a series entry with origin 'local'. occurrences_read tells whether
// occurrence_ids can be relied on; while it is false nothing is moved or handed over, and at most
// the attendees change.
MasterMergeOutcome merge_authored_ms_master(store::Db& db, const std::string& ws, const std::string& series_id,
                                            const std::vector<std::string>& occurrence_ids, bool occurrences_read,
                                            const std::optional<std::string>& emails) {
  std::string entry;
  std::optional<std::int64_t> start;
  bool repeats = false;
  {
    // The rule test yields 0 or 1 even for a null rule, because a null fails its first half.
    auto st = db.prepare(
        "SELECT id, start_unix, recurrence_rule IS NOT NULL AND recurrence_rule <> '' FROM calendar_entries"
        " WHERE workspace_id = ?1 AND external_provider = 'ms' AND external_id = ?2 AND external_origin IS 'local'");
    if (!st || !st->bind_all(ws, series_id)) return MasterMergeOutcome::Untouched;
    auto row = st->step();
    if (!row || !*row) return MasterMergeOutcome::Untouched;
    entry = st->text(0);
    start = opt_int(*st, 1);
    repeats = st->int64(2) != 0;
  }
  // Repeating entries leave here, before the clean-up below, so their tombstone and write-back
  // rows for the series are not touched by it.
  if (repeats) {
    if (!occurrences_read) return attendee_refresh(db, entry, emails);
    return hand_over(db, ws, entry, occurrence_ids, emails);
  }
  (void)db.execute("DELETE FROM extcal_tombstones WHERE provider = 'ms' AND external_id = ?1", series_id);
  (void)db.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1 AND provider = 'ms' AND external_id = ?2", ws,
                   series_id);
  auto guard = db.query_value<std::int64_t>(
      "SELECT (notes IS NOT NULL AND trim(notes) <> '') OR type IS NOT 'event' FROM calendar_entries WHERE id = ?1", entry);
  // A failed query or a vanished row counts as guarded, so doubt leads to keeping the entry. Notes
  // made only of spaces do not guard it, while a null type does, since IS NOT treats null as
  // different from 'event'.
  const bool guarded = !guard || !*guard || **guard != 0;
  // Passes emails on unfiltered, unlike attendee_refresh, which stops at a missing or empty list.
  auto refresh = [&] {
    return set_entry_attendees(db, entry, emails) > 0 ? MasterMergeOutcome::EntryGuarded : MasterMergeOutcome::EntryKept;
  };
  if (guarded) {
    if (occurrences_read) {
      logf("extcal: ms heal {} - one of ours under series {} carries notes or is a task - kept, guarded", ws, series_id);
    }
    return refresh();
  }
  if (occurrences_read) {
    const auto moved = move_master_data_to_occurrence(db, ws, entry, start, occurrence_ids);
    // EntryKept means no occurrence was found or the move was rolled back; the entry still exists,
    // so its attendees are refreshed instead. Other outcomes are final.
    if (moved != MasterMergeOutcome::EntryKept) return moved;
  }
  return refresh();
}

}  // namespace zv::extcal
