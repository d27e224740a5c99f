// All-day entries made here are their dates: made in one zone, read in another on the same
// computer after a restart and on the account's other computer from the journal's copy,
// and moved there; rows that came without dates (written before dates were kept, or by a
// computer that keeps none) take them once from the zone of the computer that holds them.
#include "calendar/all_day.h"

#include <date/date.h>

#include "calendar/commands_test_support.h"
#include "core/zone.h"
#include "sync/apply.h"
#include "sync/journal.h"
#include "sync/push.h"

namespace zv::calendar {
namespace {

using testing::CalendarWorld;
using zv::testing::ZoneScope;

using zv::testing::ZonePair;

// The days an entry shows on, as the calendar screen places the listing's instants.
std::vector<std::string> shown_on(const Json& e) {
  std::vector<std::string> out;
  if (!e["startUnix"].is_number_integer() || !e["endUnix"].is_number_integer()) return out;
  const auto end = e["endUnix"].get<std::int64_t>();
  for (auto at = e["startUnix"].get<std::int64_t>(); at < end && out.size() < 10;) {
    out.push_back(local_day(at));
    at = *day_start_of(*next_date(out.back()));
  }
  return out;
}

// A second computer of the same account: its own database, its own calendar commands.
class OtherComputer {
 public:
  OtherComputer() {
    app = std::make_unique<commands::testing::TestApp>(dir.path);
    auto db = store::open_account_db(dir.path, "acc", testing::test_key());
    EXPECT_TRUE(db) << db.error().message;
    state = &app->states().emplace<store::DbState>(std::move(*db));
    app->states().emplace<sync::SyncSession>();
    dispatcher = std::make_unique<commands::Dispatcher>(1, app.get());
    register_calendar_commands(*dispatcher);
  }
  ~OtherComputer() { dispatcher->shutdown(); }
  void from_journal(const Json& row) {
    auto l = state->lock("test");
    ASSERT_TRUE(l);
    auto done = sync::without_journal(**l, [&] { return sync::apply_remote_row(**l, "calendar_entries", "id", row); });
    ASSERT_TRUE(done) << done.error().message;
  }
  Json list(const Json& window) {
    auto r = dispatcher->call("list_entries", window);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Json::array();
  }

