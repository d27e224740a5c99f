/*
 * Pins down what ensure_calendar_schema leaves behind: the tables, columns and indexes of a fresh
 * file, the upgrade of an older one, the state after a failing step, and the behaviour of the
 * triggers. The fixture tests work on an account database that is already set up, while the
 * upgrade and failure tests build an in-memory database by hand and call the set-up on it. The
 * trigger test is one long sequence over the same few rows, so its steps depend on the states and
 * control flags that earlier steps leave.
 */
#include "calendar/schema.h"

#include "calendar/test_support.h"

namespace zv::calendar {
namespace {

using testing::CalendarDbTest;

TEST_F(CalendarDbTest, AFreshFileHasEveryTableAndColumnAndRecordsTheMigrationKeySilently) {
  // The same count is expected after the failing set-up further down, so a new column means
  // changing both places.
  EXPECT_EQ(number("SELECT COUNT(*) FROM pragma_table_info('calendar_entries')"), 59);
  // cid counts from zero, so 37 to 58 are the last 22 of the 59 columns. The list fixes their
  // order as well as their names: a column put in before them shifts the numbering and breaks this
  // check.
  EXPECT_EQ(text("SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('calendar_entries') "
                 "WHERE cid >= 37 ORDER BY cid)"),
            "started_at_unix,today_bite_minutes,done_minutes,attachments,external_origin,attendee_emails,"
            "external_calendar_id,is_organizer,prov_title,prov_start,prov_end,prov_all_day,prov_etag,prov_notes,"
            "prov_series,deal_id,created_by,attendees,made_on,prov_written_back,start_date,end_date");
  EXPECT_EQ(number("SELECT length(value) FROM app_settings WHERE key = 'calendar.computer_id'"), 36)
      << "this computer's own id, for the entries made here";
  for (const char* table : {"calendar_overrides", "extcal_ctl", "extcal_tombstones", "extcal_writeback",
                            "calendar_projects", "calendar_statuses", "tags", "entry_tags", "calendar_entry_log",
                            "calendar_invite_acks", "calendar_invite_answers"})
    EXPECT_EQ(number(fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='{}'", table)), 1)
        << table;
  EXPECT_EQ(number("SELECT COUNT(*) FROM pragma_table_info('calendar_projects')"), 18);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN ('idx_cal_entries_scope',"
                   "'idx_cal_ext_ws','idx_cal_overrides_master','idx_cal_entry_log_entry')"),
            4);
  // Open tasks by day for the planner; completed history stays out of it.
  EXPECT_EQ(number("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name = 'idx_cal_open_tasks'"), 1);
  // The key is stored although an empty file has no rows to migrate. The next test relies on that
  // when it expects no migration line on reopening.
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'extcalmigr.writeback_v1'"), "1");
  EXPECT_EQ(number("SELECT applying FROM extcal_ctl WHERE id = 1"), 0);
  // The control table refuses a second row, so the row with id 1 read above is the one that holds
  // the flag.
  EXPECT_FALSE(db.exec("INSERT INTO extcal_ctl (id, applying) VALUES (2, 0)"));
  // The journal's triggers sit on the calendar's synced tables.
  EXPECT_GE(number("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND tbl_name='calendar_entries'"), 4);
}

// Covers both ways into the set-up for an existing file: one that is already current, where
// nothing may change, and one that lacks later columns, where rows are migrated too.
TEST_F(CalendarDbTest, OpeningAgainChangesNothingAndAnOldFileIsBroughtUpToDate) {
  // Sorting by name makes the joined text comparable between two openings. Indexes that SQLite
  // creates by itself have a NULL sql, which group_concat leaves out.
  const auto schema = text("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)");
  {
    // The capture has to exist before the file is reopened, and the inner block ends it before the
    // second capture further down starts.
    zv::testing::LogCapture log;
    db.close();
    db = store::open_account_db(dir.path, "acc", testing::test_key()).value();
    EXPECT_FALSE(log.contains("CAL-WB migration"));
  }
  EXPECT_EQ(text("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)"), schema);

  // A file of a version without external_origin and the later columns: linked rows become imports.
  auto old = store::Db::open_memory().value();
  // The smallest old file that shows the migration: one tombstone, one row linked to a provider
  // and marked dirty, and one plain row without a link that must keep its empty origin.
  ASSERT_TRUE(old.exec(
      "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT);"
      "CREATE TABLE sync_ctl (id INTEGER PRIMARY KEY, applying INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE calendar_entries (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT, type TEXT NOT "
      "NULL, title TEXT NOT NULL, external_provider TEXT, external_id TEXT, sync_state TEXT, start_unix INTEGER, "
      "end_unix INTEGER, notes TEXT, all_day INTEGER NOT NULL DEFAULT 0, tz TEXT, recurrence_rule TEXT, planned_date "
      "TEXT, completed_at INTEGER, away INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE extcal_tombstones (provider TEXT NOT NULL, external_id TEXT NOT NULL, workspace_id TEXT,"
      " PRIMARY KEY (provider, external_id));"
      "INSERT INTO extcal_tombstones VALUES ('google', 'old', 'W');"
      "INSERT INTO calendar_entries (id, user_id, type, title, external_provider, external_id, sync_state) VALUES"
      " ('linked', 'local', 'event', 'A', 'google', 'g1', 'dirty'), ('plain', 'local', 'task', 'B', NULL, NULL, "
      "NULL);"));
  zv::testing::LogCapture log;
  ASSERT_TRUE(ensure_calendar_schema(old));
  EXPECT_EQ(old.query_value<std::string>("SELECT external_origin FROM calendar_entries WHERE id='linked'").value(),
            "provider");
  // The outer value() unwraps the query's result; the optional inside is empty because the column
  // is NULL. The row itself exists.
  EXPECT_FALSE(old.query_value<std::string>("SELECT external_origin FROM calendar_entries WHERE id='plain'").value());
  EXPECT_EQ(old.query_value<std::string>("SELECT sync_state FROM calendar_entries WHERE id='linked'").value(), "synced");
  // Both numbers follow from the rows inserted above: 'linked' is the one dirty row with a
  // provider, and 'old' is the one tombstone.
  EXPECT_TRUE(log.contains("CAL-WB migration: 1 imported event(s) un-dirtied, 1 tombstone(s) cleared"));
  // None of these five columns is in the old CREATE TABLE, so a count of 5 means that each was
  // added.
  EXPECT_EQ(old.query_value<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info('calendar_entries') WHERE name IN "
                                         "('external_origin', 'prov_series', 'attendees', 'deal_id', 'priority')")
                .value(),
            5);
}

TEST(CalendarSchema, AFailingFatalStepEndsTheSetUpWithItsError) {
  // A view where the activity log belongs cannot take its index: step 7 fails, the later
  // tables are not made, the earlier ones stay.
  auto db = store::Db::open_memory().value();
  // The view offers entry_id and at_unix, so the step does not fail for lack of columns: SQLite
  // refuses an index on a view, and the test looks for that word in the error.
  ASSERT_TRUE(db.exec("CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT);"
                      "CREATE VIEW calendar_entry_log AS SELECT 1 AS entry_id, 2 AS at_unix;"));
  auto r = ensure_calendar_schema(db);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("view"), std::string::npos) << r.error().message;
  EXPECT_FALSE(db.query_value<std::int64_t>("SELECT 1 FROM sqlite_master WHERE name = 'calendar_invite_acks'").value());
  // The full column count shows that the entries table was finished before the failing step and
  // was not rolled back with it.
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT COUNT(*) FROM pragma_table_info('calendar_entries')").value(), 59);
}

TEST_F(CalendarDbTest, TheExternalCalendarTriggersMarkAndQueueOnlyWhatTheyShould) {
  // The settings bind workspace W to the google calendar cal1. Each row then differs from 'mine'
  // in what matters to the triggers: 'moved' sits in cal2, 'guests' gets an attendee below,
  // 'imported' came from the provider, and 'never' has no link at all.
  sql("INSERT INTO app_settings (key, value) VALUES ('extcal.W.provider', 'google'), ('extcal.W.calendar_id', 'cal1');"
      "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id,"
      " external_origin, external_calendar_id, sync_state) VALUES"
      " ('mine', 'local', 'W', 'event', 'T', 'google', 'g-mine', 'local', 'cal1', 'synced'),"
      " ('moved', 'local', 'W', 'event', 'T', 'google', 'g-moved', 'local', 'cal2', 'synced'),"
      " ('guests', 'local', 'W', 'event', 'T', 'google', 'g-guests', 'local', 'cal1', 'synced'),"
      " ('imported', 'local', 'W', 'event', 'T', 'google', 'g-imp', 'provider', 'cal1', 'synced'),"
      " ('never', 'local', 'W', 'task', 'T', NULL, NULL, NULL, NULL, NULL)");
  sql("UPDATE calendar_entries SET attendee_emails = '[\"a@b.c\"]' WHERE id = 'guests'");
  // An insert made here marks the row for the push.
  EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'never'"), "dirty");
  // Writing sync_state alone does not mark a row again; otherwise the resets here and in the loop
  // would have no effect.
  sql("UPDATE calendar_entries SET sync_state = 'synced'");

  struct Case {
    // A SET clause, pasted into the UPDATE as it stands.
    const char* change;
    const char* id;
    // The sync_state expected after the change, starting from 'synced'.
    const char* state;
  } cases[] = {
      {"colour = '#fff'", "mine", "synced"},
      {"notified_at = 5", "mine", "synced"},
      {"sort_order = 9", "mine", "synced"},
      {"notes = 'n'", "mine", "synced"},  // exported: notes no longer count
      {"notes = 'n'", "never", "dirty"},
      {"title = 'New'", "mine", "dirty"},
      {"title = 'New'", "imported", "synced"},
      {"completed_at = 7", "moved", "dirty"},
  };
  for (const auto& c : cases) {
    // Each case starts from 'synced', so a row left dirty by an earlier case cannot make a later
    // one pass.
    sql(fmt::format("UPDATE calendar_entries SET sync_state = 'synced' WHERE id = '{}'", c.id));
    sql(fmt::format("UPDATE calendar_entries SET {} WHERE id = '{}'", c.change, c.id));
    EXPECT_EQ(text(fmt::format("SELECT sync_state FROM calendar_entries WHERE id = '{}'", c.id)), c.state)
        << c.change << " on " << c.id;
  }
  // While the journal applies pulled rows, nothing is marked.
  sql("UPDATE calendar_entries SET sync_state = 'synced' WHERE id = 'never'");
  // The same kind of title change marks a row dirty in the cases above; here the raised flag alone
  // holds the mark back. It is lowered again before the next step.
  sql("UPDATE sync_ctl SET applying = 1; UPDATE calendar_entries SET title = 'Pulled' WHERE id = 'never';"
      "UPDATE sync_ctl SET applying = 0");
  EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'never'"), "synced");
  // A missing control row counts as not applying.
  sql("DELETE FROM sync_ctl; UPDATE calendar_entries SET title = 'Again' WHERE id = 'never'");
  EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'never'"), "dirty");

  // Deletes: only the row exported to the calendar the workspace is bound to, without guests.
  sql("DELETE FROM calendar_entries WHERE id IN ('moved', 'guests', 'imported')");
  // Each of the three is held back by a different condition: 'moved' by its calendar cal2,
  // 'guests' by its attendee, 'imported' by its origin.
  EXPECT_EQ(number("SELECT COUNT(*) FROM extcal_tombstones"), 0);
  // This flag is separate from the one in sync_ctl. 'purged' has the same link, origin and
  // calendar as 'mine', so without the flag its delete would be queued.
  sql("UPDATE extcal_ctl SET applying = 1");
  sql("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id,"
      " external_origin, external_calendar_id) VALUES ('purged', 'local', 'W', 'event', 'T', 'google', 'g-p', 'local',"
      " 'cal1'); DELETE FROM calendar_entries WHERE id = 'purged'; UPDATE extcal_ctl SET applying = 0");
  EXPECT_EQ(number("SELECT COUNT(*) FROM extcal_tombstones"), 0);
  // With the flag down again, 'mine' meets all the conditions, and its delete leaves the single
  // tombstone read next.
  sql("DELETE FROM calendar_entries WHERE id = 'mine'");
  EXPECT_EQ(text("SELECT provider || ' ' || external_id || ' ' || workspace_id || ' ' || origin || ' ' || calendar_id "
                 "FROM extcal_tombstones"),
            "google g-mine W local cal1");

  // The provider event may live once per workspace.
  sql("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id) VALUES"
      " ('a', 'local', 'W', 'event', 'T', 'ms', 'x'), ('b', 'local', 'V', 'event', 'T', 'ms', 'x')");
  // The pair 'ms' and 'x' was accepted in both W and V just above; a second row with it in W is
  // refused.
  EXPECT_FALSE(db.exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider,"
                       " external_id) VALUES ('c', 'local', 'W', 'event', 'T', 'ms', 'x')"));
}

}  // namespace
}  // namespace zv::calendar
