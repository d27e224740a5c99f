/*
 * Keeps the time journal, an SQLite database of recorded entries with side tables for deletions,
 * integrity events, live records and workspaces left. A running entry lives twice: as a row with
 * closed = 0 and as the caller's OpenSegment, whose milliseconds a heartbeat turns into the row's
 * duration until a close, a gap or a recovery ends it. Edits set synced to 0, which queues a
 * closed entry for upload and lets triggers keep the copy it was changed from. open_time_store
 * comes first, since it sets up the key, the clock and the tables that the rest relies on.
 */
#include "timetrack/journal.h"

#include <set>

#include <algorithm>
#include <limits>

#include "core/log.h"
#include "core/uuid.h"
#include "store/transaction.h"

namespace zv::timetrack {

namespace {

// Runs on each open, so every statement has to do nothing when its object already exists. The
// first trigger saves a synced, closed entry as it was before it became unsent; the second only
// moves the stamp while it stays unsent. A note changed from "a" to "b" and then to "c" before a
// sync leaves "a" in the base and the time of the last change in the stamp.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS time_segments (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  category_id TEXT NOT NULL,
  started_at_unix INTEGER NOT NULL,
  duration_seconds INTEGER NOT NULL DEFAULT 0,
  closed INTEGER NOT NULL DEFAULT 0,
  close_reason TEXT,
  synced INTEGER NOT NULL DEFAULT 0,
  note TEXT,
  account TEXT,
  invoice_id TEXT,
  project_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_segments_open ON time_segments(closed) WHERE closed = 0;
CREATE INDEX IF NOT EXISTS idx_segments_unsynced ON time_segments(synced) WHERE synced = 0;
-- A workspace's range and its "today" total read by start and by end, not by a scan of years.
CREATE INDEX IF NOT EXISTS idx_segments_ws_start ON time_segments(workspace_id, started_at_unix);
CREATE INDEX IF NOT EXISTS idx_segments_ws_end ON time_segments(workspace_id, started_at_unix + duration_seconds);
CREATE TABLE IF NOT EXISTS deleted_segments (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  deleted_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS integrity_events (
  id TEXT PRIMARY KEY,
  at_unix INTEGER NOT NULL,
  kind TEXT NOT NULL,
  cause TEXT NOT NULL DEFAULT '',
  workspace_id TEXT,
  from_unix INTEGER NOT NULL DEFAULT 0,
  to_unix INTEGER NOT NULL DEFAULT 0,
  seconds INTEGER NOT NULL DEFAULT 0,
  detail TEXT,
  account TEXT,
  prompt TEXT,
  synced INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_integrity_unsynced ON integrity_events(synced) WHERE synced = 0;
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS live_inbox (device TEXT PRIMARY KEY, payload TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS provisional_segments (id TEXT PRIMARY KEY, stamp_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS live_announced (
  segment_id TEXT NOT NULL,
  device TEXT NOT NULL,
  account TEXT NOT NULL,
  PRIMARY KEY (segment_id, device)
);
CREATE TABLE IF NOT EXISTS live_device_rounds (
  device TEXT NOT NULL,
  account TEXT NOT NULL,
  round TEXT NOT NULL,
  PRIMARY KEY (device, account, round)
);
CREATE TABLE IF NOT EXISTS live_devices (
  device TEXT NOT NULL,
  account TEXT NOT NULL,
  PRIMARY KEY (device, account)
);
-- An entry changed here after it was synced keeps the copy the change was made from, when
-- it was last changed here, and what the server took of its changes since: the copy another
-- computer sends meets it through sync's one merge. Every statement that leaves an entry
-- unsent fills it, whichever of the journal's writers it comes from.
CREATE TABLE IF NOT EXISTS segment_base (
  id TEXT PRIMARY KEY,
  base TEXT,
  stamp_ms INTEGER,
  taken TEXT
);
CREATE TRIGGER IF NOT EXISTS segment_base_first_change AFTER UPDATE ON time_segments
WHEN OLD.synced = 1 AND NEW.synced = 0 AND OLD.closed = 1
BEGIN
  INSERT INTO segment_base (id, base, stamp_ms) VALUES (OLD.id, json_object(
      'id', OLD.id, 'workspace_id', OLD.workspace_id, 'category_id', OLD.category_id,
      'started_at_unix', OLD.started_at_unix, 'duration_seconds', OLD.duration_seconds,
      'closed', json(CASE WHEN OLD.closed THEN 'true' ELSE 'false' END), 'close_reason', OLD.close_reason,
      'note', OLD.note, 'account', OLD.account, 'invoice_id', OLD.invoice_id, 'project_id', OLD.project_id),
    zv_change_ms())
  ON CONFLICT(id) DO UPDATE SET stamp_ms = excluded.stamp_ms, base = COALESCE(segment_base.base, excluded.base);
END;
CREATE TRIGGER IF NOT EXISTS segment_base_later_change AFTER UPDATE ON time_segments
WHEN OLD.synced = 0 AND NEW.synced = 0 AND NEW.closed = 1
BEGIN
  UPDATE segment_base SET stamp_ms = zv_change_ms() WHERE id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS segment_base_gone AFTER DELETE ON time_segments
BEGIN
  DELETE FROM segment_base WHERE id = OLD.id;
END;
CREATE TABLE IF NOT EXISTS left_workspaces (
  workspace_id TEXT NOT NULL,
  account TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL,
  left_at INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, account)
);
)sql";

// The order is a contract with read_event_row, which reads by position: a column put in the middle
// shifts every index after it.
constexpr std::string_view kEventColumns =
    "id, at_unix, kind, cause, workspace_id, from_unix, to_unix, seconds, detail, account, prompt";


IntegrityEvent read_event_row(const store::Stmt& s) {
  IntegrityEvent e;
  e.id = s.text(0);
  e.at_unix = s.int64(1);
  e.kind = s.text(2);
  e.cause = s.text(3);
  e.workspace_id = s.opt_text(4);
  e.from_unix = s.int64(5);
  e.to_unix = s.int64(6);
  e.seconds = s.int64(7);
  e.detail = s.opt_text(8);
  e.account = s.opt_text(9);
  e.prompt = s.opt_text(10);
  return e;
}

// The first failure in preparing, binding or stepping comes back at once, and the rows read so far
// are dropped with it.
template <typename Row, typename Read, typename... Args>
Result<std::vector<Row>> rows(store::Db& db, const std::string& sql, Read read, const Args&... args) {
  auto stmt = ZV_TRY(db.prepare_cached(sql));
  ZV_CHECK(stmt.bind_all(args...));
  std::vector<Row> out;
  while (ZV_TRY(stmt.step())) out.push_back(read(stmt));
  return out;
}

template <typename... Args>
Result<std::vector<TimeSegment>> segments(TimeStore& store, std::string_view where, const Args&... args) {
  return rows<TimeSegment>(store.db, "SELECT " + std::string(kSegmentColumns) + " FROM time_segments " + std::string(where),
                           read_segment_row, args...);
}

template <typename... Args>
Result<std::vector<IntegrityEvent>> events(TimeStore& store, std::string_view where, const Args&... args) {
  return rows<IntegrityEvent>(store.db,
                              "SELECT " + std::string(kEventColumns) + " FROM integrity_events " + std::string(where),
                              read_event_row, args...);
}

// Runs one statement and answers how many rows it changed.
template <typename... Args>
Result<std::int64_t> changed(TimeStore& store, std::string_view sql, const Args&... args) {
  // The count belongs to the connection and its latest change, so it is read before another
  // statement runs.
  ZV_CHECK(store.db.execute(sql, args...));
  return store.db.changes();
}

std::int64_t wall_seconds(const TimeStore& store) { return std::max<std::int64_t>(0, store.clock->now_ms() / 1000); }

// Measured on the boot clock, so setting the wall clock forward or back adds no time to an entry
// and takes none away. The floor at 0 covers a mark that lies ahead of the clock.
std::int64_t elapsed_ms(const TimeStore& store, const OpenSegment& s) {
  return std::max<std::int64_t>(0, store.clock->boot_ms() - s.mark_ms);
}

// The row is closed from the start and synced takes its default of 0, so the entry is queued for
// upload without ever having run.
Result<std::string> insert_closed(TimeStore& store, std::string_view reason, std::string_view workspace_id,
                                  std::string_view category_id, std::int64_t start, std::int64_t duration,
                                  const std::optional<std::string>& note, const std::optional<std::string>& account,
                                  const std::optional<std::string>& project_id) {
  std::string id = uuid_v4();
  ZV_CHECK(store.db.execute(
      "INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, closed, "
      "close_reason, note, account, project_id) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, ?8, ?9)",
      id, workspace_id, category_id, start, duration, reason, note, account, project_id));
  return id;
}

// When this computer changed an entry, by the journal's own clock (the one its entries are
// timed by), for the triggers that keep an entry's base.
void change_ms(sqlite3_context* context, int, sqlite3_value**) {
  const auto* clock = static_cast<const Clock*>(sqlite3_user_data(context));
  sqlite3_result_int64(context, clock ? clock->now_ms() : 0);
}

// Multiplying first could overflow, which is undefined for signed integers, so the limits are
// divided instead. The largest value still multiplied is 9223372036854775, giving
// 9223372036854775000; one more gives the maximum.
std::int64_t saturating_mul_1000(std::int64_t v) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  if (v > max / 1000) return max;
  if (v < min / 1000) return min;
  return v * 1000;
}

}  // namespace

// read_segment_row reads these by position, and recover_open_segments uses the same list after
// RETURNING, so list and reader have to change together.
const std::string_view kSegmentColumns =
    "id, workspace_id, category_id, started_at_unix, duration_seconds, closed, close_reason, synced, note, account, "
    "invoice_id, project_id";

TimeSegment read_segment_row(const store::Stmt& s) {
  TimeSegment t;
  t.id = s.text(0);
  t.workspace_id = s.text(1);
  t.category_id = s.text(2);
  t.started_at_unix = s.int64(3);
  t.duration_seconds = s.int64(4);
  t.closed = s.int64(5) != 0;
  t.close_reason = s.opt_text(6);
  t.synced = s.int64(7) != 0;
  t.note = s.opt_text(8);
  t.account = s.opt_text(9);
  t.invoice_id = s.opt_text(10);
  t.project_id = s.opt_text(11);
  return t;
}

// The address of the clock is kept in the store and in the SQL function, so the clock must outlive
// both. Without a key the journal works the same way, but in memory, and is gone when the store
// closes.
Result<TimeStore> open_time_store(const std::filesystem::path& path, const store::DbKey* key, const Clock& clock) {
  TimeStore store;
  store.clock = &clock;
  if (!key) {
    logf("timer: NO DATABASE KEY - the time journal is kept in memory; time recorded this run is not saved");
    store.db = ZV_TRY(store::Db::open_memory());
  } else {
    // A file that is not there yet is made by the open; anything else must read with the key
    // before a single byte of it is written.
    store.db = ZV_TRY(store::Db::open(path));
    ZV_CHECK(store::apply_key(store.db, *key));
    ZV_CHECK(store.db.exec("PRAGMA journal_mode = WAL"));
  }
  ZV_CHECK(store.db.exec("PRAGMA synchronous = FULL"));
  // A year of one workspace's entries spans more pages than the engine's default 2 MiB cache:
  // kept decrypted in memory (up to 16 MiB), a timesheet's range reads do not pay the cipher
  // for every page again.
  ZV_CHECK(store.db.exec("PRAGMA cache_size = -16384"));
  // The triggers call zv_change_ms, so an update that fires them fails on a connection where it is
  // not registered. SQL functions belong to one connection and are not saved in the file: anything
  // else that opens the journal has to provide this one before it edits entries.
  if (sqlite3_create_function_v2(store.db.raw(), "zv_change_ms", 0, SQLITE_UTF8, const_cast<Clock*>(&clock), change_ms,
                                 nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail("the time journal's change clock could not be set up");
  // The round of live_announced and the pulled flag of time_segments are not in the schema text,
  // so a new journal gets them from the ALTER statements below too. Those need the tables to be
  // there first.
  ZV_CHECK(store.db.exec(kSchema));
  // Journals of earlier versions lack these; on a current one each fails as a duplicate.
  for (const char* column : {"note", "account", "invoice_id", "project_id"})
    (void)store.db.exec(std::string("ALTER TABLE time_segments ADD COLUMN ") + column + " TEXT");
  (void)store.db.exec("ALTER TABLE live_announced ADD COLUMN round TEXT");
  // Entries that came from another computer (the pull, or a live record rebuilt); those of
  // journals before it read as recorded here.
  (void)store.db.exec("ALTER TABLE time_segments ADD COLUMN pulled INTEGER NOT NULL DEFAULT 0");
  return store;
}

// The id is read back after the insert instead of answering the new uuid: if another connection
// stored one in between, OR IGNORE keeps that one and both answer the same id.
Result<std::string> device_id(TimeStore& store) {
  constexpr std::string_view read = "SELECT value FROM meta WHERE key = 'device_id'";
  if (auto found = ZV_TRY(store.db.query_value<std::string>(read))) return *found;
  ZV_CHECK(store.db.execute("INSERT OR IGNORE INTO meta (key, value) VALUES ('device_id', ?1)", uuid_v4()));
  if (auto found = ZV_TRY(store.db.query_value<std::string>(read))) return *found;
  return fail("the device id could not be stored");
}

// The texts are stored in close_reason, so changing one would split it from the rows already
// written; the heartbeat also writes 'system-gap' as a literal of its own. The return after the
// switch is for a value outside the enum.
std::string_view close_reason_text(CloseReason reason) {
  switch (reason) {
    case CloseReason::user: return "user";
    case CloseReason::displaced: return "displaced";
    case CloseReason::crash_recovered: return "crash-recovered";
    case CloseReason::system_gap: return "system-gap";
    case CloseReason::unattended: return "unattended";
  }
  return "user";
}

// not_before holds the start when the wall clock was set back: with not_before 1000 and the clock
// at 940, the row starts at 1000. The row begins open with a duration of 0, so a crash before the
// first heartbeat leaves one that recover_open_segments deletes.
Result<OpenSegment> open_segment(TimeStore& store, std::string_view workspace_id, std::string_view category_id,
                                 const std::optional<std::string>& project_id, const std::optional<std::string>& account,
                                 std::int64_t not_before) {
  OpenSegment s;
  s.id = uuid_v4();
  const std::int64_t start = std::max(wall_seconds(store), not_before);
  ZV_CHECK(store.db.execute(
      "INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, project_id, account) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      s.id, workspace_id, category_id, start, project_id, account));
  // The mark is taken after the insert, so the wait for the disk is not counted as recorded time.
  s.mark_ms = store.clock->boot_ms();
  return s;
}

// The same strict comparison as in the heartbeat, so the time shown and the time written agree on
// when a gap has begun. Exactly gap_limit_ms still counts as running.
bool live_clock_past_limit(const TimeStore& store, const OpenSegment& s) {
  return !s.stopped && elapsed_ms(store, s) > s.gap_limit_ms;
}

// Past the limit the answer falls back to the last heartbeat, because the next write closes the
// entry with just that. With 120000 ms counted and 15500 ms since the mark it answers 135, and
// past the limit 120.
std::int64_t running_seconds(const TimeStore& store, const OpenSegment& s) {
  if (s.stopped || live_clock_past_limit(store, s)) return s.accumulated_ms / 1000;
  return (s.accumulated_ms + elapsed_ms(store, s)) / 1000;
}

// Replaces the counted time and moves the mark, so the time since the old mark is not added on
// top. Only the OpenSegment changes; the row takes the new value at the next heartbeat or close.
void restart_live_clock(const TimeStore& store, OpenSegment& s, std::int64_t seconds) {
  if (s.stopped) return;
  s.accumulated_ms = std::max<std::int64_t>(0, seconds) * 1000;
  s.mark_ms = store.clock->boot_ms();
}

// Each beat adds the time since the mark and then moves the mark, so no stretch counts twice.
// Milliseconds are carried from beat to beat and only the written value is cut to seconds: two
// beats of 15600 ms write 15 and then 31, not 30.
Result<HeartbeatOutcome> write_segment_heartbeat(TimeStore& store, OpenSegment& s) {
  if (s.stopped) return HeartbeatOutcome{HeartbeatOutcome::not_open, 0, 0};
  const std::int64_t now = store.clock->boot_ms();
  const std::int64_t elapsed = std::max<std::int64_t>(0, now - s.mark_ms);
  // None of a gap is counted, whatever caused it: the entry closes with what the last beat had,
  // and the length of the gap goes into the outcome.
  if (elapsed > s.gap_limit_ms) {
    s.stopped = true;
    const std::int64_t seconds = s.accumulated_ms / 1000;
    // With no whole second counted the row goes, unless it has a note; then the DELETE matches
    // nothing and the UPDATE closes it with 0 seconds. After a delete the UPDATE in turn finds no
    // row.
    if (seconds == 0)
      ZV_CHECK(store.db.execute("DELETE FROM time_segments WHERE id = ?1 AND closed = 0 AND note IS NULL", s.id));
    ZV_CHECK(store.db.execute(
        "UPDATE time_segments SET duration_seconds = ?1, closed = 1, close_reason = 'system-gap' "
        "WHERE id = ?2 AND closed = 0",
        seconds, s.id));
    return HeartbeatOutcome{HeartbeatOutcome::gap_closed, seconds, elapsed / 1000};
  }
  s.accumulated_ms += elapsed;
  s.mark_ms = now;
  const std::int64_t seconds = s.accumulated_ms / 1000;
  const auto n = ZV_TRY(changed(store, "UPDATE time_segments SET duration_seconds = ?1 WHERE id = ?2 AND closed = 0",
                                seconds, s.id));
  // No open row left means something else closed or deleted it. Setting stopped keeps later beats
  // and the close from writing to it again.
  if (n == 1) return HeartbeatOutcome{HeartbeatOutcome::written, seconds, 0};
  s.stopped = true;
  return HeartbeatOutcome{HeartbeatOutcome::vanished, seconds, 0};
}

// Adds the time since the last beat, unless the gap limit is passed: then the reason asked for
// gives way to system-gap and only the time up to that beat counts. A segment already stopped
// writes nothing and answers what it had counted.
Result<std::int64_t> close_segment(TimeStore& store, OpenSegment&& s, CloseReason reason) {
  if (s.stopped) return s.accumulated_ms / 1000;
  std::string_view text = close_reason_text(reason);
  if (live_clock_past_limit(store, s)) {
    text = "system-gap";
  } else {
    s.accumulated_ms += elapsed_ms(store, s);
  }
  s.stopped = true;
  const std::int64_t seconds = s.accumulated_ms / 1000;
  // An entry closed before a whole second passed (a start, a focus or a move straight after
  // another) holds no time: it goes rather than sit in the timesheet as a 0-minute row. An
  // open row has never been sent, so no other computer knows of it; one given a note keeps it.
  if (seconds == 0) {
    // When nothing was deleted, the UPDATE below still closes a row that was kept for its note.
    const auto gone = ZV_TRY(changed(store, "DELETE FROM time_segments WHERE id = ?1 AND closed = 0 AND note IS NULL", s.id));
    if (gone == 1) return 0;
  }
  ZV_CHECK(store.db.execute(
      "UPDATE time_segments SET duration_seconds = ?1, closed = 1, close_reason = ?2 WHERE id = ?3 AND closed = 0",
      seconds, text, s.id));
  return seconds;
}

// Takes every row with closed = 0 and cannot tell one left by a crash from one that is running, so
// it has to run before a segment is opened. The duration is what the last heartbeat wrote, so a
// crash costs the time since that beat. The rows come back as they are after the update.
Result<std::vector<TimeSegment>> recover_open_segments(TimeStore& store) {
  // One transaction: killed part-way, it leaves every row open for the next start. An entry
  // left open with nothing written to it holds no time and goes.
  std::vector<TimeSegment> back;
  ZV_CHECK(store::in_transaction(store.db, [&]() -> Result<void> {
    ZV_CHECK(store.db.execute("DELETE FROM time_segments WHERE closed = 0 AND duration_seconds <= 0 AND note IS NULL"));
    back = ZV_TRY(rows<TimeSegment>(store.db,
                                    "UPDATE time_segments SET closed = 1, close_reason = 'crash-recovered' "
                                    "WHERE closed = 0 RETURNING " + std::string(kSegmentColumns),
                                    read_segment_row));
    return {};
  }));
  return back;
}

// The reason 'manual' matters later: seconds_since_for_workspace adds such entries whole and keeps
// them out of the union of recorded time.
Result<std::string> insert_manual_segment(TimeStore& store, std::string_view workspace_id, std::string_view category_id,
                                          std::int64_t start, std::int64_t duration,
                                          const std::optional<std::string>& note,
                                          const std::optional<std::string>& account,
                                          const std::optional<std::string>& project_id) {
  return insert_closed(store, "manual", workspace_id, category_id, start, duration, note, account, project_id);
}

Result<std::string> insert_recovered_segment(TimeStore& store, std::string_view workspace_id,
                                             std::string_view category_id, std::int64_t start, std::int64_t duration,
                                             const std::optional<std::string>& project_id,
                                             const std::optional<std::string>& account) {
  return insert_closed(store, "recovered", workspace_id, category_id, start, duration, std::nullopt, account,
                       project_id);
}

Result<std::string> insert_unattended_restored_segment(TimeStore& store, std::string_view workspace_id,
                                                       std::string_view category_id, std::int64_t start,
                                                       std::int64_t duration,
                                                       const std::optional<std::string>& project_id,
                                                       const std::optional<std::string>& account) {
  return insert_closed(store, "unattended-restored", workspace_id, category_id, start, duration, std::nullopt,
                       account, project_id);
}

// Setting synced to 0 queues the entry again and, if it was closed and synced, fires the trigger
// that saves the earlier copy. The note and the project are overwritten too, so a caller that
// passes none clears them. An unknown id changes nothing and is not an error.
Result<void> update_segment(TimeStore& store, std::string_view id, std::string_view category_id, std::int64_t start,
                            std::int64_t duration, const std::optional<std::string>& note,
                            const std::optional<std::string>& project_id) {
  return store.db.execute(
      "UPDATE time_segments SET category_id = ?2, started_at_unix = ?3, duration_seconds = ?4, note = ?5, "
      "project_id = ?6, synced = 0 WHERE id = ?1",
      id, category_id, start, duration, note, project_id);
}

Result<void> set_segment_category(TimeStore& store, const std::vector<std::string>& ids, std::string_view category_id) {
  for (const auto& id : ids)
    ZV_CHECK(store.db.execute("UPDATE time_segments SET category_id = ?2, synced = 0 WHERE id = ?1", id, category_id));
  return {};
}

Result<void> set_segment_project(TimeStore& store, const std::vector<std::string>& ids,
                                 const std::optional<std::string>& project_id) {
  for (const auto& id : ids)
    ZV_CHECK(store.db.execute("UPDATE time_segments SET project_id = ?2, synced = 0 WHERE id = ?1", id, project_id));
  return {};
}

// A line break goes between the old note and the new text, but an absent or empty note becomes
// just the text. The join happens inside the UPDATE, so there is no separate read that another
// writer could overtake.
Result<void> append_segment_note(TimeStore& store, std::string_view id, std::string_view text) {
  return store.db.execute(
      "UPDATE time_segments SET note = CASE WHEN note IS NULL OR note = '' THEN ?2 ELSE note || char(10) || ?2 END, "
      "synced = 0 WHERE id = ?1",
      id, text);
}

namespace {

// A closed entry not yet on an invoice ends at `end_unix` instead, under `reason` when one is
// named; the seconds taken off come back.
Result<std::int64_t> cut_segment_back(TimeStore& store, std::string_view id, std::int64_t end_unix,
                                      const std::optional<std::string>& reason) {
  const auto row = ZV_TRY(read_segment(store, id));
  if (!row || !row->closed || row->invoice_id) return std::int64_t{0};
  const std::int64_t length = std::max<std::int64_t>(0, row->duration_seconds);
  // The clamp keeps the new length between 0 and the old one, so a cut never lengthens an entry.
  // Started at 1000 with 600 seconds and cut at 1300, it keeps 300 and 300 come back; cut at 900
  // it keeps 0; cut at 1700 it stays as it is.
  const std::int64_t kept = std::clamp<std::int64_t>(end_unix - row->started_at_unix, 0, length);
  if (kept >= length) return std::int64_t{0};
  ZV_CHECK(store.db.execute(
      "UPDATE time_segments SET duration_seconds = ?1, close_reason = COALESCE(?3, close_reason), synced = 0 "
      "WHERE id = ?2",
      kept, id, reason));
  return length - kept;
}

}  // namespace

Result<std::int64_t> mark_segment_unattended(TimeStore& store, std::string_view id, std::int64_t cut_off) {
  return cut_segment_back(store, id, cut_off, std::string("unattended"));
}

// Cuts a closed entry into up to three pieces whose lengths add up to the old one. The first keeps
// the id, the note and the reason, even with 0 seconds. The stretch becomes a new entry under
// category_id, or is dropped without one, and what follows becomes a new entry with the old
// category and reason. Nothing comes back when the entry is missing, open or invoiced, or the
// stretch does not touch it.
Result<std::optional<SplitOutcome>> split_unattended_stretch(TimeStore& store, std::string_view id,
                                                             std::int64_t stretch_start, std::int64_t stretch_end,
                                                             const std::optional<std::string>& category_id) {
  const auto row = ZV_TRY(read_segment(store, id));
  if (!row || !row->closed || row->invoice_id) return std::optional<SplitOutcome>();
  const std::int64_t start = row->started_at_unix;
  const std::int64_t length = std::max<std::int64_t>(0, row->duration_seconds);
  // A stretch reaching beyond the entry is cut to it on both sides. For an entry from 1000 lasting
  // 600 and a stretch from 1200 to 1400, kept is 200, begin 1200, stretch 200 and tail 200. For a
  // stretch from 900 to 1700, kept is 0, stretch 600 and tail 0.
  const std::int64_t kept = std::clamp<std::int64_t>(stretch_start - start, 0, length);
  const std::int64_t begin = start + kept;
  const std::int64_t end = std::min(start + length, stretch_end);
  const std::int64_t stretch = std::max<std::int64_t>(0, end - begin);
  if (stretch < 1) return std::optional<SplitOutcome>();
  const std::int64_t tail = length - (kept + stretch);
  // One transaction, because a failure after the first UPDATE would otherwise lose the time that
  // the inserts put back.
  ZV_CHECK(store::in_transaction(store.db, [&]() -> Result<void> {
    ZV_CHECK(store.db.execute("UPDATE time_segments SET duration_seconds = ?1, synced = 0 WHERE id = ?2", kept, id));
    if (category_id)
      ZV_CHECK(store.db.execute(
          "INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, closed, "
          "close_reason, account, project_id) VALUES (?1, ?2, ?3, ?4, ?5, 1, 'unattended-kept', ?6, ?7)",
          uuid_v4(), row->workspace_id, *category_id, begin, stretch, row->account, row->project_id));
    if (tail > 0)
      ZV_CHECK(store.db.execute(
          "INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, closed, "
          "close_reason, account, project_id) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7, ?8)",
          uuid_v4(), row->workspace_id, row->category_id, end, tail, row->close_reason, row->account,
          row->project_id));
    return {};
  }));
  return std::optional<SplitOutcome>(SplitOutcome{kept, stretch, tail});
}

// The tombstone is copied from the row, so it has to be written before the DELETE; in the other
// order the SELECT would find nothing. An id that is not in the journal leaves no tombstone. Each
// id has its own transaction, so a failure keeps the deletions made before it.
Result<void> delete_segment_with_tombstone(TimeStore& store, const std::vector<std::string>& ids) {
  for (const auto& id : ids)
    ZV_CHECK(store::in_transaction(store.db, [&]() -> Result<void> {
      ZV_CHECK(store.db.execute(
          "INSERT OR IGNORE INTO deleted_segments (id, workspace_id, deleted_at) "
          "SELECT id, workspace_id, CAST(strftime('%s', 'now') AS INTEGER) FROM time_segments WHERE id = ?1",
          id));
      return store.db.execute("DELETE FROM time_segments WHERE id = ?1", id);
    }));
  return {};
}

Result<void> delete_segment(TimeStore& store, const std::vector<std::string>& ids) {
  for (const auto& id : ids) ZV_CHECK(store.db.execute("DELETE FROM time_segments WHERE id = ?1", id));
  return {};
}

// Entries are chosen by their start, with from included and to excluded, so adjoining ranges share
// none; one that began before from and ran into the range is not given. expect is called once,
// before the first entry. Its number is for reserving space, as a second statement reads the
// entries.
Result<void> for_each_segment_in_range(TimeStore& store, std::string_view workspace_id, std::int64_t from,
                                       std::int64_t to, const std::function<void(std::size_t)>& expect,
                                       const std::function<void(TimeSegment&&)>& each) {
  constexpr std::string_view kRange = "WHERE workspace_id = ?1 AND started_at_unix >= ?2 AND started_at_unix < ?3";
  // A year is tens of thousands of entries: counted first on the index alone, a list of
  // them is allocated once instead of doubling a dozen times and moving what it held.
  const auto count = ZV_TRY(
      store.db.query_value<std::int64_t>("SELECT COUNT(*) FROM time_segments " + std::string(kRange), workspace_id,
                                         from, to));
  expect(static_cast<std::size_t>(std::max<std::int64_t>(0, count.value_or(0))));
  auto stmt = ZV_TRY(store.db.prepare_cached("SELECT " + std::string(kSegmentColumns) + " FROM time_segments " +
                                             std::string(kRange) + " ORDER BY started_at_unix ASC"));
  ZV_CHECK(stmt.bind_all(workspace_id, from, to));
  while (ZV_TRY(stmt.step())) each(read_segment_row(stmt));
  return {};
}

Result<std::vector<TimeSegment>> list_segments_in_range(TimeStore& store, std::string_view workspace_id,
                                                        std::int64_t from, std::int64_t to) {
  std::vector<TimeSegment> out;
  ZV_CHECK(for_each_segment_in_range(
      store, workspace_id, from, to, [&](std::size_t n) { out.reserve(n); },
      [&](TimeSegment&& e) { out.push_back(std::move(e)); }));
  return out;
}

// Adds up the part of each entry inside the range. From 1000 to 2000, an entry from 900 lasting
// 300 gives 200, and one from 1900 lasting 300 gives 100. Entries that overlap each add their
// time, unlike in seconds_since_for_workspace. Without an account only entries that carry none
// match, since account = NULL is not true in SQL.
Result<std::int64_t> seconds_recorded_between(TimeStore& store, std::int64_t from, std::int64_t to,
                                              const std::optional<std::string>& account) {
  const auto sum = ZV_TRY(store.db.query_value<std::int64_t>(
      "SELECT SUM(MAX(0, MIN(started_at_unix + duration_seconds, ?2) - MAX(started_at_unix, ?1))) "
      "FROM time_segments WHERE started_at_unix < ?2 AND started_at_unix + duration_seconds > ?1 "
      "AND (account IS NULL OR account = ?3)",
      from, to, account));
  return sum.value_or(0);
}

Result<std::int64_t> seconds_since_for_workspace(TimeStore& store, std::string_view workspace_id, std::int64_t since,
                                                 const std::optional<std::string>& account) {
  // One person's entries only, so the union of what the timers recorded is that person's
  // recorded time: the same minutes recorded on two computers count once. Time typed in by
  // hand counts whole.
  auto found = ZV_TRY((rows<std::pair<std::pair<std::int64_t, std::int64_t>, bool>>(
      store.db,
      "SELECT started_at_unix, duration_seconds, COALESCE(close_reason = 'manual', 0) FROM time_segments "
      "WHERE workspace_id = ?1 AND started_at_unix + duration_seconds > ?2 AND (account IS NULL OR account = ?3)",
      [](const store::Stmt& s) { return std::pair(std::pair(s.int64(0), s.int64(1)), s.int64(2) != 0); }, workspace_id,
      since, account)));
  std::vector<std::pair<std::int64_t, std::int64_t>> recorded;
  std::int64_t typed = 0;
  // An open entry has no close_reason; the COALESCE in the query makes it count as recorded, not
  // as typed in.
  for (const auto& [span, by_hand] : found) {
    if (!by_hand) {
      recorded.push_back(span);
      continue;
    }
    const auto [start, seconds] = span;
    // Only the part after since is added: from 900 with 300 seconds and since 1000, 900 + 300 -
    // 1000 gives 200.
    typed += std::max<std::int64_t>(0, start + std::max<std::int64_t>(0, seconds) - std::max(start, since));
  }
  return typed + covered_seconds_since(std::move(recorded), since);
}

Result<std::optional<std::pair<std::string, std::int64_t>>> last_category_for_workspace(
    TimeStore& store, std::string_view workspace_id, const std::optional<std::string>& account) {
  // The extra parentheses keep the preprocessor from reading the commas between the template
  // arguments as the end of the macro's argument.
  auto found = ZV_TRY((rows<std::pair<std::string, std::int64_t>>(
      store.db,
      "SELECT category_id, started_at_unix + duration_seconds AS end_unix FROM time_segments "
      "WHERE workspace_id = ?1 AND (account IS NULL OR account = ?2) ORDER BY end_unix DESC LIMIT 1",
      [](const store::Stmt& s) { return std::pair(s.text(0), s.int64(1)); }, workspace_id, account)));
  if (found.empty()) return std::optional<std::pair<std::string, std::int64_t>>();
  return std::optional(std::move(found.front()));
}

// The outer optional is empty when the workspace has no entry, the inner one when its last entry
// has no project. Flattened into one, the two cases would look alike. The last entry is the one
// that ends latest, not the one that started latest.
Result<std::optional<std::pair<std::optional<std::string>, std::int64_t>>> last_project_for_workspace(
    TimeStore& store, std::string_view workspace_id, const std::optional<std::string>& account) {
  auto found = ZV_TRY((rows<std::pair<std::optional<std::string>, std::int64_t>>(
      store.db,
      "SELECT project_id, started_at_unix + duration_seconds AS end_unix FROM time_segments "
      "WHERE workspace_id = ?1 AND (account IS NULL OR account = ?2) ORDER BY end_unix DESC LIMIT 1",
      [](const store::Stmt& s) { return std::pair(s.opt_text(0), s.int64(1)); }, workspace_id, account)));
  if (found.empty()) return std::optional<std::pair<std::optional<std::string>, std::int64_t>>();
  return std::optional(std::move(found.front()));
}

Result<std::optional<std::string>> latest_segment_for_workspace(TimeStore& store, std::string_view workspace_id,
                                                                const std::optional<std::string>& account) {
  return store.db.query_value<std::string>(
      "SELECT id FROM time_segments WHERE workspace_id = ?1 AND (account IS NULL OR account = ?2) "
      "ORDER BY started_at_unix + duration_seconds DESC LIMIT 1",
      workspace_id, account);
}

Result<bool> segment_exists(TimeStore& store, std::string_view id) {
  const auto n = ZV_TRY(store.db.query_value<std::int64_t>("SELECT COUNT(*) FROM time_segments WHERE id = ?1", id));
  return n.value_or(0) > 0;
}

Result<std::optional<TimeSegment>> read_segment(TimeStore& store, std::string_view id) {
  auto found = ZV_TRY(segments(store, "WHERE id = ?1", id));
  if (found.empty()) return std::optional<TimeSegment>();
  return std::optional(std::move(found.front()));
}

// Stamps closed entries that carry no invoice yet, so a second run finds none of them and an entry
// is not moved from one invoice to another. With counted_until set, an entry that ends later is
// left out: one from 1000 with 600 seconds ends at 1600 and is not stamped when counted_until is
// 1500.
Result<std::int64_t> stamp_invoice_on_segments(TimeStore& store, const std::vector<std::string>& category_ids,
                                               const std::vector<std::string>& workspace_ids, std::int64_t from,
                                               std::int64_t to, std::string_view invoice_id,
                                               std::optional<std::int64_t> counted_until) {
  if (category_ids.empty() || workspace_ids.empty()) return std::int64_t{0};
  return store::in_transaction(store.db, [&]() -> Result<std::int64_t> {
    std::int64_t total = 0;
    for (const auto& ws : workspace_ids)
      for (const auto& cat : category_ids)
        total += ZV_TRY(changed(store,
                                "UPDATE time_segments SET invoice_id = ?1, synced = 0 WHERE invoice_id IS NULL "
                                "AND workspace_id = ?2 AND category_id = ?3 AND started_at_unix >= ?4 "
                                "AND started_at_unix < ?5 AND closed = 1 AND (?6 IS NULL OR "
                                "started_at_unix + MAX(duration_seconds, 0) <= ?6)",
                                invoice_id, ws, cat, from, to, counted_until));
    return total;
  });
}

// Reads the present length, state and invoice of entries counted earlier. Entries no longer in the
// journal are left out, so the answer can be shorter than the list and has to be matched by id,
// not by position.
Result<std::vector<CountedEntryNow>> read_counted_entries(TimeStore& store, const std::vector<CountedEntry>& counted) {
  std::vector<CountedEntryNow> out;
  auto stmt = ZV_TRY(store.db.prepare_cached(
      "SELECT duration_seconds, closed, invoice_id FROM time_segments WHERE id = ?1"));
  for (const auto& c : counted) {
    ZV_CHECK(stmt.bind(1, c.id));
    if (ZV_TRY(stmt.step())) out.push_back({c.id, stmt.int64(0), stmt.int64(1) != 0, stmt.opt_text(2)});
    // The statement has to be reset before it takes the next id, since SQLite refuses to bind to
    // one that is still running.
    stmt.reset();
  }
  return out;
}

// Goes by id and not by range, so an entry added to the range after the count is not stamped. The
// number that comes back is lower than the size of the list when an entry is gone, open or already
// invoiced.
Result<std::int64_t> stamp_invoice_on_counted(TimeStore& store, const std::vector<CountedEntry>& counted,
                                              std::string_view invoice_id) {
  if (counted.empty()) return std::int64_t{0};
  return store::in_transaction(store.db, [&]() -> Result<std::int64_t> {
    std::int64_t total = 0;
    for (const auto& c : counted)
      total += ZV_TRY(changed(store,
                              "UPDATE time_segments SET invoice_id = ?1, synced = 0 WHERE id = ?2 AND invoice_id IS NULL "
                              "AND closed = 1",
                              invoice_id, c.id));
    return total;
  });
}

Result<std::int64_t> clear_invoice_stamp(TimeStore& store, std::string_view invoice_id) {
  return changed(store, "UPDATE time_segments SET invoice_id = NULL, synced = 0 WHERE invoice_id = ?1", invoice_id);
}

Result<std::int64_t> clear_foreign_invoice_stamps(TimeStore& store, std::string_view invoice_id,
                                                  const std::vector<std::string>& workspace_ids) {
  // An empty list has to stop here: NOT IN with nothing in it is true for every row, and the stamp
  // would come off the whole invoice.
  if (workspace_ids.empty()) return std::int64_t{0};
  std::string marks;
  // One mark for each workspace, so three give ?,?,?. A plain ? takes the number after the highest
  // used so far, so these follow ?1 as 2, 3 and 4, which is why the bind below adds 2 to the
  // index.
  for (std::size_t i = 0; i < workspace_ids.size(); ++i) marks += i ? ",?" : "?";
  auto stmt = ZV_TRY(store.db.prepare("UPDATE time_segments SET invoice_id = NULL, synced = 0 WHERE invoice_id = ?1 "
                                      "AND workspace_id NOT IN (" +
                                      marks + ")"));
  ZV_CHECK(stmt.bind(1, invoice_id));
  for (std::size_t i = 0; i < workspace_ids.size(); ++i) ZV_CHECK(stmt.bind(static_cast<int>(i) + 2, workspace_ids[i]));
  ZV_CHECK(stmt.run());
  return store.db.changes();
}

Result<std::vector<TimeSegment>> list_unsynced_segments(TimeStore& store) {
  return segments(store, "WHERE synced = 0 AND closed = 1 ORDER BY started_at_unix ASC");
}

// One transaction: a batch is a thousand statements, and each commit of its own would wait
// for the disk while the heartbeat waits for the timer lock.
Result<void> mark_segment_synced(TimeStore& store, const std::vector<std::string>& ids) {
  return store::in_transaction(store.db, [&]() -> Result<void> {
    for (const auto& id : ids) ZV_CHECK(store.db.execute("UPDATE time_segments SET synced = 1 WHERE id = ?1", id));
    for (const auto& id : ids) ZV_CHECK(store.db.execute("DELETE FROM provisional_segments WHERE id = ?1", id));
    return {};
  });
}

Result<std::vector<TimeSegment>> list_unsynced_segments_of(TimeStore& store, const std::string& account,
                                                            std::size_t limit) {
  // A teammate's entry that came from the server and was changed here is a record of the
  // shared workspace, not time recorded here under another sign-in: its change goes up, and
  // the server judges whether this account may make it.
  return segments(store,
                  "WHERE synced = 0 AND closed = 1 AND (account IS NULL OR account = ?1 OR "
                  "(pulled = 1 AND id IN (SELECT id FROM segment_base))) "
                  "ORDER BY started_at_unix ASC LIMIT ?2",
                  account, static_cast<std::int64_t>(limit));
}

// Marks an entry only if every field still equals what was sent. If its note was edited during the
// upload, the UPDATE matches nothing and the row stays queued with the newer text. The nullable
// columns are compared with IS, because = does not match NULL with NULL.
Result<std::int64_t> mark_sent_segments_synced(TimeStore& store, const std::vector<TimeSegment>& sent) {
  return store::in_transaction(store.db, [&]() -> Result<std::int64_t> {
    std::int64_t marked = 0;
    for (const auto& t : sent) {
      ZV_CHECK(store.db.execute(
          "UPDATE time_segments SET synced = 1 WHERE id = ?1 AND closed = 1 AND workspace_id = ?2 "
          "AND category_id = ?3 AND started_at_unix = ?4 AND duration_seconds = ?5 AND close_reason IS ?6 "
          "AND note IS ?7 AND account IS ?8 AND invoice_id IS ?9 AND project_id IS ?10",
          t.id, t.workspace_id, t.category_id, t.started_at_unix, t.duration_seconds, t.close_reason, t.note,
          t.account, t.invoice_id, t.project_id));
      marked += store.db.changes();
    }
    // The provisional stamps go for everything sent, including an entry that changed meanwhile and
    // was not marked.
    for (const auto& t : sent) ZV_CHECK(store.db.execute("DELETE FROM provisional_segments WHERE id = ?1", t.id));
    return marked;
  });
}

std::int64_t secs_to_ms_at_least(std::int64_t seconds, std::int64_t floor) {
  return std::max(saturating_mul_1000(seconds), floor);
}

// A row already here is overwritten only when it is closed and synced, so a running entry and a
// change not yet sent both survive the pull. An invoice stamp stays when the pulled copy has none.
// A conflict leaves pulled as it was, so an entry recorded here still reads as recorded here after
// it comes back.
Result<void> insert_pulled_segment(TimeStore& store, const TimeSegment& t) {
  return store.db.execute(
      "INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, closed, "
      "close_reason, synced, note, account, invoice_id, project_id, pulled) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?9, ?10, ?11, 1) "
      "ON CONFLICT(id) DO UPDATE SET workspace_id = excluded.workspace_id, category_id = excluded.category_id, "
      "started_at_unix = excluded.started_at_unix, duration_seconds = excluded.duration_seconds, "
      "closed = excluded.closed, close_reason = excluded.close_reason, note = excluded.note, "
      "account = excluded.account, invoice_id = COALESCE(excluded.invoice_id, time_segments.invoice_id), "
      "project_id = excluded.project_id "
      "WHERE time_segments.closed = 1 AND time_segments.synced = 1",
      t.id, t.workspace_id, t.category_id, t.started_at_unix, t.duration_seconds, t.closed, t.close_reason, t.note,
      t.account, t.invoice_id, t.project_id);
}

Result<std::set<std::string>> pulled_segment_ids(TimeStore& store, std::string_view workspace_id, std::int64_t from,
                                                 std::int64_t to) {
  auto ids = ZV_TRY(rows<std::string>(
      store.db,
      "SELECT id FROM time_segments WHERE workspace_id = ?1 AND started_at_unix >= ?2 AND started_at_unix < ?3 AND "
      "pulled = 1",
      [](const store::Stmt& s) { return s.text(0); }, workspace_id, from, to));
  return std::set<std::string>(std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
}

Result<std::vector<std::pair<std::string, std::string>>> list_tombstones(TimeStore& store) {
  return rows<std::pair<std::string, std::string>>(
      store.db, "SELECT id, workspace_id FROM deleted_segments ORDER BY deleted_at ASC",
      [](const store::Stmt& s) { return std::pair(s.text(0), s.text(1)); });
}

Result<void> forget_tombstone(TimeStore& store, const std::vector<std::string>& ids) {
  for (const auto& id : ids) ZV_CHECK(store.db.execute("DELETE FROM deleted_segments WHERE id = ?1", id));
  return {};
}

namespace {
// Own time: the account's entries and those made while nobody was signed in.
constexpr std::string_view kOwnSeconds =
    "SELECT COALESCE(SUM(duration_seconds), 0) FROM time_segments WHERE workspace_id = ?1 "
    "AND (account IS NULL OR ?2 IS NULL OR account = ?2)";
}  // namespace

// A second query looks for a row, because a sum of 0 does not tell a workspace without entries
// from one whose entries hold no time. Without an account every entry of the workspace counts,
// unlike in seconds_recorded_between. The account is then stored as an empty text, as the column
// takes no NULL; forget_left_workspace uses the same form.
Result<std::int64_t> keep_left_workspace(TimeStore& store, std::string_view workspace_id, std::string_view name,
                                         const std::optional<std::string>& account, std::int64_t now_unix) {
  const auto seconds =
      ZV_TRY(store.db.query_value<std::int64_t>(kOwnSeconds, std::string(workspace_id), account)).value_or(0);
  const auto any = ZV_TRY(store.db.query_value<std::int64_t>(
      "SELECT 1 FROM time_segments WHERE workspace_id = ?1 AND (account IS NULL OR ?2 IS NULL OR account = ?2) LIMIT 1",
      std::string(workspace_id), account));
  if (!any) return std::int64_t{0};
  ZV_CHECK(store.db.execute(
      "INSERT INTO left_workspaces (workspace_id, account, name, left_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(workspace_id, account) DO UPDATE SET name = excluded.name, left_at = excluded.left_at",
      std::string(workspace_id), account.value_or(""), std::string(name), now_unix));
  return seconds;
}

// The inner join drops a workspace with no matching entries left, even while its row in
// left_workspaces remains. The seconds are summed afresh at each call, so later edits show.
Result<std::vector<LeftWorkspace>> list_left_workspaces(TimeStore& store, const std::optional<std::string>& account) {
  std::vector<LeftWorkspace> out;
  auto st = ZV_TRY(store.db.prepare(
      "SELECT l.workspace_id, l.name, l.left_at, COALESCE(SUM(t.duration_seconds), 0) FROM left_workspaces l "
      "JOIN time_segments t ON t.workspace_id = l.workspace_id AND (t.account IS NULL OR ?1 IS NULL OR t.account = ?1) "
      "WHERE l.account = COALESCE(?1, '') GROUP BY l.workspace_id ORDER BY l.name, l.workspace_id"));
  ZV_CHECK(st.bind(1, account));
  while (ZV_TRY(st.step())) out.push_back({st.text(0), st.text(1), st.int64(2), st.int64(3)});
  return out;
}

Result<void> forget_left_workspace(TimeStore& store, std::string_view workspace_id,
                                   const std::optional<std::string>& account) {
  return store.db.execute("DELETE FROM left_workspaces WHERE workspace_id = ?1 AND account = ?2",
                          std::string(workspace_id), account.value_or(""));
}

Result<void> upsert_live_inbox(TimeStore& store, std::string_view device, std::string_view payload) {
  return store.db.execute(
      "INSERT INTO live_inbox (device, payload) VALUES (?1, ?2) ON CONFLICT(device) DO UPDATE SET payload = "
      "excluded.payload",
      device, payload);
}

Result<std::vector<std::pair<std::string, std::string>>> list_live_inbox(TimeStore& store) {
  return rows<std::pair<std::string, std::string>>(
      store.db, "SELECT device, payload FROM live_inbox",
      [](const store::Stmt& s) { return std::pair(s.text(0), s.text(1)); });
}

Result<void> delete_live_inbox(TimeStore& store, std::string_view device) {
  return store.db.execute("DELETE FROM live_inbox WHERE device = ?1", device);
}

// Remembers which install announced an entry before the entry itself arrived; one already in the
// journal is refused. Answers true only when the pair of entry and device is new, so hearing it
// again gives false.
Result<bool> note_live_announced(TimeStore& store, std::string_view segment_id, std::string_view device,
                                 std::string_view account, std::string_view round) {
  if (ZV_TRY(segment_exists(store, segment_id))) return false;
  return store::in_transaction(store.db, [&]() -> Result<bool> {
    // The first round that heard it stays.
    const auto added = ZV_TRY(changed(
        store, "INSERT OR IGNORE INTO live_announced (segment_id, device, account, round) VALUES (?1, ?2, ?3, ?4)",
        segment_id, device, account, round));
    // A bounded memory: entries announced long ago and never seen arriving are forgotten.
    ZV_CHECK(store.db.execute("DELETE FROM live_announced WHERE rowid <= (SELECT MAX(rowid) FROM live_announced) - ?1",
                              static_cast<std::int64_t>(kLiveAnnouncedKept)));
    // The number in added was taken before the DELETE, which has a count of its own.
    return added == 1;
  });
}

// Takes the round in which an entry arrived, and answers true only on the call that makes the
// device known. Device D announces S1 in round r1 and S1 arrives in r2: one round is noted. S2,
// announced in r3 and arriving in r4, makes two, so D enters live_devices and its noted rounds are
// deleted. Another entry arriving in r2 would have left the count at 1, as a round is noted once.
Result<bool> learn_live_device(TimeStore& store, std::string_view segment_id, std::string_view account,
                               std::string_view round) {
  struct Named {
    std::string device, account;
    std::optional<std::string> round;
  };
  // Read first, outside a transaction: a first pull brings thousands of entries, of which
  // hardly any was announced.
  const auto named = ZV_TRY((rows<Named>(
      store.db, "SELECT device, account, round FROM live_announced WHERE segment_id = ?1",
      [](const store::Stmt& s) { return Named{s.text(0), s.text(1), s.opt_text(2)}; }, segment_id)));
  if (named.empty()) return false;
  return store::in_transaction(store.db, [&]() -> Result<bool> {
    ZV_CHECK(store.db.execute("DELETE FROM live_announced WHERE segment_id = ?1", segment_id));
    // Only the install that records an entry announces it; an entry two installs claimed
    // proves neither. Nor does an entry that came in the round its announcement did: one
    // reply can say both, a computer that records says them rounds apart.
    if (named.size() != 1 || named[0].account != account || named[0].round == round) return false;
    // One entry is one record, and a server can make one up: the install is one of the
    // account's computers once its announced entries have come in over more than one round.
    if (ZV_TRY(live_device_known(store, named[0].device, account))) return false;
    ZV_CHECK(store.db.execute("INSERT OR IGNORE INTO live_device_rounds (device, account, round) VALUES (?1, ?2, ?3)",
                              named[0].device, account, round));
    const auto rounds = ZV_TRY(store.db.query_value<std::int64_t>(
        "SELECT COUNT(*) FROM live_device_rounds WHERE device = ?1 AND account = ?2", named[0].device, account));
    if (rounds.value_or(0) < 2) return false;
    ZV_CHECK(store.db.execute("INSERT OR IGNORE INTO live_devices (device, account) VALUES (?1, ?2)",
                              named[0].device, account));
    ZV_CHECK(store.db.execute("DELETE FROM live_device_rounds WHERE device = ?1 AND account = ?2", named[0].device,
                              account));
    return true;
  });
}

Result<bool> live_device_known(TimeStore& store, std::string_view device, std::string_view account) {
  const auto n = ZV_TRY(store.db.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM live_devices WHERE device = ?1 AND account = ?2", device, account));
  return n.value_or(0) > 0;
}

// A record without a segment id could not be matched with the real entry later and is refused. OR
// IGNORE leaves an entry already here untouched, and then no provisional stamp is written either.
// The stamp is the record's seen time in milliseconds and marks the entry as rebuilt.
Result<bool> insert_live_recovered_segment(TimeStore& store, const LiveRecord& r,
                                           const std::optional<std::string>& account) {
  if (!r.segment_id) return false;
  return store::in_transaction(store.db, [&]() -> Result<bool> {
    const auto n = ZV_TRY(changed(
        store,
        "INSERT OR IGNORE INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, "
        "closed, close_reason, project_id, account, pulled) VALUES (?1, ?2, ?3, ?4, ?5, 1, 'recovered-live', ?6, ?7, 1)",
        *r.segment_id, r.workspace_id, r.category_id, r.started_at_unix, r.duration_seconds, r.project_id, account));
    if (n != 1) return false;
    ZV_CHECK(store.db.execute("INSERT OR REPLACE INTO provisional_segments (id, stamp_ms) VALUES (?1, ?2)",
                              *r.segment_id, saturating_mul_1000(r.seen_unix)));
    return true;
  });
}

// Lengthens a rebuilt entry when a longer record of it comes in. With 300 seconds stored, a record
// of 420 is taken and one of 300 or 240 is not; a different start, another close_reason or an
// invoice also stops it.
Result<bool> grow_live_recovered_segment(TimeStore& store, const LiveRecord& r) {
  if (!r.segment_id) return false;
  const std::int64_t seen_ms = saturating_mul_1000(r.seen_unix);
  return store::in_transaction(store.db, [&]() -> Result<bool> {
    const auto n = ZV_TRY(changed(
        store,
        // A running entry's records only grow: a shorter one is an older one. The real copy,
        // once here, is no longer the rebuilt one.
        "UPDATE time_segments SET duration_seconds = ?2, synced = 0 WHERE id = ?1 AND close_reason = 'recovered-live' "
        "AND invoice_id IS NULL AND duration_seconds < ?2 AND started_at_unix = ?3",
        *r.segment_id, r.duration_seconds, r.started_at_unix));
    if (n != 1) return false;
    ZV_CHECK(store.db.execute("UPDATE provisional_segments SET stamp_ms = ?2 WHERE id = ?1 AND stamp_ms < ?2",
                              *r.segment_id, seen_ms));
    return true;
  });
}

Result<std::map<std::string, std::int64_t>> list_provisional_stamps(TimeStore& store) {
  auto all = ZV_TRY((rows<std::pair<std::string, std::int64_t>>(
      store.db, "SELECT id, stamp_ms FROM provisional_segments",
      [](const store::Stmt& s) { return std::pair(s.text(0), s.int64(1)); })));
  return std::map<std::string, std::int64_t>(all.begin(), all.end());
}

// An event recorded under an id that exists replaces the whole row, an answer in prompt included,
// and is queued again.
Result<void> record_integrity_event(TimeStore& store, const IntegrityEvent& e) {
  return store.db.execute(
      "INSERT OR REPLACE INTO integrity_events (id, at_unix, kind, cause, workspace_id, from_unix, to_unix, "
      "seconds, detail, account, prompt, synced) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 0)",
      e.id, e.at_unix, e.kind, e.cause, e.workspace_id, e.from_unix, e.to_unix, e.seconds, e.detail, e.account,
      e.prompt);
}

Result<std::optional<IntegrityEvent>> read_integrity_event(TimeStore& store, std::string_view id) {
  auto found = ZV_TRY(events(store, "WHERE id = ?1", id));
  if (found.empty()) return std::optional<IntegrityEvent>();
  return std::optional(std::move(found.front()));
}

Result<std::vector<IntegrityEvent>> list_pending_integrity_prompts(TimeStore& store,
                                                                   const std::optional<std::string>& workspace_id,
                                                                   std::int64_t since) {
  return events(store,
                "WHERE prompt = 'pending' AND at_unix >= ?1 AND (?2 IS NULL OR workspace_id = ?2) "
                "ORDER BY at_unix DESC",
                since, workspace_id);
}

// Only a pending prompt takes an answer, so of two answers the first stands and the second gets
// false, as does an unknown id. The test is part of the UPDATE, so no other writer can come
// between. synced = 0 queues the event again with its answer.
Result<bool> answer_integrity_prompt(TimeStore& store, std::string_view id, std::string_view answer) {
  const auto n = ZV_TRY(
      changed(store, "UPDATE integrity_events SET prompt = ?2, synced = 0 WHERE id = ?1 AND prompt = 'pending'", id,
              answer));
  return n == 1;
}

// An expired prompt is no longer pending, so answer_integrity_prompt refuses a late answer. An
// event at exactly before is kept, which fits list_pending_integrity_prompts: the same time given
// to both puts each pending prompt on one side only.
Result<std::int64_t> expire_integrity_prompts(TimeStore& store, std::int64_t before) {
  return changed(store,
                 "UPDATE integrity_events SET prompt = 'expired', synced = 0 WHERE prompt = 'pending' AND at_unix < ?1",
                 before);
}

Result<std::int64_t> count_integrity_events_since(TimeStore& store, std::int64_t since) {
  const auto n =
      ZV_TRY(store.db.query_value<std::int64_t>("SELECT COUNT(*) FROM integrity_events WHERE at_unix >= ?1", since));
  return n.value_or(0);
}

// At most 200 at a time, oldest first. The caller gets the rest by marking a batch as synced and
// asking again; without the marking the same ones come back.
Result<std::vector<IntegrityEvent>> list_unsynced_integrity_events(TimeStore& store,
                                                                   const std::optional<std::string>& account) {
  return events(store,
                "WHERE synced = 0 AND (account IS NULL OR account = ?1) ORDER BY at_unix ASC LIMIT 200",
                account);
}

Result<void> mark_integrity_event_synced(TimeStore& store, const std::vector<std::string>& ids) {
  for (const auto& id : ids) ZV_CHECK(store.db.execute("UPDATE integrity_events SET synced = 1 WHERE id = ?1", id));
  return {};
}

}  // namespace zv::timetrack