  zv::testing::TempDir dir{"zv-calendar-other"};
  std::unique_ptr<commands::testing::TestApp> app;
  store::DbState* state = nullptr;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

class AllDayTest : public CalendarWorld, public ::testing::WithParamInterface<ZonePair> {
 protected:
  // Made as the entry editor makes an all-day event: the midnights of its first day and of
  // the day after its last, in the zone of the computer it is made on.
  std::string make(const std::string& title, const char* first, const char* end) {
    return create({{"type", "event"}, {"title", title}, {"allDay", true}, {"plannedDate", first},
                   {"startUnix", *day_start_of(first)}, {"endUnix", *day_start_of(end)}});
  }
  // The listing's window: March 2024 in the zone it is read in.
  static Json window() {
    return {{"startUnix", *day_start_of("2024-03-01")}, {"endUnix", *day_start_of("2024-04-01")},
            {"startDate", "2024-03-01"}, {"endDate", "2024-03-31"}};
  }
  static std::map<std::string, std::vector<std::string>> days_by_title(const Json& list) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& e : list) out[e["title"].get<std::string>()] = shown_on(e);
    return out;
  }
  void from_journal(const Json& row) {
    auto l = state->lock("test");
    ASSERT_TRUE(l);
    auto done = sync::without_journal(**l, [&] { return sync::apply_remote_row(**l, "calendar_entries", "id", row); });
    ASSERT_TRUE(done) << done.error().message;
  }
  Json journal_row(const std::string& id) {
    auto l = state->lock("test");
    auto row = sync::read_synced_record(**l, "calendar_entries", "id", id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : Json();
  }
};

TEST_P(AllDayTest, AnEntryMadeInOneZoneCoversItsDatesInAnother) {
  std::string day, offsite;
  {
    ZoneScope zone(GetParam().made);
    day = make("Day off", "2024-03-19", "2024-03-20");
    offsite = make("Offsite", "2024-03-19", "2024-03-22");
  }
  const std::map<std::string, std::vector<std::string>> want = {
      {"Day off", {"2024-03-19"}}, {"Offsite", {"2024-03-19", "2024-03-20", "2024-03-21"}}};
  const Json day_row = journal_row(day), offsite_row = journal_row(offsite);

  ZoneScope zone(GetParam().read);
  const Json here = ok("list_entries", window());
  EXPECT_EQ(days_by_title(here), want) << "this computer, restarted in " << GetParam().read;
  for (const auto& e : here) {
    EXPECT_EQ(e["startDate"], "2024-03-19");
    EXPECT_EQ(e["endDate"], e["title"] == "Offsite" ? "2024-03-22" : "2024-03-20");
  }

  OtherComputer other;
  other.from_journal(day_row);
  other.from_journal(offsite_row);
  EXPECT_EQ(days_by_title(other.list(window())), want) << "the other computer, in " << GetParam().read;

  // Renamed there as its editor saves it, with the instants it was listed with: its time is
  // not changed, and the instants written where it was made stay.
  Json listed;
  for (const auto& e : other.list(window()))
    if (e["title"] == "Day off") listed = e;
  auto renamed = other.dispatcher->call(
      "update_entry", {{"id", day},
                       {"input", {{"type", "event"}, {"title", "Day off (all of it)"}, {"allDay", true},
                                  {"plannedDate", "2024-03-19"}, {"startUnix", listed["startUnix"]},
                                  {"endUnix", listed["endUnix"]}}}});
  ASSERT_TRUE(renamed) << renamed.error().message;
  {
    auto l = other.state->lock("test");
    EXPECT_EQ((*l)->query_value<std::int64_t>("SELECT start_unix FROM calendar_entries WHERE id = ?1", day).value(),
              day_row["start_unix"].get<std::int64_t>());
  }

  // Moved a week on there, by a drag that gives the new midnights of that zone: still three days.
  auto moved = other.dispatcher->call(
      "move_entry", {{"id", offsite}, {"startUnix", *day_start_of("2024-03-26")}, {"endUnix", *day_start_of("2024-03-29")}});
  ASSERT_TRUE(moved) << moved.error().message;
  Json back;
  {
    auto l = other.state->lock("test");
    auto row = sync::read_synced_record(**l, "calendar_entries", "id", offsite);
    ASSERT_TRUE(row && *row);
    back = **row;
  }
  from_journal(back);
  EXPECT_EQ(days_by_title(ok("list_entries", window()))["Offsite"],
            (std::vector<std::string>{"2024-03-26", "2024-03-27", "2024-03-28"}));
}

INSTANTIATE_TEST_SUITE_P(MadeInOneZoneReadInAnother, AllDayTest, ::testing::ValuesIn(zv::testing::kZonePairs),
                         zv::testing::zone_pair_name<::testing::TestParamInfo<ZonePair>>);

// Days of 23 and 25 hours (Denver's clock changes of 10 March and 3 November 2024) are one
// day each, made over them or moved onto them by the start alone.
TEST_F(AllDayTest, ADayOfTwentyThreeOrTwentyFiveHoursIsOneDay) {
  ZoneScope zone("America/Denver");
  const struct {
    const char* first;
    const char* end;
    const char* moved_to;  // a new first day, given without an end
    const char* moved_end;
  } cases[] = {
      {"2024-03-10", "2024-03-11", "2024-11-03", "2024-11-04"},
      {"2024-11-03", "2024-11-04", "2024-03-10", "2024-03-11"},
      {"2024-03-09", "2024-03-12", "2024-11-02", "2024-11-05"},
      {"2024-11-02", "2024-11-05", "2024-03-09", "2024-03-12"},
  };
  for (const auto& c : cases) {
    const std::string id = make("Span", c.first, c.end);
    auto dates = [&] { return text("SELECT start_date || '..' || end_date FROM calendar_entries WHERE id = '" + id + "'"); };
    EXPECT_EQ(dates(), std::string(c.first) + ".." + c.end);
    ok("move_entry", {{"id", id}, {"startUnix", *day_start_of(c.moved_to)}});
    EXPECT_EQ(dates(), std::string(c.moved_to) + ".." + c.moved_end) << c.first;
  }
}

// A move that gives a new end is a resize: the entry takes the days it was given, whichever
// end moved; a move by the start alone keeps its length. Made and moved in one zone of each
// side of the date line, over the ends of a month, a year and a leap February.
TEST_F(AllDayTest, AMoveThatGivesAnEndTakesTheNewLength) {
  const struct {
    const char* first;
    const char* end;
    const char* moved_start;  // nullptr: the move gives no start
    const char* moved_end;    // nullptr: the move gives no end
    const char* want_first;
    const char* want_end;
  } cases[] = {
      {"2024-03-18", "2024-03-21", "2024-03-25", nullptr, "2024-03-25", "2024-03-28"},       // start only
      {"2024-03-18", "2024-03-21", nullptr, "2024-03-23", "2024-03-18", "2024-03-23"},       // end only, longer
      {"2024-03-18", "2024-03-21", "2024-03-18", "2024-03-19", "2024-03-18", "2024-03-19"},  // same start, shorter
      {"2024-03-18", "2024-03-21", "2024-03-20", "2024-03-26", "2024-03-20", "2024-03-26"},  // both
      {"2024-01-30", "2024-02-01", "2024-01-31", "2024-02-03", "2024-01-31", "2024-02-03"},  // over a month's end
      {"2024-01-30", "2024-02-01", nullptr, "2024-02-02", "2024-01-30", "2024-02-02"},       // end only, next month
      {"2024-12-30", "2024-12-31", "2024-12-31", "2025-01-02", "2024-12-31", "2025-01-02"},  // over a year's end
      {"2024-12-30", "2025-01-01", "2024-12-31", nullptr, "2024-12-31", "2025-01-02"},       // start only, next year
      {"2024-02-27", "2024-02-28", "2024-02-28", "2024-03-01", "2024-02-28", "2024-03-01"},  // over 29 February
  };
  for (const char* where : {"America/Denver", "Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
    ZoneScope zone(where);
    for (const auto& c : cases) {
      const std::string id = make("Span", c.first, c.end);
      Json move = {{"id", id}};
      if (c.moved_start) move["startUnix"] = *day_start_of(c.moved_start);
      if (c.moved_end) move["endUnix"] = *day_start_of(c.moved_end);
      ok("move_entry", move);
      const std::string label = std::string(where) + ": " + c.first + ".." + c.end + " moved to " +
                                (c.moved_start ? c.moved_start : "-") + ".." + (c.moved_end ? c.moved_end : "-");
      EXPECT_EQ(text("SELECT start_date || '..' || end_date FROM calendar_entries WHERE id = '" + id + "'"),
                std::string(c.want_first) + ".." + c.want_end)
          << label;
      // Read back as the calendar places it: on exactly those days.
      std::vector<std::string> want;
      for (std::string d = c.want_first; d < c.want_end; d = *next_date(d)) want.push_back(d);
      const Json window = {{"startUnix", *day_start_of("2024-01-01")}, {"endUnix", *day_start_of("2025-02-01")},
                           {"startDate", "2024-01-01"}, {"endDate", "2025-01-31"}};
      for (const auto& e : ok("list_entries", window))
        if (e["id"] == id) {
          EXPECT_EQ(shown_on(e), want) << label;
        }
      sql("DELETE FROM calendar_entries");
    }
  }
}

// Rows written before dates were kept, and copies from a computer that keeps none: their
// dates are read from their instants in the zone of the computer that holds them, and kept
// at its next opening, so a later zone no longer moves them; kept so, they are no change
// to send anywhere.
TEST_F(AllDayTest, ARowWithoutDatesTakesThemOnceFromTheZoneItIsOpenedIn) {
  std::string id;
  {
    ZoneScope zone("Pacific/Kiritimati");
    id = make("Day off", "2024-03-19", "2024-03-20");
    sql("UPDATE calendar_entries SET start_date = NULL, end_date = NULL");
    sql("DELETE FROM sync_outbox");
    auto l = state->lock("test");
    ASSERT_TRUE(ensure_calendar_schema(**l));
  }
  EXPECT_EQ(text("SELECT start_date || ' ' || end_date FROM calendar_entries"), "2024-03-19 2024-03-20");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);
  {
    ZoneScope zone("Pacific/Pago_Pago");
    EXPECT_EQ(days_by_title(ok("list_entries", window()))["Day off"], (std::vector<std::string>{"2024-03-19"}));
  }

  // A computer that keeps no dates moves it a day on, in Kiritimati: the copy's instants
  // say which days it covers now.
  ZoneScope zone("Pacific/Kiritimati");
  Json older = journal_row(id);
  older.erase("start_date");
  older.erase("end_date");
  older["start_unix"] = older["start_unix"].get<std::int64_t>() + 86400;
  older["end_unix"] = older["end_unix"].get<std::int64_t>() + 86400;
  from_journal(older);
  EXPECT_EQ(days_by_title(ok("list_entries", window()))["Day off"], (std::vector<std::string>{"2024-03-20"}));
}

}  // namespace
}  // namespace zv::calendar
