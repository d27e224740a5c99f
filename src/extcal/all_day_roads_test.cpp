// An all-day entry is its date on every road that writes one: made in the calendar, made from
// a deal's next step, the calendar link's first export and the import that follows, the copy
// the journal carries to the account's other computer with its dates and without them, the
// merge of another computer's pulled copy of the event into the exported entry, an edit there,
// and the deal's next step moved. Each road's entry is written in one zone and read in
// another, for every pair of five zones from UTC-7 to UTC+14. A copy without its dates is
// read by its start, the midnight of one day in every zone but one of another's.
#include "calendar/all_day.h"
#include "calendar/commands.h"
#include "calendar/deal_tasks.h"
#include "calendar/entry.h"
#include "core/all_day_days.h"
#include "core/zone.h"
#include "extcal/pull_test_support.h"
#include "extcal/push.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "sync/apply.h"
#include "sync/journal.h"
#include "sync/push.h"

namespace zv::extcal::testing {
namespace {

using zv::testing::ZoneScope;

constexpr const char* kZones[] = {"Australia/Adelaide", "America/Sao_Paulo", "Pacific/Kiritimati", "UTC",
                                  "America/Denver"};
constexpr const char* kDay = "2027-01-20";
constexpr const char* kDayAfter = "2027-01-21";

// The account's other computer: its own database and calendar commands, fed by the journal.
class OtherComputer {
 public:
  OtherComputer() {
    app = std::make_unique<commands::testing::TestApp>(dir.path);
    auto db = store::open_account_db(dir.path, "acc", store::DbKey::from_hex(std::string(64, 'c')).value());
    EXPECT_TRUE(db) << db.error().message;
    state = &app->states().emplace<store::DbState>(std::move(*db));
    app->states().emplace<sync::SyncSession>();
    dispatcher = std::make_unique<commands::Dispatcher>(1, app.get());
    calendar::register_calendar_commands(*dispatcher);
  }
  ~OtherComputer() { dispatcher->shutdown(); }

