/*
 * Walks one deal's task through its life on the test database: not found, inserted, re-opened with
 * new fields, removed. It then checks that a write made inside a failed transaction is undone.
 * Rows are compared as one joined text, so a single expectation covers several columns.
 */
#include "calendar/deal_tasks.h"

#include "calendar/test_support.h"
#include "store/transaction.h"

namespace zv::calendar {
namespace {

using testing::CalendarDbTest;

TEST_F(CalendarDbTest, DealTasksAreFoundUpsertedAndRemovedOnTheCallersConnection) {
  DealTaskFields f{"W", "Call back", "2024-03-12", "Big deal", "A", "B"};
  EXPECT_FALSE(DealTasks::find(db, "d1"));
  auto id = DealTasks::upsert(db, "d1", f, 100);
  ASSERT_TRUE(id);
  EXPECT_EQ(text("SELECT type || '|' || title || '|' || notes || '|' || planned_date || '|' || created_by || '|' || "
                 "attendees || '|' || workspace_id FROM calendar_entries"),
            "task|Call back|Pipeline: Big deal|2024-03-12|A|[\"B\"]|W");
  sql("UPDATE calendar_entries SET completed_at = 5");
  f.next_step = "Send offer";
  f.attendee.reset();
  EXPECT_EQ(DealTasks::upsert(db, "d1", f, 200), *id);  // the same task, re-opened
  // COALESCE is needed here because joining a NULL with || makes the whole text NULL in SQLite.
  EXPECT_EQ(text("SELECT title || '|' || COALESCE(completed_at, 'open') || '|' || COALESCE(attendees, 'none') || '|' || "
                 "updated_at FROM calendar_entries"),
            "Send offer|open|none|200");
  EXPECT_EQ(DealTasks::find(db, "d1"), *id);
  ASSERT_TRUE(DealTasks::remove(db, "d1"));
  // The second removal finds no task and has to succeed all the same.
  ASSERT_TRUE(DealTasks::remove(db, "d1"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries"), 0);

  // The caller's transaction rolled back leaves nothing.
  auto rolled = store::in_transaction(db, [&]() -> Result<void> {
    ZV_CHECK(DealTasks::upsert(db, "d2", f, 300));
    return fail("deal refused");
  });
  EXPECT_FALSE(rolled);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries"), 0);
}

}  // namespace
}  // namespace zv::calendar
