// Settling entries that carry an Outlook series id: the move of a master's local data onto
// an occurrence (all or nothing), the hand-over of a repeating entry made here, and the
// single entry that is guarded with the series' guest list.
#include <gtest/gtest.h>

#include "calendar/services.h"
#include "calendar/test_support.h"
#include "core/test_support.h"
#include "extcal/ms_series.h"

namespace zv::extcal {
namespace {

using zv::testing::LogCapture;

// Each test starts with row 1 of extcal_ctl set to applying = 1 and the calendar clock held at a
// fixed instant. Tests write rows through entry() and read single cells back through col().
class MsSeriesTest : public calendar::testing::CalendarDbTest {
 protected:
  void SetUp() override {
    CalendarDbTest::SetUp();
    calendar::set_calendar_clock(&clock);
    sql("UPDATE extcal_ctl SET applying = 1 WHERE id = 1");
  }
  // The clock is a member of the fixture, so the pointer given out in SetUp has to be withdrawn
  // before that member is destroyed.
  void TearDown() override { calendar::set_calendar_clock(nullptr); }
  // The extra columns and values are pasted into the SQL as they stand: both texts open with a
  // comma, must agree in number and order, and carry their own quotes. With a start the entry
  // lasts 1800 seconds; without one both times are NULL.
  void entry(const std::string& id, const std::string& ext, std::optional<std::int64_t> start,
             const std::string& origin = "provider", const std::string& more_cols = "", const std::string& more_vals = "") {
    sql("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, external_provider,"
        " external_id, external_origin, sync_state" + more_cols + ") VALUES ('" + id + "', 'local', 'ws', 'event', 't', " +
        (start ? std::to_string(*start) : "NULL") + ", " + (start ? std::to_string(*start + 1800) : "NULL") +
        ", 'ms', '" + ext + "', '" + origin + "', 'synced'" + more_vals + ")");
  }
  // The column text goes straight into the SELECT, so an expression works too; the tests pass
  // COALESCE(project_id, 'none') where the cell may be NULL.
  std::string col(const std::string& id, const std::string& c) {
    return text("SELECT " + c + " FROM calendar_entries WHERE id = '" + id + "'");
  }
  ManualClock clock{1'710'000'000'000};
};

TEST_F(MsSeriesTest, AMastersLocalDataMovesOntoTheOccurrenceAtItsStart) {
  entry("master", "S", 36000, "provider", ", project_id", ", 'p1'");
  sql("INSERT INTO entry_tags (entry_id, tag_id) VALUES ('master', 't1')");
  sql("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES ('ov', 'master', 36000, 'modified')");
  entry("a", "o1", 32400);
  entry("b", "o2", 36000);
  entry("c", "o3", 36000);
  entry("mine", "o4", 36000, "local");
  // The list opens with two ids that must lose: o4 has the right start but was made here, and o1
  // starts at 32400. Taking simply the first id would fail the test.
  EXPECT_EQ(move_master_data_to_occurrence(db, "ws", "master", 36000, {"o4", "o1", "o2", "o3"}),
            MasterMergeOutcome::MergedOntoOccurrence);
  EXPECT_EQ(col("b", "project_id"), "p1");
  EXPECT_EQ(number("SELECT COUNT(*) FROM entry_tags WHERE entry_id = 'b'"), 1);
  EXPECT_EQ(text("SELECT master_id FROM calendar_overrides"), "b");
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE id = 'master'"), 0);
  EXPECT_EQ(col("mine", "COALESCE(project_id, 'none')"), "none");

  // Nothing added here: the master simply goes; no occurrence to take its data: it stays.
  entry("bare", "S2", 36000);
  // o1 starts at 32400 and not at 36000, yet the row goes: with no local data on it, no matching
  // occurrence is needed.
  EXPECT_EQ(move_master_data_to_occurrence(db, "ws", "bare", 36000, {"o1"}), MasterMergeOutcome::EntryRemoved);
  entry("busy", "S3", 36000, "provider", ", priority", ", 2");
  EXPECT_EQ(move_master_data_to_occurrence(db, "ws", "busy", 36000, {"nothing"}), MasterMergeOutcome::EntryKept);
}

TEST_F(MsSeriesTest, AMoveThatFailsHalfwayLeavesTheMasterWhole) {
  entry("master", "S", 36000, "provider", ", project_id", ", 'p1'");
  sql("INSERT INTO entry_tags (entry_id, tag_id) VALUES ('master', 't1')");
  entry("b", "o2", 36000);
  // RAISE(ABORT) undoes only the failing DELETE and leaves earlier statements of an open
  // transaction in place. The checks below therefore hold only if the move itself rolls back
  // whatever it had already copied to b.
  sql("CREATE TRIGGER no_delete BEFORE DELETE ON calendar_entries WHEN OLD.id = 'master'"
      " BEGIN SELECT RAISE(ABORT, 'held'); END");
  LogCapture log;
  EXPECT_EQ(move_master_data_to_occurrence(db, "ws", "master", 36000, {"o2"}), MasterMergeOutcome::EntryKept);
  EXPECT_EQ(col("b", "COALESCE(project_id, 'none')"), "none");
  EXPECT_EQ(number("SELECT COUNT(*) FROM entry_tags WHERE entry_id = 'master'"), 1);
  EXPECT_EQ(col("master", "project_id"), "p1");
  bool logged = false;
  // The second "master" in the expected text is the id of the row, not a repeated word.
  for (const auto& l : log.lines()) logged = logged || l.find("could not move data off master master") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(MsSeriesTest, ARepeatingEntryMadeHereIsHandedOverToItsSeries) {
  sql("INSERT INTO app_settings (key, value) VALUES ('extcal.ws.calendar_id', 'cal1')");
  entry("mine", "S", 36000, "local", ", recurrence_rule, project_id, notes", ", 'FREQ=DAILY', 'p1', 'agenda'");
  sql("INSERT INTO entry_tags (entry_id, tag_id) VALUES ('mine', 't1')");
  // The match window is one hour and includes its edge. x1 lies at 122400, exactly 3600 before d2,
  // and cancels it; x2 lies 3601 after d3 and is left out; x3, at exactly 3600 after d3, still
  // applies.
  sql("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES"
      " ('x1', 'mine', 126000 - 3600, 'cancelled'), ('x2', 'mine', 212400 + 3601, 'modified')");
  sql("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action, title) VALUES"
      " ('x3', 'mine', 212400 + 3600, 'modified', 'Moved one')");
  entry("d1", "o1", 36000);
  entry("d2", "o2", 126000);
  entry("d3", "o3", 212400);
  LogCapture log;
  // o3 is passed twice and must count once: three distinct occurrences less the cancelled one give
  // the "2 occurrence(s) in hand" looked for in the log.
  EXPECT_EQ(merge_authored_ms_master(db, "ws", "S", {"o1", "o2", "o3", "o3"}, true, std::nullopt),
            MasterMergeOutcome::SeriesHandedOver);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE id IN ('mine', 'd2')"), 0);
  EXPECT_EQ(text("SELECT external_id FROM extcal_tombstones"), "o2");
  EXPECT_EQ(col("d1", "external_origin"), "local");
  EXPECT_EQ(col("d1", "notes"), "agenda");
  EXPECT_EQ(col("d1", "project_id"), "p1");  // the survivor starts when the series did
  // The project goes only to the occurrence at the series' own start, while the tag is copied to
  // d1 and d3 alike, hence the two rows in entry_tags.
  EXPECT_EQ(col("d3", "COALESCE(project_id, 'none')"), "none");
  EXPECT_EQ(col("d3", "title"), "Moved one");
  // d3 was inserted as synced; taking over the changed title must leave it dirty.
  EXPECT_EQ(col("d3", "sync_state"), "dirty");
  EXPECT_EQ(number("SELECT COUNT(*) FROM entry_tags"), 2);
  bool logged = false;
  for (const auto& l : log.lines()) {
    logged = logged || l.find("2 occurrence(s) in hand, 1 cancelled and 1 changed one(s) carried, 1 outside the window") !=
                           std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(MsSeriesTest, ASingleEntryMadeHereUnderASeriesIdIsGuarded) {
  entry("mine", "S", 36000, "local", ", notes", ", 'keep me'");
  sql("INSERT INTO extcal_tombstones (provider, external_id, workspace_id) VALUES ('ms', 'S', 'ws')");
  EXPECT_EQ(merge_authored_ms_master(db, "ws", "S", {}, false, std::nullopt), MasterMergeOutcome::EntryGuarded);
  // The delimiter x is needed because the expected text itself contains a parenthesis followed by
  // a quote, which would end a plain raw string.
  EXPECT_EQ(col("mine", "attendee_emails"), R"x(["(series)"])x");
  EXPECT_EQ(number("SELECT COUNT(*) FROM extcal_tombstones"), 0);
  // The same call again finds the guest list already filled and reports EntryKept, so repeated
  // pulls do not guard the entry anew.
  EXPECT_EQ(merge_authored_ms_master(db, "ws", "S", {}, false, std::nullopt), MasterMergeOutcome::EntryKept);
  EXPECT_EQ(merge_authored_ms_master(db, "ws", "none", {}, true, std::nullopt), MasterMergeOutcome::Untouched);

  // Without notes and with occurrences read it retires onto one of them.
  entry("plain", "S2", 36000, "local", ", priority", ", 2");
  entry("occ", "o9", 36000);
  EXPECT_EQ(merge_authored_ms_master(db, "ws", "S2", {"o9"}, true, std::nullopt), MasterMergeOutcome::MergedOntoOccurrence);
  EXPECT_EQ(col("occ", "priority"), "2");
}

}  // namespace
}  // namespace zv::extcal
