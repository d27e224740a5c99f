// The one upsert of pulled events: new rows, the re-pull of the same version, the rules
// for entries made here, and the consented changes waiting in the write-back queue.
#include <gtest/gtest.h>

#include "calendar/services.h"
#include "calendar/test_support.h"
#include "core/test_support.h"
#include "extcal/link.h"
#include "extcal/upsert.h"

namespace zv::extcal {
namespace {

using zv::testing::LogCapture;

constexpr const char* kWs = "ws1";

// Each test starts with extcal_ctl.applying at 1, which upsert_provider_event asks of its caller,
// and with a clock fixed at 1,710,000,000 seconds. The sample event ended at 1,700,003,600, so it
// is already over when it is pulled.
class UpsertTest : public calendar::testing::CalendarDbTest {
 protected:
  void SetUp() override {
    CalendarDbTest::SetUp();
    calendar::set_calendar_clock(&clock);
    sql("UPDATE extcal_ctl SET applying = 1 WHERE id = 1");
  }
  // The global clock points at a member of this fixture, so it is cleared before that member goes
  // away.
  void TearDown() override { calendar::set_calendar_clock(nullptr); }
  // The id stays "g1" whatever the arguments, so two calls with different etags stand for two
  // versions of one event. The quotes are part of the etag text.
  static ProviderEvent event(std::string etag = "\"1\"", std::string title = "Standup") {
    ProviderEvent e;
    e.provider_id = "g1";
    e.title = std::move(title);
    e.notes = "from the provider";
    e.etag = std::move(etag);
    e.start = 1'700'000'000;
    e.end = 1'700'003'600;
    e.tz = "UTC";
    return e;
  }
  bool upsert(const ProviderEvent& e) { return upsert_provider_event(db, kWs, "google", e, std::string("acct")); }
  std::string col(const std::string& c) { return text("SELECT " + c + " FROM calendar_entries WHERE external_id = 'g1'"); }
  // Writes the waiting row directly, without the checks of the queue command. The entry must
  // already exist, because its id is read through col(). The base columns equal the defaults of
  // event(), so a pulled title or start that differs from those defaults is a change at the
  // provider.
  void queue(const std::string& fields, std::optional<std::string> etag) {
    ASSERT_TRUE(db.execute(
        "INSERT INTO extcal_writeback (entry_id, workspace_id, provider, external_id, etag, fields, queued_at,"
        " base_title, base_start, base_end, base_all_day) VALUES (?1, ?2, 'google', 'g1', ?3, ?4, 1, 'Standup',"
        " 1700000000, 1700003600, 0)",
        col("id"), std::string(kWs), etag, fields));
  }
  ManualClock clock{1'710'000'000'000};
};

TEST_F(UpsertTest, NewEventsAndTheSameVersionAgain) {
  EXPECT_TRUE(upsert(event()));
  EXPECT_EQ(col("notified_at"), "1710000000");  // already started: no reminder for it
  EXPECT_EQ(col("attendees"), R"(["acct"])");
  EXPECT_EQ(col("external_origin"), "provider");
  EXPECT_EQ(col("sync_state"), "synced");
  EXPECT_EQ(col("prov_title"), "Standup");

  // With the etag unchanged the entry counts as not changed and the answer is false, yet the
  // emptied snapshot is filled again.
  sql("UPDATE calendar_entries SET prov_title = NULL");
  EXPECT_FALSE(upsert(event()));
  EXPECT_EQ(col("prov_title"), "Standup");

  // A stored "(no title)" takes the real one under the same version.
  sql("UPDATE calendar_entries SET title = '(no title)'");
  EXPECT_TRUE(upsert(event()));
  EXPECT_EQ(col("title"), "Standup");

  // This event starts just as far in the past as "g1", but it repeats, so it is not marked as
  // already notified.
  ProviderEvent master = event("\"2\"");
  master.provider_id = "g2";
  master.rule = "FREQ=DAILY";
  EXPECT_TRUE(upsert(master));
  EXPECT_EQ(text("SELECT COALESCE(notified_at, 'none') FROM calendar_entries WHERE external_id = 'g2'"), "none");
}

TEST_F(UpsertTest, FlagsAreLeftAsTheCallerHadThem) {
  // The etag is "0" in the first round and "1" in the second, so the flag is checked around an
  // insert and then around an update.
  for (int journal : {0, 1}) {
    sql("UPDATE sync_ctl SET applying = " + std::to_string(journal) + " WHERE id = 1");
    upsert(event(std::to_string(journal)));
    EXPECT_EQ(number("SELECT applying FROM sync_ctl WHERE id = 1"), journal);
    EXPECT_EQ(number("SELECT applying FROM extcal_ctl WHERE id = 1"), 1);
  }
}

TEST_F(UpsertTest, EntriesMadeHereKeepTheirNotesAndAway) {
  upsert(event());
  sql("UPDATE calendar_entries SET external_origin = 'local', notes = 'mine', away = 1");
  ProviderEvent e = event("\"2\"", "Renamed");
  e.start = 1'700'100'000;
  // For an entry of local origin the new version still brings the title and the start; the notes
  // and the away mark stay as they were here.
  EXPECT_TRUE(upsert(e));
  EXPECT_EQ(col("notes"), "mine");
  EXPECT_EQ(col("away"), "1");
  EXPECT_EQ(col("title"), "Renamed");
  EXPECT_EQ(col("start_unix"), "1700100000");
}

TEST_F(UpsertTest, TitlesLoseOneLeadingCheckMark) {
  upsert(event("\"1\"", "\u2713 Done"));
  EXPECT_EQ(col("title"), "Done");
  EXPECT_EQ(col("prov_title"), "Done");
  // The mark goes when a space follows it. Without the space it is part of the title and stays.
  upsert(event("\"2\"", "\u2713Done"));
  EXPECT_EQ(col("title"), "\u2713Done");
}

TEST_F(UpsertTest, BusyEventsWithoutBlockingTimeGetNoAttendance) {
  // The event itself still has blocks_time true; the Workspace setting alone empties the
  // attendees.
  sql("INSERT INTO app_settings (key, value) VALUES ('extcal.ws1.blocks_time', '0')");
  upsert(event());
  EXPECT_EQ(col("attendees"), "[]");
}

TEST_F(UpsertTest, AWaitingConsentedChange) {
  struct Case {
    std::string name;
    std::string fields;
    std::optional<std::string> queued_etag;
    ProviderEvent pulled;
    std::string line;  // "" none, else a part of the one CAL-WB line
    // Whether the consent is still in the queue after the pull.
    bool row_kept;
    std::string title_after;
    std::string start_after;
  };
  // The title differs although the etag is the one already stored, so this case shows that an
  // unchanged version does not disturb the waiting change.
  ProviderEvent same_etag = event("\"1\"", "Standup at the provider");
  // New etag, but the title and start still equal the queued base: nothing the consent covers has
  // changed.
  ProviderEvent guest_reply = event("\"2\"", "Standup");
  ProviderEvent moved = event("\"2\"", "Standup");
  moved.start = 1'700'050'000;
  ProviderEvent renamed = event("\"2\"", "Renamed there");
  const std::vector<Case> cases = {
      {"same version", "title", "\"1\"", same_etag, "", true, "Local title", "1700000000"},
      {"a guest replied", "title,start", "\"1\"", guest_reply, "the consent moves to its new version", true, "Local title",
       "1700000000"},
      {"moved at the provider", "start", "\"1\"", moved, "dropped - the provider changed the same fields", false,
       "Standup", "1700050000"},
      {"renamed, no etag queued", "title", std::nullopt, renamed, "dropped", false, "Renamed there", "1700000000"},
      {"no known field", "colour", "\"1\"", guest_reply, "dropped", false, "Standup", "1700000000"},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM calendar_entries");
    sql("DELETE FROM extcal_writeback");
    // Brings the entry to version "1" with the title "Standup"; the next statement then plays the
    // user's local edit that the consent is about.
    upsert(event());
    sql("UPDATE calendar_entries SET title = 'Local title'");
    queue(c.fields, c.queued_etag);
    LogCapture log;
    upsert(c.pulled);
    std::string lines;
    for (const auto& l : log.lines()) lines += l + "\n";
    if (c.line.empty()) EXPECT_EQ(lines.find("CAL-WB"), std::string::npos) << c.name;
    else EXPECT_NE(lines.find(c.line), std::string::npos) << c.name << ": " << lines;
    EXPECT_EQ(number("SELECT COUNT(*) FROM extcal_writeback"), c.row_kept ? 1 : 0) << c.name;
    EXPECT_EQ(col("title"), c.title_after) << c.name;
    EXPECT_EQ(col("start_unix"), c.start_after) << c.name;
    // The snapshot takes the pulled title in all five cases, also where the entry keeps its local
    // title.
    EXPECT_EQ(col("prov_title"), c.pulled.title) << c.name;
    // The surviving consent must now name version "2", or the push would send it against a version
    // that is gone.
    if (c.name == "a guest replied") {
      EXPECT_EQ(text("SELECT etag FROM extcal_writeback"), "\"2\"");
    }
  }
}

}  // namespace
}  // namespace zv::extcal