  zv::testing::TempDir dir{"zv-extcal-other"};
  std::unique_ptr<commands::testing::TestApp> app;
  store::DbState* state = nullptr;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

class AllDayRoadsTest : public PullWorld {
 protected:
  std::uint64_t pushed() {
    auto r = extcal_push(*app, kWs);
    EXPECT_FALSE(r.error) << *r.error;
    return r.count;
  }
  std::vector<Json> google_events() {
    std::vector<Json> out;
    const Json listed = control_get(std::string("/control/google/events?calendarId=") + kGoogleCal);
    for (const auto& e : listed["events"])
      if (!e["cancelled"].get<bool>()) out.push_back(e["event"]);
    return out;
  }
  static void from_journal(store::DbState& db, const Json& row) {
    auto l = db.lock("test");
    ASSERT_TRUE(l);
    auto done = sync::without_journal(**l, [&] { return sync::apply_remote_row(**l, "calendar_entries", "id", row); });
    ASSERT_TRUE(done) << done.error().message;
  }
  static Json journal_row(store::DbState& db, const std::string& id) {
    auto l = db.lock("test");
    auto row = sync::read_synced_record(**l, "calendar_entries", "id", id);
    EXPECT_TRUE(row && *row) << id;
    return row && *row ? **row : Json();
  }
  static std::string id_of(store::DbState& db, const std::string& title) {
    auto l = db.lock("test");
    auto id = (*l)->query_value<std::string>("SELECT id FROM calendar_entries WHERE title = ?1", title);
    return id && *id ? **id : std::string("<none>");
  }
  // The statement, for the entry as the calendar on `db` reads it in the zone it is read in:
  // its days are `first` alone, and it is placed at this zone's midnights of them.
  static void expect_days(store::DbState& db, const std::string& id, const char* first, const std::string& road) {
    auto l = db.lock("test");
    auto st = (*l)->prepare(fmt::format("SELECT {} FROM calendar_entries WHERE id = ?1", calendar::ENTRY_COLUMNS));
    ASSERT_TRUE(st && st->bind(1, id));
    const auto rows = calendar::collect_entries(*st);
    ASSERT_EQ(rows.size(), 1u) << road;
    const auto& e = rows[0];
    const std::string after = *calendar::next_date(first);
    EXPECT_TRUE(e.all_day) << road;
    EXPECT_EQ(e.start_date, first) << road;
    EXPECT_EQ(e.end_date, after) << road;
    EXPECT_EQ(e.start_unix, day_start_of(first)) << road;
    EXPECT_EQ(e.end_unix, day_start_of(after)) << road;
  }
  void expect_at_google(const std::string& title, const char* first, const std::string& road) {
    bool seen = false;
    for (const auto& e : google_events()) {
      if (e["summary"] != title) continue;
      seen = true;
      EXPECT_EQ(e["start"].value("date", ""), first) << road;
      EXPECT_EQ(e["end"].value("date", ""), *calendar::next_date(first)) << road;
    }
    EXPECT_TRUE(seen) << road;
  }
};

TEST_F(AllDayRoadsTest, AnAllDayEntryIsItsDateOnEveryRoadInEveryZone) {
  link_google();
  int k = 0;
  for (const char* made : kZones) {
    for (const char* read : kZones) {
      ++k;
      const std::string pair = fmt::format("made in {}, read in {}", made, read);
      const std::string event = fmt::format("Offsite {}", k), step = fmt::format("Send proposal {}", k);
      const std::string theirs = fmt::format("From Google {}", k), deal = fmt::format("deal-{}", k);
      OtherComputer other;
      Json exported_step;  // the next step's task as the journal carries it right after the export
      std::string event_id, step_id, theirs_id;
      {
        ZoneScope zone(made);
        {
          auto l = state->lock("test");
          // Made in the calendar, as its editor gives an all-day event: this zone's midnights.
          calendar::EntryInput in;
          in.type = "event";
          in.title = event;
          in.workspace_id = kWs;
          in.all_day = true;
          in.start_unix = day_start_of(kDay);
          in.end_unix = day_start_of(kDayAfter);
          in.planned_date = kDay;
          ASSERT_TRUE(calendar::insert_entry(**l, in, std::string("A"), 1));
          // Made from a deal's next step: a task planned for the day.
          calendar::DealTaskFields f{kWs, step, kDay, "Big deal", std::string("A"), std::string("A")};
          ASSERT_TRUE(calendar::DealTasks::upsert(**l, deal, f, 1));
        }
        gput({{"id", fmt::format("gday{}", k)}, {"summary", theirs}, {"start", {{"date", kDay}}},
              {"end", {{"date", kDayAfter}}}});
        // The link's first export, and the import that follows.
        EXPECT_EQ(pushed(), 2u) << pair;
        expect_at_google(event, kDay, pair + ": the export of an entry made in the calendar");
        expect_at_google(step, kDay, pair + ": the export of a deal's next step");
        pulled();
        event_id = id_of(*state, event);
        step_id = id_of(*state, step);
        theirs_id = id_of(*state, theirs);
        exported_step = journal_row(*state, step_id);
        // A change made there comes back: the import rewrites the time of all three.
        for (auto e : google_events()) {
          const std::string title = e["summary"];
          if (title != event && title != step && title != theirs) continue;
          e["description"] = "Bring the deck";
          gput(e);
        }
        pulled();
      }
      ZoneScope zone(read);
      // This computer, restarted in the zone read in.
      expect_days(*state, event_id, kDay, pair + ": made in the calendar");
      expect_days(*state, step_id, kDay, pair + ": a deal's next step, exported and imported");
      expect_days(*state, theirs_id, kDay, pair + ": imported from the provider");

      // The other computer, in the zone read in. First the next step as it was exported, then
      // the copy of its event that a computer of the account in the zone it was made in
      // pulled before it knew the entry: the two are merged into the exported entry, which
      // takes the copy's time, and so the copy's days.
      from_journal(*other.state, exported_step);
      Json copy;
      {
        ZoneScope there(made);
        const auto start = *day_start_of(kDay);
        copy = {{"id", fmt::format("copy-{}", k)},
                {"user_id", "local"},
                {"workspace_id", kWs},
                {"type", "event"},
                {"title", step},
                {"start_unix", start},
                {"end_unix", *day_start_of(kDayAfter)},
                {"all_day", 1},
                {"start_date", kDay},
                {"end_date", kDayAfter},
                {"external_provider", "google"},
                {"external_id", exported_step["external_id"]},
                {"etag", exported_step["etag"]},
                {"external_origin", "provider"},
                {"attendee_emails", "[]"},
                {"sync_state", "synced"},
                {"made_on", "a-third-computer"},
                {"updated_at", 1'900'000'000}};
      }
      from_journal(*other.state, copy);
      expect_days(*other.state, step_id, kDay, pair + ": the provider's copy merged into the exported entry");
      // Merged there, the entry comes back here through the journal.
      from_journal(*state, journal_row(*other.state, step_id));
      expect_days(*state, step_id, kDay, pair + ": the merged entry pulled back");
      // The journal's copies of this computer's entries, with their dates, and without them (a
      // computer that keeps none sent them).
      for (const auto& id : {event_id, theirs_id}) {
        const Json row = journal_row(*state, id);
        from_journal(*other.state, row);
        expect_days(*other.state, id, kDay, pair + ": pulled with its dates, " + id);
        Json undated = row;
        undated.erase("start_date");
        undated.erase("end_date");
        undated["id"] = id + "-undated";
        undated["external_id"] = nullptr;
        from_journal(*other.state, undated);
        // Without its dates a copy is its instants: Kiritimati's midnight of the 20th is also
        // UTC-10's of the 19th, and only there can no reading tell which day it was.
        const std::string guessed = std::string_view(made) == "Pacific/Kiritimati"
                                        ? local_day(row["start_unix"].get<std::int64_t>())
                                        : std::string(kDay);
        expect_days(*other.state, id + "-undated", guessed.c_str(), pair + ": pulled without its dates, " + id);
      }
      // An edit there, as the editor saves the entry it listed: renamed, its days stay.
      {
        auto listed = other.dispatcher->call(
            "list_entries", {{"startUnix", *day_start_of("2027-01-01")}, {"endUnix", *day_start_of("2027-02-01")},
                             {"startDate", "2027-01-01"}, {"endDate", "2027-01-31"}});
        ASSERT_TRUE(listed) << listed.error().message;
        Json shown;
        for (const auto& e : *listed)
          if (e["id"] == event_id) shown = e;
        ASSERT_TRUE(shown.is_object()) << pair;
        auto renamed = other.dispatcher->call(
            "update_entry", {{"id", event_id},
                             {"input", {{"type", "event"}, {"title", event + " (renamed)"}, {"allDay", true},
                                        {"workspaceId", kWs}, {"plannedDate", kDay}, {"startUnix", shown["startUnix"]},
                                        {"endUnix", shown["endUnix"]}}}});
        ASSERT_TRUE(renamed) << renamed.error().message;
        expect_days(*other.state, event_id, kDay, pair + ": renamed there");
        from_journal(*state, journal_row(*other.state, event_id));
        expect_days(*state, event_id, kDay, pair + ": renamed there, pulled back");
      }
      // The deal's next step moved a day on: the all-day task is that day, here and at Google.
      {
        auto l = state->lock("test");
        calendar::DealTaskFields f{kWs, step, kDayAfter, "Big deal", std::string("A"), std::string("A")};
        ASSERT_TRUE(calendar::DealTasks::upsert(**l, deal, f, 2));
      }
      expect_days(*state, step_id, kDayAfter, pair + ": the deal's next step moved");
      pushed();
      expect_at_google(step, kDayAfter, pair + ": the deal's next step moved, sent");
    }
  }
}

}  // namespace
}  // namespace zv::extcal::testing
