/*
 * Checks how recurring entries become dated occurrences, first through the expander alone and then
 * through a database of masters and overrides. Expected instants go through utc, which knows no
 * zone, so the zone rules under test play no part in working them out. The database tests insert
 * rows with raw SQL, expand a window or call a save or truncate function, then compare the
 * returned entries or what the tables now hold. Each of them pins the local zone with a ZoneScope
 * before it writes a series.
 */
#include "calendar/series.h"

#include <date/date.h>

#include "calendar/test_support.h"

namespace zv::calendar {
namespace {

using testing::CalendarDbTest;
using testing::ZoneScope;

// Unix seconds of a UTC date-time "YYYY-MM-DD HH:MM".
std::int64_t utc(const char* text) {
  int y, mo, d, h, mi;
  EXPECT_EQ(std::sscanf(text, "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi), 5) << text;
  const auto day = date::sys_days{date::year{y} / mo / d};
  // Hours and minutes are added to the day's midnight: "1970-01-02 01:30" gives 86400 + 3600 +
  // 1800 = 91800.
  return std::chrono::duration_cast<std::chrono::seconds>(day.time_since_epoch()).count() + h * 3600 + mi * 60;
}

// Gives the first n occurrences, or fewer when the rule ends before that.
std::vector<std::int64_t> steps(const char* rule, const char* zone, std::int64_t anchor, std::size_t n) {
  auto ex = RecurrenceExpander::make(rule, find_zone(zone), anchor);
  // ASSERT macros need a function returning void, so a refused rule is recorded here and the early
  // return below keeps ex from being dereferenced.
  EXPECT_TRUE(ex) << rule;
  std::vector<std::int64_t> out;
  if (!ex) return out;
  // Without the bound, a rule with neither COUNT nor UNTIL could keep this loop running.
  while (out.size() < n)
    if (auto t = ex->next()) out.push_back(*t);
    else break;
  return out;
}

// Since the instants are UTC, a steady local time shows as a shift: 09:00 in London is 09:00Z on
// 24 March but 08:00Z on 31 March. A local time inside a gap takes the offset from before it, so
// 01:30 in London on 31 March becomes 01:30Z, which clocks there show as 02:30. In an overlap the
// earlier instant counts, 00:30Z on 27 October. The following occurrence is back at the usual
// local time, so the shift must not carry over.
TEST(RecurrenceExpander, KeepsTheWallClockTimeAcrossOffsetChanges) {
  struct Case {
    const char* name;
    const char* zone;
    const char* rule;
    // In UTC as well, and also the first wanted occurrence of its case.
    const char* anchor;
    std::vector<const char*> want;
  } cases[] = {
      {"London weekly 09:00 over the spring change", "Europe/London", "FREQ=WEEKLY", "2024-03-24 09:00",
       {"2024-03-24 09:00", "2024-03-31 08:00", "2024-04-07 08:00"}},
      {"London daily 01:30 through the March gap", "Europe/London", "FREQ=DAILY", "2024-03-30 01:30",
       {"2024-03-30 01:30", "2024-03-31 01:30", "2024-04-01 00:30"}},
      {"London daily 01:30 through the October overlap", "Europe/London", "FREQ=DAILY", "2024-10-26 00:30",
       {"2024-10-26 00:30", "2024-10-27 00:30", "2024-10-28 01:30"}},
      {"New York second Sunday 02:30 in the gap", "America/New_York", "FREQ=MONTHLY;BYDAY=2SU", "2024-02-11 07:30",
       {"2024-02-11 07:30", "2024-03-10 07:30", "2024-04-14 06:30"}},
      {"Sydney daily 09:00 over April", "Australia/Sydney", "FREQ=DAILY", "2024-04-05 22:00",
       {"2024-04-05 22:00", "2024-04-06 23:00", "2024-04-07 23:00"}},
      {"Sydney daily 09:00 over October", "Australia/Sydney", "FREQ=DAILY", "2024-10-04 23:00",
       {"2024-10-04 23:00", "2024-10-05 22:00", "2024-10-06 22:00"}},
      {"last Friday monthly", "UTC", "FREQ=MONTHLY;BYDAY=-1FR", "2024-01-26 12:00",
       {"2024-01-26 12:00", "2024-02-23 12:00", "2024-03-29 12:00"}},
      {"a UTC UNTIL is an instant", "America/New_York", "FREQ=DAILY;UNTIL=20240103T140000Z", "2024-01-01 14:00",
       {"2024-01-01 14:00", "2024-01-02 14:00", "2024-01-03 14:00"}},
      {"a UTC UNTIL a second early", "America/New_York", "FREQ=DAILY;UNTIL=20240103T135959Z", "2024-01-01 14:00",
       {"2024-01-01 14:00", "2024-01-02 14:00"}},
      {"a date-only UNTIL ends with that local day", "America/New_York", "FREQ=DAILY;UNTIL=20240102",
       "2024-01-01 23:00", {"2024-01-01 23:00", "2024-01-02 23:00"}},
      {"COUNT", "UTC", "FREQ=DAILY;COUNT=3", "2024-01-01 08:00",
       {"2024-01-01 08:00", "2024-01-02 08:00", "2024-01-03 08:00"}},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> want;
    for (const char* w : c.want) want.push_back(utc(w));
    // Ended rules stop at their last occurrence; open ones go on.
    const bool ends = std::string_view(c.rule).find("UNTIL") != std::string_view::npos ||
                      std::string_view(c.rule).find("COUNT") != std::string_view::npos;
    // One more than wanted is requested: an open rule has to deliver it, an ended one has to stop
    // short of it.
    auto got = steps(c.rule, c.zone, utc(c.anchor), want.size() + 1);
    EXPECT_EQ(got.size(), ends ? want.size() : want.size() + 1) << c.name;
    // Drops the extra occurrence; the min keeps a result that is too short from being padded with
    // zeros.
    got.resize(std::min(got.size(), want.size()));
    EXPECT_EQ(got, want) << c.name;
  }
  // Here the rule text is judged alone, with no zone or anchor; a missing FREQ is refused just
  // like an unknown one.
  EXPECT_TRUE(rule_expands("FREQ=WEEKLY;BYDAY=MO,WE"));
  for (const char* bad : {"", "FREQ=SOMETIMES", "BYDAY=MO", "nonsense"}) EXPECT_FALSE(rule_expands(bad)) << bad;
}

class SeriesTest : public CalendarDbTest {
 protected:
  // The id doubles as the title, so an occurrence that still shows its id as title took no title
  // from an override. Columns and values are pasted into the SQL as they are, so text values must
  // bring their own quotes.
  void master(const std::string& id, const std::string& columns, const std::string& values) {
    sql(fmt::format("INSERT INTO calendar_entries (id, user_id, type, title, {}) VALUES ('{}', 'local', 'event', "
                    "'{}', {})",
                    columns, id, id, values));
  }
  // A failed expansion is recorded and then reads as an empty list, so the calling test runs on.
  std::vector<CalendarEntry> window(const char* from, const char* to) {
    auto r = expand_occurrences(db, std::nullopt, utc(from), utc(to));
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<CalendarEntry>{};
  }
  // Reads occurrence_unix rather than start_unix, because planned and due series have occurrences
  // without a start.
  std::vector<std::int64_t> starts(const std::vector<CalendarEntry>& list, const std::string& id) {
    std::vector<std::int64_t> out;
    for (const auto& e : list) {
      if (e.id == id) out.push_back(*e.occurrence_unix);
    }
    return out;
  }
};

TEST_F(SeriesTest, OverridesApplyUnderTheirKeyOrTheTwinOfASeriesMadeHere) {
  ZoneScope zone("Europe/Berlin");
  // 09:00 Berlin in January is 08:00Z; in July 07:00Z, whose twin is 08:00Z.
  master("berlin", "start_unix, end_unix, recurrence_rule, tz, completed_at",
         fmt::format("{}, {}, 'FREQ=WEEKLY', 'Europe/Berlin', 5", utc("2024-01-04 08:00"), utc("2024-01-04 09:00")));
  // Same rule, zone and anchor as berlin; what differs for the lookup is that this series came
  // from a provider.
  master("imported", "start_unix, recurrence_rule, tz, external_provider, external_id, external_origin",
         fmt::format("{}, 'FREQ=WEEKLY', 'Europe/Berlin', 'google', 'g', 'provider'", utc("2024-01-04 08:00")));
  // o1 and o2 sit at 08:00Z on 4 July, an hour after the real occurrence, so they can match only
  // as twins. o3 uses the exact key of 11 July.
  sql(fmt::format("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action, title, completed_at) VALUES"
                  " ('o1', 'berlin', {0}, 'modified', 'Summer', 77), ('o2', 'imported', {0}, 'modified', 'Twin', NULL),"
                  " ('o3', 'berlin', {1}, 'cancelled', NULL, NULL)",
                  utc("2024-07-04 08:00"), utc("2024-07-11 07:00")));
  auto list = window("2024-07-01 00:00", "2024-07-15 00:00");
  // Of the two Thursdays in the window, 11 July is cancelled by o3 and 4 July stays, changed by
  // o1.
  ASSERT_EQ(starts(list, "berlin"), (std::vector<std::int64_t>{utc("2024-07-04 07:00")}));
  // Both series have an occurrence at this instant, so either may come first.
  const auto& summer = list[0].id == "berlin" ? list[0] : list[1];
  EXPECT_EQ(summer.title, "Summer");
  // The override's 77 wins over the master's own 5.
  EXPECT_EQ(summer.completed_at, 77);
  EXPECT_EQ(summer.master_id, "berlin");
  EXPECT_EQ(summer.start_unix, utc("2024-07-04 07:00"));
  // The override gives no end, so the master's length of one hour is kept.
  EXPECT_EQ(summer.end_unix, utc("2024-07-04 08:00"));
  EXPECT_EQ(summer.planned_date, "2024-07-04");
  for (const auto& e : list) {
    if (e.id == "imported") {
      EXPECT_EQ(e.title, "imported");  // exact key only
    }
  }
  EXPECT_EQ(starts(list, "imported").size(), 2u);
  // The twin is the same local time read with the anchor's offset: 09:00 at +1 instead of +2, one
  // hour later in UTC.
  EXPECT_EQ(occurrence_dst_twin(db, "berlin", utc("2024-07-04 07:00"), default_zone()), utc("2024-07-04 08:00"));
  // In January the offset equals the anchor's, so there is no second key.
  EXPECT_FALSE(occurrence_dst_twin(db, "berlin", utc("2024-01-11 08:00"), default_zone()));
  EXPECT_FALSE(occurrence_dst_twin(db, "imported", utc("2024-07-04 07:00"), default_zone()));
}

TEST_F(SeriesTest, WindowEdgesAnchorsAndRejectedRules) {
  ZoneScope zone("UTC");
  master("hour", "start_unix, end_unix, recurrence_rule", fmt::format("{}, {}, 'FREQ=DAILY;COUNT=3'",
                                                                       utc("2024-05-01 09:00"), utc("2024-05-01 10:00")));
  master("bad", "start_unix, recurrence_rule", fmt::format("{}, 'FREQ=WHENEVER'", utc("2024-05-01 09:00")));
  master("planned", "planned_date, recurrence_rule", "'2024-05-01', 'FREQ=DAILY'");
  master("due", "due_unix, recurrence_rule", fmt::format("{}, 'FREQ=DAILY'", utc("2024-05-01 17:00")));
  // With no start, due time or planned day there is nothing to anchor the rule to.
  master("none", "recurrence_rule", "'FREQ=DAILY'");
  // Ends exactly at the window start: taken; starts exactly at the window end: not.
  auto list = window("2024-05-02 10:00", "2024-05-03 09:00");
  EXPECT_EQ(starts(list, "hour"), (std::vector<std::int64_t>{utc("2024-05-02 09:00")}));
  // The unreadable rule yields no occurrences, yet the expansion as a whole succeeded, so one bad
  // row does not hide the others.
  EXPECT_TRUE(starts(list, "bad").empty());
  EXPECT_TRUE(starts(list, "none").empty());
  // Without a duration an occurrence before the window start is left out.
  EXPECT_TRUE(starts(list, "planned").empty());
  list = window("2024-05-02 00:00", "2024-05-03 00:00");
  // A planned day anchors at 09:00 local time.
  EXPECT_EQ(starts(list, "planned"), (std::vector<std::int64_t>{utc("2024-05-02 09:00")}));
  for (const auto& e : list) {
    if (e.id == "planned") {
      EXPECT_FALSE(e.start_unix);
      EXPECT_FALSE(e.due_unix);
      // The planned day moves along with each occurrence instead of staying at the master's 1 May.
      EXPECT_EQ(e.planned_date, local_date(default_zone(), *e.occurrence_unix));
    }
    if (e.id == "due") {
      EXPECT_EQ(e.due_unix, e.occurrence_unix);
    }
  }
  EXPECT_EQ(starts(list, "due"), (std::vector<std::int64_t>{utc("2024-05-02 17:00")}));
  // COUNT=3 ends after its third.
  EXPECT_EQ(starts(window("2024-05-01 00:00", "2024-06-01 00:00"), "hour").size(), 3u);
}

TEST_F(SeriesTest, TheCapCountsPerWindowFromTheWindowStart) {
  ZoneScope zone("UTC");
  master("hourly", "start_unix, recurrence_rule", fmt::format("{}, 'FREQ=HOURLY'", utc("2024-01-01 00:00")));
  // These 100 days hold 2400 hourly occurrences, more than the cap lets through.
  auto list = window("2024-01-01 00:00", "2024-04-10 00:00");
  auto hourly = starts(list, "hourly");
  ASSERT_EQ(hourly.size(), kMaxPerWindow);
  EXPECT_EQ(hourly.front(), utc("2024-01-01 00:00"));
  // 2000 occurrences lie 1999 steps apart from first to last.
  EXPECT_EQ(hourly.back(), utc("2024-01-01 00:00") + 3600 * 1999);

  sql("DELETE FROM calendar_entries");
  // The wanted day is occurrence 2002, so a cap counted from the anchor would end the series
  // before reaching it.
  master("old", "start_unix, recurrence_rule", fmt::format("{}, 'FREQ=DAILY'", utc("2024-01-01 09:00") - 2001 * 86400));
  master("counted", "start_unix, recurrence_rule", fmt::format("{}, 'FREQ=DAILY;COUNT=5000'", utc("1990-01-01 09:00")));
  EXPECT_EQ(starts(window("2024-01-01 00:00", "2024-01-02 00:00"), "old"),
            (std::vector<std::int64_t>{utc("2024-01-01 09:00")}));
  // 1 January 2003 is 4748 days after the anchor, making it occurrence 4749 of 5000: skipping
  // ahead must neither use up COUNT nor ignore it.
  EXPECT_EQ(starts(window("2003-01-01 00:00", "2003-01-02 00:00"), "counted"),
            (std::vector<std::int64_t>{utc("2003-01-01 09:00")}));
  // A weekly series every other week keeps its phase after the jump.
  master("fortnight", "start_unix, recurrence_rule", fmt::format("{}, 'FREQ=WEEKLY;INTERVAL=2'", utc("2020-01-06 09:00")));
  auto f = starts(window("2024-01-01 00:00", "2024-01-29 00:00"), "fortnight");
  ASSERT_EQ(f.size(), 2u);
  // 1 January 2024 is 1456 days, or 104 fortnights, after the anchor; landing on the off week
  // would leave a remainder of seven days.
  EXPECT_EQ((f[0] - utc("2020-01-06 09:00")) % (14 * 86400), 0);
}

TEST_F(SeriesTest, TruncationEndsTheRuleASecondBeforeTheSplitAndDropsLaterOverrides) {
  ZoneScope zone("America/New_York");
  // 09:00 New York weekly from 2024-02-19 (14:00Z); the fourth occurrence is 11 Mar, 13:00Z.
  master("ny", "start_unix, recurrence_rule, tz",
         fmt::format("{}, 'FREQ=WEEKLY;count=10', 'America/New_York'", utc("2024-02-19 14:00")));
  const auto fourth = utc("2024-03-11 13:00");
  // The twin row is the fourth occurrence keyed with the winter offset, an hour after its real
  // instant, and has to go with it.
  sql(fmt::format("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES ('keep', 'ny', {}, "
                  "'modified'), ('twin', 'ny', {}, 'modified'), ('later', 'ny', {}, 'cancelled')",
                  utc("2024-03-04 14:00"), utc("2024-03-11 14:00"), utc("2024-03-18 13:00")));
  ASSERT_TRUE(truncate_series(db, "ny", fourth, 1234));
  // The lower-case count is recognised and removed, since a rule may not carry both COUNT and
  // UNTIL. UNTIL is inclusive, so it must lie before 13:00:00Z to shut out the fourth occurrence.
  EXPECT_EQ(text("SELECT recurrence_rule FROM calendar_entries WHERE id = 'ny'"), "FREQ=WEEKLY;UNTIL=20240311T125959Z");
  EXPECT_EQ(number("SELECT updated_at FROM calendar_entries WHERE id = 'ny'"), 1234);
  ASSERT_TRUE(drop_overrides_from(db, "ny", fourth));
  EXPECT_EQ(text("SELECT group_concat(id) FROM calendar_overrides"), "keep");
  // 19 February, 26 February and 4 March remain.
  EXPECT_EQ(starts(window("2024-01-01 00:00", "2025-01-01 00:00"), "ny").size(), 3u);
  EXPECT_FALSE(truncate_series(db, "missing", fourth, 1));
}

TEST_F(SeriesTest, SavingAnOverrideReplacesTheRowsUnderTheKeyAndTheTwin) {
  ZoneScope zone("Europe/Berlin");
  master("m", "start_unix, recurrence_rule, tz", fmt::format("{}, 'FREQ=WEEKLY', 'Europe/Berlin'", utc("2024-01-04 08:00")));
  const auto key = utc("2024-07-04 07:00"), twin = utc("2024-07-04 08:00");
  // Stored under the twin only, so the lookup by key below has to find it there.
  sql(fmt::format("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action, title, status_id) VALUES "
                  "('old', 'm', {}, 'cancelled', 'Kept title', 's1')",
                  twin));
  auto o = current_occurrence_override(db, "m", key);
  EXPECT_EQ(o.title, "Kept title");
  o.action = "modified";
  o.completed_at = 99;
  ASSERT_TRUE(save_occurrence_override(db, "m", key, o));
  // In SQLite, joining with NULL gives NULL, so this text also proves that no column was lost. The
  // title and status come from the old row, the key is the new one.
  EXPECT_EQ(text("SELECT occurrence_unix || ' ' || action || ' ' || title || ' ' || status_id || ' ' || completed_at "
                 "FROM calendar_overrides"),
            fmt::format("{} modified Kept title s1 99", key));
  // A failing insert keeps the override there was.
  sql("CREATE TRIGGER no_insert BEFORE INSERT ON calendar_overrides BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The old row must survive, so removing it and inserting the new one have to succeed or fail
  // together.
  EXPECT_FALSE(save_occurrence_override(db, "m", key, OccurrenceOverride{}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_overrides"), 1);
}

}  // namespace
}  // namespace zv::calendar
