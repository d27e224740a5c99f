#include "calendar/schema.h"

#include "calendar/all_day.h"
#include "core/log.h"
#include "core/uuid.h"
#include "store/account_db.h"

namespace zv::calendar {

namespace {

// The dirty triggers' guard: neither the external calendar engine nor the change journal is
// applying pulled rows. A missing control row counts as not applying.
constexpr const char* kNotApplying =
    "COALESCE((SELECT applying FROM extcal_ctl WHERE id = 1), 0) = 0"
    " AND COALESCE((SELECT applying FROM sync_ctl WHERE id = 1), 0) = 0";
constexpr const char* kMayMark =
    " AND (NEW.sync_state IS NULL OR NEW.sync_state <> 'dirty')"
    " AND (NEW.external_id IS NULL OR (NEW.external_origin IS 'local'"
    " AND (NEW.attendee_emails IS NULL OR NEW.attendee_emails = '[]')))";

std::string creating_batch() {
  std::string sql = R"SQL(
CREATE TABLE IF NOT EXISTS calendar_entries (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  workspace_id TEXT,
  type TEXT NOT NULL,
  title TEXT NOT NULL,
  notes TEXT,
  category_id TEXT,
  project_id TEXT,
  status_id TEXT,
  assignee_user_id TEXT,
  start_unix INTEGER,
  end_unix INTEGER,
  all_day INTEGER NOT NULL DEFAULT 0,
  away INTEGER NOT NULL DEFAULT 0,
  buffer_before_minutes INTEGER,
  buffer_after_minutes INTEGER,
  colour TEXT,
  estimate_minutes INTEGER,
  planned_date TEXT,
  priority INTEGER NOT NULL DEFAULT 1,
  first_planned_date TEXT,
  defer_count INTEGER NOT NULL DEFAULT 0,
  is_milestone INTEGER NOT NULL DEFAULT 0,
  confirmed INTEGER NOT NULL DEFAULT 1,
  due_unix INTEGER,
  remind_offset_minutes INTEGER,
  completed_at INTEGER,
  sort_order REAL NOT NULL DEFAULT 0,
  tz TEXT,
  recurrence_rule TEXT,
  notified_at INTEGER,
  external_provider TEXT,
  external_id TEXT,
  etag TEXT,
  sync_state TEXT,
  updated_at INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_cal_entries_scope ON calendar_entries(user_id, workspace_id);
CREATE TABLE IF NOT EXISTS calendar_overrides (
  id TEXT PRIMARY KEY,
  master_id TEXT NOT NULL,
  occurrence_unix INTEGER NOT NULL,
  action TEXT NOT NULL,
  title TEXT,
  notes TEXT,
  start_unix INTEGER,
  end_unix INTEGER,
  category_id TEXT,
  status_id TEXT,
  completed_at INTEGER,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_cal_overrides_master ON calendar_overrides(master_id, occurrence_unix);
DROP INDEX IF EXISTS idx_cal_ext;
CREATE UNIQUE INDEX IF NOT EXISTS idx_cal_ext_ws ON calendar_entries(workspace_id, external_provider, external_id)
  WHERE external_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS extcal_ctl (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  applying INTEGER NOT NULL DEFAULT 0
);
INSERT OR IGNORE INTO extcal_ctl (id, applying) VALUES (1, 0);
CREATE TABLE IF NOT EXISTS extcal_tombstones (
  provider TEXT NOT NULL,
  external_id TEXT NOT NULL,
  workspace_id TEXT,
  origin TEXT,
  calendar_id TEXT,
  PRIMARY KEY (provider, external_id)
);
DROP TRIGGER IF EXISTS trg_extcal_tomb_ad;
CREATE TRIGGER trg_extcal_tomb_ad AFTER DELETE ON calendar_entries
WHEN OLD.external_id IS NOT NULL
  AND OLD.external_origin IS 'local'
  AND (OLD.attendee_emails IS NULL OR OLD.attendee_emails = '[]')
  AND OLD.external_provider IS (SELECT value FROM app_settings WHERE key = 'extcal.' || OLD.workspace_id || '.provider')
  AND OLD.external_calendar_id IS (SELECT value FROM app_settings WHERE key = 'extcal.' || OLD.workspace_id || '.calendar_id')
  AND COALESCE((SELECT applying FROM extcal_ctl WHERE id = 1), 0) = 0
  AND (COALESCE((SELECT applying FROM sync_ctl WHERE id = 1), 0) = 0
    OR OLD.made_on IS (SELECT value FROM app_settings WHERE key = 'calendar.computer_id'))
BEGIN
  INSERT OR IGNORE INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id)
  VALUES (OLD.external_provider, OLD.external_id, OLD.workspace_id, 'local',
          (SELECT value FROM app_settings WHERE key = 'extcal.' || OLD.workspace_id || '.calendar_id'));
END;
DROP TRIGGER IF EXISTS trg_cal_made_on_ai;
CREATE TRIGGER trg_cal_made_on_ai AFTER INSERT ON calendar_entries
WHEN NEW.made_on IS NULL AND COALESCE((SELECT applying FROM sync_ctl WHERE id = 1), 0) = 0
BEGIN
  UPDATE calendar_entries SET made_on = (SELECT value FROM app_settings WHERE key = 'calendar.computer_id')
  WHERE id = NEW.id;
END;
DROP TRIGGER IF EXISTS trg_extcal_dirty_ai;
CREATE TRIGGER trg_extcal_dirty_ai AFTER INSERT ON calendar_entries
WHEN @GUARD@ @MARK@
BEGIN
  UPDATE calendar_entries SET sync_state = 'dirty' WHERE id = NEW.id;
END;
DROP TRIGGER IF EXISTS trg_extcal_dirty_au;
CREATE TRIGGER trg_extcal_dirty_au AFTER UPDATE ON calendar_entries
WHEN @GUARD@ @MARK@
  AND (OLD.title IS NOT NEW.title
    OR (NEW.external_id IS NULL AND OLD.notes IS NOT NEW.notes)
    OR OLD.start_unix IS NOT NEW.start_unix
    OR OLD.end_unix IS NOT NEW.end_unix
    OR OLD.all_day IS NOT NEW.all_day
    OR OLD.tz IS NOT NEW.tz
    OR OLD.recurrence_rule IS NOT NEW.recurrence_rule
    OR OLD.planned_date IS NOT NEW.planned_date
    OR (OLD.completed_at IS NULL) IS NOT (NEW.completed_at IS NULL)
    OR OLD.away IS NOT NEW.away
    OR OLD.type IS NOT NEW.type)
BEGIN
  UPDATE calendar_entries SET sync_state = 'dirty' WHERE id = NEW.id;
END;
CREATE TABLE IF NOT EXISTS extcal_writeback (
  entry_id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  provider TEXT NOT NULL,
  external_id TEXT NOT NULL,
  calendar_id TEXT,
  etag TEXT,
  fields TEXT NOT NULL,
  title TEXT,
  start_unix INTEGER,
  end_unix INTEGER,
  all_day INTEGER NOT NULL DEFAULT 0,
  tz TEXT,
  queued_at INTEGER NOT NULL,
  base_title TEXT,
  base_start INTEGER,
  base_end INTEGER,
  base_all_day INTEGER
);
CREATE TABLE IF NOT EXISTS calendar_projects (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  workspace_id TEXT,
  name TEXT NOT NULL,
  description TEXT,
  colour TEXT NOT NULL DEFAULT '#534AB7',
  lead_user_id TEXT,
  start_date TEXT,
  due_date TEXT,
  status TEXT NOT NULL DEFAULT 'active',
  priority INTEGER NOT NULL DEFAULT 1,
  billing_type TEXT NOT NULL DEFAULT 'hourly',
  fee_amount REAL,
  budget_amount REAL,
  currency TEXT,
  sort_order REAL NOT NULL DEFAULT 0,
  archived_at TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS calendar_statuses (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  is_done INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS tags (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  name TEXT NOT NULL,
  colour TEXT NOT NULL DEFAULT '#534AB7',
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS entry_tags (
  entry_id TEXT NOT NULL,
  tag_id TEXT NOT NULL,
  PRIMARY KEY (entry_id, tag_id)
);
)SQL";
  auto put = [&sql](std::string_view mark, std::string_view text) {
    for (auto at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at + text.size()))
      sql.replace(at, mark.size(), text);
  };
  put("@GUARD@", kNotApplying);
  put("@MARK@", kMayMark);
  return sql;
}

// Later columns; on a table that has one already the statement fails and nothing changes.
void add_columns(store::Db& db, std::string_view table, std::initializer_list<std::string_view> columns) {
  for (auto column : columns) (void)db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {}", table, column));
}

void writeback_migration(store::Db& db) {
  if (auto done = db.query_value<std::int64_t>("SELECT 1 FROM app_settings WHERE key = ?1", kWritebackMigrationKey);
      done && *done)
    return;
  auto record = [&db] {
    (void)db.execute("INSERT INTO app_settings (key, value) VALUES (?1, '1') ON CONFLICT(key) DO UPDATE SET value = '1'",
                     kWritebackMigrationKey);
  };
  auto journal = db.query_value<std::int64_t>("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sync_ctl'");
  if (!journal || !*journal) {
    record();  // a new database: its journal comes later in the sequence, nothing to mend
    return;
  }
  (void)db.exec("UPDATE extcal_ctl SET applying = 1 WHERE id = 1");
  auto a = db.execute(
      "UPDATE calendar_entries SET sync_state = 'synced' WHERE external_id IS NOT NULL"
      " AND COALESCE(external_origin, 'provider') = 'provider' AND sync_state = 'dirty'");
  const auto a_rows = db.changes();
  auto b = db.execute("DELETE FROM extcal_tombstones");
  const auto b_rows = db.changes();
  (void)db.exec("UPDATE extcal_ctl SET applying = 0 WHERE id = 1");
  if (a && b) {
    logf("CAL-WB migration: {} imported event(s) un-dirtied, {} tombstone(s) cleared", a_rows, b_rows);
    record();
    return;
  }
  logf("CAL-WB migration failed - reset {}, clear {}", a ? std::string("None") : a.error().message,
       b ? std::string("None") : b.error().message);
}

}  // namespace

Result<void> ensure_calendar_schema(store::Db& db) {
  ZV_CHECK(db.exec(creating_batch()));
  // The flag is only ever raised inside one hold of the database; found raised at open, a
  // crash left it so, and the triggers would stay silent for good.
  if (auto raised = db.query_value<std::int64_t>("SELECT applying FROM extcal_ctl WHERE id = 1"); raised && *raised && **raised != 0) {
    (void)db.exec("UPDATE extcal_ctl SET applying = 0 WHERE id = 1");
    log_line("calendar: extcal_ctl.applying was left at 1 - put back to 0");
  }
  add_columns(db, "calendar_entries",
              {"priority INTEGER NOT NULL DEFAULT 1", "first_planned_date TEXT", "defer_count INTEGER NOT NULL DEFAULT 0",
               "is_milestone INTEGER NOT NULL DEFAULT 0", "confirmed INTEGER NOT NULL DEFAULT 1",
               "started_at_unix INTEGER", "away INTEGER NOT NULL DEFAULT 0", "buffer_before_minutes INTEGER",
               "buffer_after_minutes INTEGER", "today_bite_minutes INTEGER", "done_minutes INTEGER",
               "attachments TEXT", "external_origin TEXT", "attendee_emails TEXT", "external_calendar_id TEXT"});
  (void)db.exec(
      "UPDATE calendar_entries SET external_origin = 'provider' WHERE external_id IS NOT NULL AND external_origin IS NULL");
  add_columns(db, "extcal_tombstones", {"origin TEXT", "calendar_id TEXT"});
  add_columns(db, "extcal_writeback",
              {"base_title TEXT", "base_start INTEGER", "base_end INTEGER", "base_all_day INTEGER"});
  add_columns(db, "calendar_entries",
              {"is_organizer INTEGER", "prov_title TEXT", "prov_start INTEGER", "prov_end INTEGER",
               "prov_all_day INTEGER", "prov_etag TEXT", "prov_notes TEXT", "prov_series TEXT"});
  writeback_migration(db);
  add_columns(db, "calendar_entries", {"deal_id TEXT", "colour TEXT", "created_by TEXT", "attendees TEXT"});
  // Which computer made an entry travels with it: only that one exports it to a linked
  // calendar, so two computers of one account never both create it there.
  add_columns(db, "calendar_entries", {"made_on TEXT"});
  // The provider's version is the user's own edit this computer wrote back there (1), not
  // one the provider gave: a later version from elsewhere replaces that edit. This
  // computer's alone, like the rest of the provider's version.
  add_columns(db, "calendar_entries", {"prov_written_back INTEGER"});
  // An all-day entry's dates (all_day.h), beside the instants older rows and peers read.
  for (const auto& [name, definition] : {std::pair{"start_date", "start_date TEXT"}, std::pair{"end_date", "end_date TEXT"}}) {
    auto has = ZV_TRY(db.query_value<std::int64_t>(
        "SELECT 1 FROM pragma_table_info('calendar_entries') WHERE name = ?1", std::string(name)));
    if (!has) ZV_CHECK(db.exec(fmt::format("ALTER TABLE calendar_entries ADD COLUMN {}", definition)));
  }
  // The rows still without their dates, found at each opening. Only speed hangs on it.
  (void)db.exec(
      "CREATE INDEX IF NOT EXISTS idx_cal_entries_undated ON calendar_entries(id)"
      " WHERE all_day = 1 AND (start_date IS NULL OR end_date IS NULL)");
  (void)db.execute("INSERT OR IGNORE INTO app_settings (key, value) VALUES ('calendar.computer_id', ?1)", uuid_v4());
  ZV_CHECK(db.exec(
      "CREATE TABLE IF NOT EXISTS calendar_entry_log (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT,"
      " entry_id TEXT NOT NULL, at_unix INTEGER NOT NULL, author TEXT, kind TEXT NOT NULL, text TEXT NOT NULL,"
      " updated_at INTEGER NOT NULL DEFAULT 0);"
      "CREATE INDEX IF NOT EXISTS idx_cal_entry_log_entry ON calendar_entry_log(entry_id, at_unix);"));
  ZV_CHECK(db.exec(
      "CREATE TABLE IF NOT EXISTS calendar_invite_acks (entry_id TEXT PRIMARY KEY, status TEXT NOT NULL,"
      " at INTEGER NOT NULL)"));
  ZV_CHECK(db.exec(
      "CREATE TABLE IF NOT EXISTS calendar_invite_answers (entry_id TEXT PRIMARY KEY, status TEXT NOT NULL,"
      " at INTEGER NOT NULL)"));
  add_columns(db, "calendar_projects",
              {"description TEXT", "lead_user_id TEXT", "start_date TEXT", "due_date TEXT",
               "status TEXT NOT NULL DEFAULT 'active'", "priority INTEGER NOT NULL DEFAULT 1",
               "sort_order REAL NOT NULL DEFAULT 0", "billing_type TEXT NOT NULL DEFAULT 'hourly'",
               "fee_amount REAL", "budget_amount REAL", "currency TEXT"});
  // The day planner reads open tasks by day; completed history (most rows) stays out of the
  // index. Only speed depends on it, so a failure here leaves the schema usable.
  (void)db.exec(
      "CREATE INDEX IF NOT EXISTS idx_cal_open_tasks ON calendar_entries(user_id, planned_date) "
      "WHERE type = 'task' AND completed_at IS NULL");
  // The reminder pass's selection: entries still to be reminded, by the time the reminder is
  // due, then their own time, both read from the index, so that the many future entries cost
  // the pass nothing. Only speed hangs on it: a file it can't be made on still works.
  (void)db.exec(
      "CREATE INDEX IF NOT EXISTS idx_cal_entries_remind ON calendar_entries(user_id,"
      " COALESCE(start_unix, due_unix) - COALESCE(remind_offset_minutes, 0) * 60, COALESCE(start_unix, due_unix))"
      " WHERE notified_at IS NULL AND completed_at IS NULL AND recurrence_rule IS NULL");
  // The calendar push reads a workspace's few dirty entries, oldest change first, among
  // all its entries. Only speed hangs on it.
  (void)db.exec(
      "CREATE INDEX IF NOT EXISTS idx_cal_entries_dirty ON calendar_entries(workspace_id, updated_at)"
      " WHERE sync_state = 'dirty'");
  // A pull looks among the entries another computer made and has not yet exported for the
  // one an event it meets is (by start, among the few not yet linked). Only speed hangs on it.
  (void)db.exec(
      "CREATE INDEX IF NOT EXISTS idx_cal_entries_unexported ON calendar_entries(workspace_id, start_unix)"
      " WHERE external_id IS NULL AND made_on IS NOT NULL");
  // An entry another computer made, coming through sync without a provider id, is looked for
  // among the events pulled here (by start, among the linked ones). Only speed hangs on it.
  (void)db.exec(
      "CREATE INDEX IF NOT EXISTS idx_cal_entries_linked ON calendar_entries(workspace_id, start_unix)"
      " WHERE external_id IS NOT NULL");
  if (auto filled = fill_all_day_dates(db); !filled) {
    log_line("calendar: all-day entries not given their dates - " + filled.error().message);
  }
  return {};
}

void register_calendar_schema_step() {
  store::register_schema_step(store::SchemaStep::ensure_calendar_schema, &ensure_calendar_schema);
}

}  // namespace zv::calendar
