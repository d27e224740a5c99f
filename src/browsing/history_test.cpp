/*
 * Drives the browsing history through the writers that tab views use and through the list, delete
 * and clear commands, then checks the table with row counts. Both paths share one database and one
 * manual clock, so a test sets the time between two visits exactly and never sleeps. Row order and
 * the repeat rule depend on that clock, which makes each advance before a visit part of the case.
 */
#include "browsing/history.h"

#include "browsing/commands.h"
#include "browsing/test_support.h"

namespace zv::browsing {
namespace {

using testing::kW;
using testing::kW2;

class HistoryTest : public testing::BrowsingFixture {
 protected:
  // A visit as the tab views report it, through the writers the start-up hands them.
  std::optional<std::string> visit(const std::string& ws, const std::string& url, const std::string& title = "host") {
    return writers.record_visit(ws, url, title);
  }
  void retitle(const std::string& ws, const std::string& url, const std::string& title) {
    writers.update_title(ws, url, title);
  }
  // Built on the fixture's clock, so moving `clock` also moves the time these writers compare
  // visits by.
  HistoryWriters writers = history_writers(app, BrowsingOptions{&clock});
  std::int64_t rows(const std::string& ws) {
    return count("SELECT COUNT(*) FROM browsing_history WHERE workspace_id = '" + ws + "'");
  }
};

TEST_F(HistoryTest, OnlyWebAddressesOfBoundedLengthAreRecorded) {
  struct Case {
    std::string url;
    bool recorded;
  } cases[] = {
      {"http://", true},
      {"https://a.test/", true},
      {"HTTP://a.test/", false},
      {"ftp://a.test/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"http:/", false},
      {"https://a.test/" + std::string(kMaxUrlBytes, 'x'), false},
  };
  // Each case counts the rows before and after its own visit, so one wrong case does not shift the
  // expected numbers of the next. The clock moves 20 seconds each time, well past the ten-second
  // repeat rule, so a refusal can only come from the address itself.
  for (const auto& c : cases) {
    const auto before = rows(kW);
    visit(kW, c.url);
    clock.advance_ms(20000);
    EXPECT_EQ(rows(kW) - before, c.recorded ? 1 : 0) << c.url.substr(0, 40);
  }
}

TEST_F(HistoryTest, TheRepeatRuleComparesWithTheWorkspacesNewestRowOnly) {
  visit(kW, "https://a.test/");
  clock.advance_ms(9999);
  visit(kW, "https://a.test/");  // 9999 ms: the same visit
  EXPECT_EQ(rows(kW), 1);
  // The ten seconds run from the recorded row, not from the refused repeat: 9999 + 1 = 10000 ms
  // after the first visit is enough, although the last attempt was 1 ms ago.
  clock.advance_ms(1);
  visit(kW, "https://a.test/");  // 10000 ms after the first: a new one
  EXPECT_EQ(rows(kW), 2);
  clock.advance_ms(1);
  visit(kW, "https://b.test/");
  clock.advance_ms(1);
  visit(kW, "https://a.test/");  // A, B, A within ten seconds: three rows
  EXPECT_EQ(rows(kW), 4);
  visit(kW2, "https://a.test/");  // another workspace keeps its own newest row
  EXPECT_EQ(rows(kW2), 1);

  // A clock set back: repeats stay out until it passes the row's time plus ten seconds.
  clock.jump_wall_ms(-60000);
  visit(kW2, "https://a.test/");
  // With the row at time T, the clock now reads T - 60000. Adding 69999 gives T + 9999, still a
  // repeat, and 1 ms more reaches T + 10000, the first time a new row is accepted.
  clock.advance_ms(69999);
  visit(kW2, "https://a.test/");
  EXPECT_EQ(rows(kW2), 1);
  clock.advance_ms(1);
  visit(kW2, "https://a.test/");
  EXPECT_EQ(rows(kW2), 2);
}

TEST_F(HistoryTest, AVisitCanBeTakenBackByTheIdItWasRecordedWith) {
  ASSERT_TRUE(visit(kW, "https://a.test/page"));
  clock.advance_ms(20000);
  const auto file = visit(kW, "https://a.test/report.zip");
  ASSERT_TRUE(file);
  // A repeat and a refused address both return no id, so a caller can't take back a row that an
  // earlier visit wrote.
  EXPECT_FALSE(visit(kW, "https://a.test/report.zip")) << "a repeat writes nothing to take back";
  EXPECT_FALSE(visit(kW, "about:blank"));
  writers.forget_visit(*file);
  EXPECT_EQ(rows(kW), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM browsing_history WHERE url = 'https://a.test/page'"), 1);
}

TEST_F(HistoryTest, TitlesGoToTheNewestVisitOfTheAddress) {
  visit(kW, "https://a.test/", "a.test");
  clock.advance_ms(20000);
  visit(kW, "https://a.test/", "a.test");
  retitle(kW, "https://a.test/", "   ");  // white space only: nothing
  // An address without a row gets none from a title, and a title from another workspace must not
  // reach this one's row; the count below checks both.
  retitle(kW, "https://never.test/", "Never");
  retitle(kW2, "https://a.test/", "Other workspace");
  retitle(kW, "https://a.test/", " Spaced ");
  auto list = ok("list_history", {{"workspaceId", kW}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["title"], " Spaced ");
  EXPECT_EQ(list[1]["title"], "a.test");
  EXPECT_EQ(count("SELECT COUNT(*) FROM browsing_history WHERE title = 'Never' OR title = 'Other workspace'"), 0);
  // A title past 4 KiB is cut before a character, never inside one.
  retitle(kW, "https://a.test/", std::string(kMaxTitleBytes - 1, 'x') + "\xc3\xa9" + "tail");
  // The two-byte character would occupy bytes kMaxTitleBytes and kMaxTitleBytes + 1, so it
  // straddles the limit. It is dropped whole, leaving one byte less than the limit.
  EXPECT_EQ(ok("list_history", {{"workspaceId", kW}})[0]["title"].get<std::string>().size(), kMaxTitleBytes - 1);
}

TEST_F(HistoryTest, ListingDeletingAndClearing) {
  {
    // The guard ends with this block, before the writer and the commands below need the database.
    auto db = state().lock("seed").value();
    for (int i = 0; i < 2500; ++i) {
      clock.advance_ms(1);
      record_history_visit(*db, clock, kW, "https://a.test/" + std::to_string(i), "t");
    }
  }
  visit(kW2, "https://other.test/");
  auto list = ok("list_history", {{"workspaceId", kW}});
  // A list stops at 2000 entries, newest first: of the visits 0 to 2499 it holds 2499 down to 500.
  ASSERT_EQ(list.size(), 2000u);
  EXPECT_EQ(list[0]["url"], "https://a.test/2499");
  EXPECT_EQ(list[1999]["url"], "https://a.test/500");
  EXPECT_EQ(list[0]["visitedAt"], clock.now_ms());
  EXPECT_EQ(ok("list_history", {{"workspaceId", "nobody"}}), Json::array());

  EXPECT_TRUE(ok("delete_history_entry", {{"id", list[0]["id"]}}).is_null());
  // Deleting an unknown id succeeds and changes nothing, so only one of the 2500 rows is gone.
  EXPECT_TRUE(ok("delete_history_entry", {{"id", "no-such-row"}}).is_null());
  EXPECT_EQ(rows(kW), 2499);
  EXPECT_TRUE(ok("clear_history", {{"workspaceId", kW}}).is_null());
  EXPECT_EQ(rows(kW), 0);
  EXPECT_EQ(rows(kW2), 1);

  EXPECT_NE(err("list_history", Json::object()).find("workspaceId"), std::string::npos);
  EXPECT_NE(err("clear_history", {{"workspaceId", 5}}).find("expected a string"), std::string::npos);
}

TEST_F(HistoryTest, APoisonedLockFailsTheCommandsAndTheRecorderCarriesOn) {
  state().lock("test").value().poison();
  // The writer has no error to hand back, so the visit must simply return; the command reports the
  // same poisoned lock as its error.
  visit(kW, "https://a.test/");
  EXPECT_EQ(err("list_history", {{"workspaceId", kW}}), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace zv::browsing
