// The notice of a calendar entry's change that a newer one from another computer replaced:
// told only for a change made on this computer (a copy the linked calendar gave it is
// none), naming the fields as the calendar screens do, and offered on Home as long as the
// entry holds what the other computer made of it.
#include "calendar/test_support.h"
#include "sync/journal.h"
#include "sync/push.h"
#include "sync/replaced.h"

namespace zv::calendar {
namespace {

using testing::CalendarDbTest;

TEST_F(CalendarDbTest, AReplacedEntryIsToldOnlyForWhatThisComputerChangedAndAsTheScreensNameIt) {
  sql("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, tz, external_provider,"
      " external_id, external_origin, sync_state, prov_title, prov_start, prov_end, prov_all_day, updated_at) VALUES"
      " ('pulled', 'local', 'W', 'event', 'Standup', 1000, 2000, 'Europe/London', 'google', 'g1', 'provider', 'synced',"
      "  'Standup', 1000, 2000, 0, 1),"
      " ('zone', 'local', 'W', 'event', 'Plan', 1000, 2000, 'Europe/London', NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
      "  NULL, 1),"
      " ('edited', 'local', 'W', 'event', 'Review', 1000, 2000, 'Europe/London', NULL, NULL, NULL, NULL, NULL, NULL,"
      "  NULL, NULL, 1)");
  auto record = [&](const char* id) { return **sync::read_synced_record(db, "calendar_entries", "id", id); };
  const struct {
    const char* id;
    const char* newer;  // what the other computer's newer copy changed
  } cases[] = {
      {"pulled", "title = 'Standup (moved)', tz = 'America/Denver'"},
      {"zone", "tz = 'America/Denver'"},
      {"edited", "title = 'Review 2', start_unix = 1500, tz = 'America/Denver'"},
  };
  std::vector<sync::ReplacedChange> changes;
  for (const auto& c : cases) changes.push_back({"calendar_entries", c.id, c.id, "W", "newer copy pulled", record(c.id), {}, {}, {}});
  ASSERT_TRUE(sync::without_journal(db, [&]() -> Result<void> {
    for (const auto& c : cases)
      ZV_CHECK(db.exec(fmt::format("UPDATE calendar_entries SET {} WHERE id = '{}'", c.newer, c.id)));
    return db.exec("DELETE FROM sync_outbox");
  }));
  for (auto& c : changes) c.theirs = record(c.id.c_str());

  sync::keep_replaced_versions(db, changes, 10'000);
  ASSERT_EQ(changes.size(), 1u) << "only the entry whose title and time were changed here is told: " << changes[0].id << " " << fmt::format("{}", fmt::join(changes[0].fields, ","));
  EXPECT_EQ(changes[0].id, "edited");
  EXPECT_EQ(changes[0].fields, (std::vector<std::string>{"title", "start"}));
  EXPECT_EQ(sync::replaced_alert_text(changes).find("tz"), std::string::npos);

  // The link's bookkeeping written after the pull (its provider version tag) leaves the
  // offer on Home.
  ASSERT_TRUE(sync::without_journal(db, [&] {
    return db.exec("UPDATE calendar_entries SET etag = 'e2', sync_state = 'synced' WHERE id = 'edited'");
  }));
  auto offered = sync::kept_versions(db, 10'001);
  ASSERT_TRUE(offered);
  ASSERT_EQ(offered->size(), 1u);
  EXPECT_EQ((*offered)[0].id, "edited");
}

}  // namespace
}  // namespace zv::calendar
