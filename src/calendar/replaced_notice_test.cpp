// The notice of a calendar entry's change that a newer one from another computer replaced:
// told only for a change made on this computer (a copy the linked calendar gave it is
// none), naming the fields as the calendar screens do, and offered on Home as long as the
// entry holds what the other computer made of it.
#include "calendar/all_day.h"
#include "calendar/test_support.h"
#include "core/test_support.h"
#include "sync/apply.h"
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

// An all-day entry pulled from a copy that carried no days takes them from this computer's
// zone at the next start, without a word to the server. Read so, they are no change of the
// user's here: the other computer's newer copy, its days read in its own zone, is no clash
// with them, and a change this computer's user made to another field of the entry meanwhile
// is merged, nothing offered.
TEST_F(CalendarDbTest, DaysAnAllDayEntryTookAtTheStartAreNoChangeOfTheUsers) {
  zv::testing::ZoneScope zone("Europe/London");
  // 20 January 11:00 UTC: the 20th in London, the 21st in Auckland (a midnight there, and
  // Pago Pago's of the 20th: either day).
  constexpr std::int64_t kStart = 1'800'442'800;
  auto copy = [&](Json changed, std::int64_t at) {
    Json payload{{"id", "e"}, {"user_id", "local"}, {"workspace_id", "W"}, {"type", "event"},
                 {"title", "Send proposal"}, {"notes", "n0"}, {"all_day", 1}, {"start_unix", kStart},
                 {"end_unix", kStart + 86'400}, {"updated_at", 1}};
    payload.update(changed);
    sync::PullChange c;
    c.collection = "calendar_entries";
    c.id = "e";
    c.payload = std::move(payload);
    c.updated_at = at;
    sync::PullResp page;
    page.changes = {std::move(c)};
    return page;
  };
  ASSERT_TRUE(sync::apply_page(db, copy(Json::object(), 1'000), {}));
  ASSERT_EQ(text("SELECT COALESCE(start_date, 'none') FROM calendar_entries WHERE id = 'e'"), "none");
  // Renamed here, then the program starts again.
  sql("UPDATE calendar_entries SET title = 'Send the proposal' WHERE id = 'e'");
  ASSERT_TRUE(fill_all_day_dates(db));
  ASSERT_EQ(text("SELECT start_date || ' ' || end_date FROM calendar_entries WHERE id = 'e'"), "2027-01-20 2027-01-21");
  const std::int64_t made = number("SELECT stamp_ms FROM sync_outbox WHERE id = 'e'");
  // The other computer's later copy: its notes, and the days as Auckland read them.
  auto merged = sync::apply_page(
      db, copy({{"notes", "n1"}, {"start_date", "2027-01-21"}, {"end_date", "2027-01-22"}}, made + 60'000), {});
  ASSERT_TRUE(merged) << merged.error().message;
  std::vector<std::string> offered;
  for (auto& r : merged->replaced) offered.push_back(r.id);
  EXPECT_EQ(offered, std::vector<std::string>{});
  EXPECT_EQ(text("SELECT title || ' / ' || notes FROM calendar_entries WHERE id = 'e'"), "Send the proposal / n1");
}

}  // namespace
}  // namespace zv::calendar
