// Whole Outlook series changed and deleted from one of their dates: the pure rules (guests,
// the series' new times in its zone, Graph's wall-time values), the guard's refusals in
// their order, then the commands against Outlook's fake over loopback, with the pull that
// follows each: a title and notes for every date, a move across the spring clock change,
// a date that was changed on its own before, refusals and odd answers from Outlook, a
// series gone there, and a link that is not Outlook.
#include "extcal/series.h"

#include <date/tz.h>

#include <functional>
#include <future>

#include "calendar/series.h"
#include "extcal/description.h"
#include "extcal/tokens.h"
#include "extcal/pull_test_support.h"

namespace zv::extcal::testing {
namespace {

using zv::testing::LogCapture;

// ---- pure rules ------------------------------------------------------------------------------

TEST(SeriesHasGuests, OnlyAddressesOtherThanTheAccountCount) {
  struct Case {
    std::optional<std::string> list;
    bool guests;
  } cases[] = {
      {std::nullopt, false},
      {"[]", false},
      {R"x(["Ann@Contoso.Example", "  ", "(series)"])x", false},
      {R"(["ann@contoso.example", "bob@example.com"])", true},
      {R"([" bob@example.com "])", true},
      {"not json", false},
      {R"({"a": "bob@example.com"})", false},
      {R"(["bob@example.com", 5])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(series_has_guests(c.list, "ann@contoso.example"), c.guests) << c.list.value_or("<none>");
}

// London's clocks went forward at 1711846800 (01:00 UTC on 31 March 2024). The two instants one
// second apart therefore print as 00:59:59 and 02:00:00, and 1711872000 prints as 08:00 in UTC but
// 09:00 in London.
TEST(ProviderZoneDatetime, WallTimeOfTheZoneWithTheZoneTextAsGiven) {
  const auto* london = calendar::find_zone("Europe/London");
  const auto* utc = calendar::find_zone("UTC");
  // The refused instants are 253402300800, one second after the last that fits in year 9999, and
  // INT64_MIN. A null zone is refused as well, even for an ordinary instant.
  struct Case {
    const date::time_zone* zone;
    std::string zone_text;
    std::int64_t instant;
    std::optional<Json> expected;  // none: "Could not convert the new time."
  } cases[] = {
      {utc, "UTC", 1711872000, Json{{"dateTime", "2024-03-31T08:00:00"}, {"timeZone", "UTC"}}},
      {london, "Europe/London", 1711872000, Json{{"dateTime", "2024-03-31T09:00:00"}, {"timeZone", "Europe/London"}}},
      {london, "Europe/London", 1711846799, Json{{"dateTime", "2024-03-31T00:59:59"}, {"timeZone", "Europe/London"}}},
      {london, "Europe/London", 1711846800, Json{{"dateTime", "2024-03-31T02:00:00"}, {"timeZone", "Europe/London"}}},
      // Seconds before 1970 round towards the earlier day.
      {utc, "UTC", -1, Json{{"dateTime", "1969-12-31T23:59:59"}, {"timeZone", "UTC"}}},
      {utc, "", 0, Json{{"dateTime", "1970-01-01T00:00:00"}, {"timeZone", "UTC"}}},
      {utc, "UTC", 253402300800, std::nullopt},
      {utc, "UTC", INT64_MIN, std::nullopt},
      {nullptr, "UTC", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = provider_zone_datetime(c.zone, c.zone_text, c.instant);
    if (!c.expected) {
      ASSERT_FALSE(got) << c.instant;
      EXPECT_EQ(got.error().message, kSeriesCannotConvert);
    } else {
      ASSERT_TRUE(got) << c.instant << ": " << got.error().message;
      EXPECT_EQ(*got, *c.expected) << c.instant;
    }
  }
}

// The edited date lies in summer time and most of the series starts in winter time. In the first
// case the date moves by 3600 seconds and lasts 1800, so the series goes from 09:00 to 10:00 and
// ends at 10:30, with no hour gained or lost to the clock change between the two.
TEST(SeriesTimeValues, TheSeriesStartMovesAsTheDateMovedInItsOwnZone) {
  // Builds the part of Graph's answer that series_time_values reads. Cases that need a member
  // missing or of the wrong type write their JSON out instead.
  auto series = [](const std::string& start, const std::string& zone) {
    return Json{{"start", {{"dateTime", start}, {"timeZone", zone}}}, {"isAllDay", false}};
  };
  constexpr std::int64_t kDate = 1711962000;  // 2024-04-01 10:00 in London (summer time)
  struct Case {
    const char* name;
    Json series;
    // These belong to the edited date, not to the series. In the case without a zone the date
    // moves back by 86400 seconds and lasts 86400, so the series start goes from 18 to 17 March
    // and its end lands on 18 March at 09:00.
    std::int64_t new_start, new_end;
    std::string start, end, error;  // wall times, or the error
  } cases[] = {
      {"an hour later, across the spring change", series("2024-03-18T09:00:00.0000000", "Europe/London"), kDate + 3600,
       kDate + 5400, "2024-03-18T10:00:00", "2024-03-18T10:30:00", ""},
      {"end before start", series("2024-03-18T09:00:00", "Europe/London"), kDate, kDate - 60, "2024-03-18T09:00:00",
       "2024-03-18T09:00:00", ""},
      {"no zone is UTC", Json{{"start", {{"dateTime", "2024-03-18T09:00:00"}}}}, kDate - 86400, kDate,
       "2024-03-17T09:00:00", "2024-03-18T09:00:00", ""},
      {"in the skipped hour", series("2024-03-31T01:30:00", "Europe/London"), kDate, kDate, "", "", kSeriesStartInvalid},
      {"in the repeated hour", series("2024-10-27T01:30:00", "Europe/London"), kDate, kDate, "", "", kSeriesStartInvalid},
      {"a Windows zone name", series("2024-03-18T09:00:00", "GMT Standard Time"), kDate, kDate, "", "",
       "This series keeps its time in a zone Zorvane cannot convert (GMT Standard Time). Change its time in Outlook."},
      {"a name in other letter case", series("2024-03-18T09:00:00", "europe/london"), kDate, kDate, "", "",
       "This series keeps its time in a zone Zorvane cannot convert (europe/london). Change its time in Outlook."},
      {"all day", Json{{"isAllDay", true}, {"start", {{"dateTime", "2024-03-18T00:00:00"}, {"timeZone", "UTC"}}}}, kDate,
       kDate, "", "", kSeriesAllDay},
      {"all day comes before no start", Json{{"isAllDay", true}}, kDate, kDate, "", "", kSeriesAllDay},
      {"no start", Json{{"isAllDay", false}}, kDate, kDate, "", "", kSeriesNoStart},
      {"a start that is not text", Json{{"start", {{"dateTime", 5}}}}, kDate, kDate, "", "", kSeriesNoStart},
      {"an unreadable start", series("18 March 2024", "UTC"), kDate, kDate, "", "", "input contains invalid characters"},
      {"a move past the calendar's end", series("9999-12-31T09:00:00", "UTC"), kDate + 86400 * 2, kDate + 86400 * 2, "",
       "", kSeriesCannotConvert},
  };
  for (const auto& c : cases) {
    // The old start is kDate throughout, so a case's shift is new_start - kDate. The last case
    // moves 9999-12-31 two days on: the sums still fit in 64 bits, and the refusal comes from the
    // year limit.
    auto got = series_time_values(c.series, kDate, c.new_start, c.new_end);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(got->first["dateTime"], c.start) << c.name;
    EXPECT_EQ(got->second["dateTime"], c.end) << c.name;
    // The zone text must come back just as the series had it, or as "UTC" where it had none.
    EXPECT_EQ(got->first["timeZone"], c.series["start"].value("timeZone", "UTC")) << c.name;
  }
}

// ---- the guard -------------------------------------------------------------------------------

class SeriesGuardTest : public ExtcalWorld {
 protected:
  // Sets up an entry that passes every test of the guard, so each case below can break one thing.
  // The account's address is stored in mixed case while the guest list has it in lower case; the
  // entry passes only because the guard lowers the setting.
  void SetUp() override {
    ExtcalWorld::SetUp();
    put(kWs, "provider", "ms");
    put(kWs, "status", "connected");
    put(kWs, "calendar_id", "cal1");
    put(kWs, "account_email", "Ann@Contoso.example");
    // The row carries a value for each column the guard reads. Its start, 1709542800, is
    // 2024-03-04 09:00 UTC.
    sql(fmt::format("INSERT INTO calendar_entries (id, user_id, type, title, workspace_id, external_provider, external_id,"
                    " prov_series, start_unix, attendee_emails, external_origin, is_organizer, created_by) VALUES"
                    " ('d1', 'A', 'event', 'Weekly', '{}', 'ms', 'o1', 'S1', 1709542800, '[\"ann@contoso.example\"]',"
                    " 'provider', 1, 'A')",
                    kWs));
  }
  // Gives "" when the guard accepts. It takes the lock itself, because resolve_series_target
  // expects its caller to hold it.
  std::string refusal(const std::optional<std::string>& account = "A", const std::string& id = "d1") {
    auto l = state->lock("test");
    auto r = resolve_series_target(**l, id, account);
    return r ? "" : r.error().message;
  }
};

TEST_F(SeriesGuardTest, RefusesInItsOrderAndOtherwiseNamesTheSeries) {
  {
    // The block ends this lock before refusal() takes the same one further down.
    auto l = state->lock("test");
    auto t = resolve_series_target(**l, "d1", "A");
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->start_unix, 1709542800);
    EXPECT_EQ(t->workspace_id, kWs);
    EXPECT_EQ(t->calendar_id, "cal1");
    EXPECT_EQ(t->prov_series, "S1");
  }
  const std::string ws = kWs;
  // The faults pile up from case to case, and from "someone else's" on each new one belongs to an
  // earlier test of the guard. If two tests changed places, the older fault would answer instead
  // of the new one. The Google link case sets the status back to "connected", so the provider
  // alone is at fault there.
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string refusal;
    // The first case leaves created_by at 'B' for good. Cases that must get as far as the calendar
    // test run signed out, since account 'A' would stop at the teammate refusal before it.
    std::optional<std::string> account = "A";
  } cases[] = {
      {"a teammate's import", [&] { sql("UPDATE calendar_entries SET created_by = 'B'"); }, kSeriesTeammates},
      {"signed out skips the teammate test", [] {}, "", std::nullopt},
      {"no calendar bound", [&] { sql("DELETE FROM app_settings WHERE key = 'extcal." + ws + ".calendar_id'"); },
       kSeriesNoCalendar, std::nullopt},
      {"made here and exported", [&] { sql("UPDATE calendar_entries SET is_organizer = NULL, external_origin = 'local'"); },
       kSeriesNoCalendar, std::nullopt},
      {"someone else's", [&] { sql("UPDATE calendar_entries SET is_organizer = 0, external_origin = 'provider'"); },
       kSeriesSomeoneElses},
      {"guests", [&] { sql("UPDATE calendar_entries SET attendee_emails = '[\"ann@contoso.example\", \"bob@x.example\"]'"); },
       kSeriesHasGuests},
      {"needs sign-in again", [&] { put(ws, "status", "needs_reauth"); }, kSeriesNotConnected},
      {"the link is Google's", [&] { put(ws, "status", "connected"); put(ws, "provider", "google"); }, kSeriesNotConnected},
      {"the series not known yet", [&] { sql("UPDATE calendar_entries SET prov_series = NULL"); }, kSeriesUnknown},
      {"a Google date", [&] { sql("UPDATE calendar_entries SET external_provider = 'google'"); }, kSeriesNotOutlook},
      {"an entry of nowhere", [&] { sql("UPDATE calendar_entries SET external_provider = NULL"); }, kSeriesNotOutlook},
      {"a personal entry", [&] { sql("UPDATE calendar_entries SET workspace_id = NULL"); }, kSeriesNoWorkspace},
      {"no such entry", [&] { sql("DELETE FROM calendar_entries"); }, kEntryGone},
  };
  // Each case adds one more fault to the ones before, so each refusal shows it is tested
  // before every later one.
  for (const auto& c : cases) {
    // Run in table order on the same row; a case moved elsewhere would meet different faults.
    c.change();
    EXPECT_EQ(refusal(c.account), c.refusal) << c.name;
  }
}

// First a trigger makes the update fail on one of three dates and no date may change; then, with
// the trigger dropped, the same call must reach all three.
TEST_F(SeriesGuardTest, ALocalApplyThatFailsHalfwayLeavesEveryDateAsItWas) {
  const std::string ws = kWs;
  // Together with d1 from SetUp the series now has three dates. d1 has no notes, d2 and d3 have
  // 'n'; the counts at the end rest on this.
  sql(fmt::format("INSERT INTO calendar_entries (id, user_id, type, title, notes, workspace_id, external_provider,"
                  " external_id, prov_series) VALUES ('d2', 'A', 'event', 'Weekly', 'n', '{0}', 'ms', 'o2', 'S1'),"
                  " ('d3', 'A', 'event', 'Weekly', 'n', '{0}', 'ms', 'o3', 'S1')",
                  ws));
  // Aborts the update when it comes to d3, whatever rows were changed before it.
  sql("CREATE TRIGGER hold_d3 BEFORE UPDATE ON calendar_entries WHEN OLD.id = 'd3'"
      " BEGIN SELECT RAISE(ABORT, 'held'); END");
  LogCapture log;
  {
    auto l = state->lock("test");
    apply_series_change_locally(**l, ws, "S1", "Renamed", "new notes");
  }
  // All three titles are still the old one, so nothing of a half-done update remains.
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE title = 'Weekly'"), 3);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE notes = 'new notes'"), 0);
  // The applying flag must be cleared after a failure too; left set, it would go on covering later
  // edits by the user.
  EXPECT_EQ(number("SELECT applying FROM extcal_ctl WHERE id = 1"), 0);
  EXPECT_TRUE(log.contains(fmt::format("CAL-SERIES: local update of series S1 of {} failed, rows left as they were", ws)));

  // Without the hold every date takes the change; a title alone leaves the notes.
  sql("DROP TRIGGER hold_d3");
  {
    auto l = state->lock("test");
    apply_series_change_locally(**l, ws, "S1", "Renamed", std::nullopt);
  }
  // Two and not three, because d1 never had notes; the title count below covers all three dates.
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE title = 'Renamed' AND notes IS 'n'"), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE title = 'Renamed'"), 3);
}

// ---- the commands against Outlook's fake ----------------------------------------------------

constexpr const char* kMsCal = "ann@contoso.example";
constexpr std::int64_t kMar4 = 1709542800;  // 2024-03-04 09:00 UTC, a Monday

// The tests create a series at the fake, pull it so that its dates become rows, then call a
// command. They compare three things: the event the fake stores, the requests it received and the
// local rows.
class SeriesTest : public PullWorld {
 protected:
  // Goes through the real calendar selection, so the link ends up "connected" with a calendar
  // bound, as the guard requires. A failed ASSERT leaves only this helper, not the test that
  // called it.
  void link_ms(const std::string& ws = kWs) {
    connect(ws, "ms");
    ASSERT_TRUE(call("extcal_select_calendar", {{"workspaceId", ws}, {"calendarId", kMsCal}, {"calendarName", "Work"}}));
    ASSERT_EQ(setting(ws, "status"), "connected");
  }
  // A weekly series at Outlook's fake, from a wall time of its zone; the master's id.
  std::string ms_series(const std::string& subject, const std::string& start, const std::string& end,
                        const std::string& zone = "UTC", int count = 4) {
    // The first ten characters of the wall time are its date, "2024-03-04" for example. The
    // pattern repeats on Mondays, so the start passed in should be a Monday; with the default
    // count that one gives 4, 11, 18 and 25 March.
    const std::string day = start.substr(0, 10);
    Json event = {{"subject", subject},
                  {"body", {{"contentType", "text"}, {"content", "Agenda"}}},
                  {"start", {{"dateTime", start}, {"timeZone", zone}}},
                  {"end", {{"dateTime", end}, {"timeZone", zone}}},
                  {"recurrence",
                   {{"pattern", {{"type", "weekly"}, {"interval", 1}, {"daysOfWeek", {"monday"}}}},
                    {"range", {{"type", "numbered"}, {"startDate", day}, {"numberOfOccurrences", count}}}}}};
    return fake_post("/control/microsoft/events", {{"calendarId", kMsCal}, {"event", event}})["event"]["id"];
  }
  Json fake_post(const std::string& path, const Json& body) {
    httplib::Client c("127.0.0.1", fakes->control_port());
    auto r = c.Post(path, {{"X-Control-Token", fakes->token()}}, body.dump(), "application/json");
    // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. A bad
    // answer is recorded as a failure and the caller gets a null value.
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    return r && r->status == 200 ? Json::parse(r->body) : Json();
  }
  // The fake's stored row of an event (master or changed date).
  Json fake_event(const std::string& id) {
    const Json all = control_get("/control/microsoft/events?calendarId=" + std::string(kMsCal));
    EXPECT_TRUE(all.is_object()) << "no listing";
    // Looks through the calendar's whole listing and gives null when the id is not in it.
    for (const auto& e : all["events"]) {
      if (e["id"] == id) return e;
    }
    return Json();
  }
  // The entry of the series' date that starts at the instant.
  std::string date_at(std::int64_t start) {
    // Filters by start alone, so a test with two series must give them different hours. When no
    // row matches, text() gives "<null>", which the tests check for before they use the id.
    return text(fmt::format("SELECT id FROM calendar_entries WHERE start_unix = {}", start));
  }
  // Deletes at the fake through its control port, without the application knowing, as if it had
  // been done in Outlook itself. Gives 0 when there was no answer.
  int gdelete_ms(const std::string& id) {
    httplib::Client c("127.0.0.1", fakes->control_port());
    auto r = c.Delete("/control/microsoft/events/" + sync::percent_encode(kMsCal) + "/" + id,
                      httplib::Headers{{"X-Control-Token", fakes->token()}});
    return r ? r->status : 0;
  }
  Result<Json> change(const Json& args) { return call("extcal_series_change", args); }
  Result<Json> remove(const std::string& id) { return call("extcal_series_delete", {{"entryId", id}}); }
  // The requests are looked up by route pattern, so the count covers every calendar and event id
  // and not one series.
  std::int64_t patches() { return requests("PATCH /v1.0/me/calendars/{cal}/events/{id}")["count"]; }
  std::int64_t series_reads() { return requests("GET /v1.0/me/calendars/{cal}/events/{id}")["count"]; }
  std::int64_t deltas() { return requests("GET /v1.0/me/calendars/{cal}/calendarView/delta")["count"]; }
  // Counts the events sent for the one Workspace; the general "calendar-changed" event has another
  // name and is not included.
  std::size_t changed_events() { return app->events("calendar-changed-" + std::string(kWs)).size(); }
  std::string count(const std::string& series) {
    return text(fmt::format("SELECT COUNT(*) FROM calendar_entries WHERE prov_series = '{}'", series));
  }
  // Joins one column's values in order of start, so an expected text such as "a|b" reads by date.
  // SQL's group_concat leaves NULL out, so a column that may be NULL has to be wrapped in COALESCE
  // by the caller.
  std::string rows(const std::string& column, const std::string& series) {
    return text(fmt::format("SELECT group_concat(v, '|') FROM (SELECT {} AS v FROM calendar_entries WHERE prov_series = '{}'"
                            " GROUP BY id ORDER BY start_unix)",
                            column, series));
  }
};

// Edits the second of four dates and expects the change on all of them, at the fake and in the
// local rows.
TEST_F(SeriesTest, TitleAndNotesChangeEveryDateAtOutlookAndHere) {
  link_ms();
  const std::string master = ms_series("Weekly", "2024-03-04T09:00:00", "2024-03-04T09:30:00");
  pulled();
  ASSERT_EQ(count(master), "4");
  // One week after 4 March, so the edit starts from a date that is not the first of the series.
  const std::string edited = date_at(kMar4 + 7 * 86400);
  // Taken after linking and the first pull, because those already cause requests and events of
  // their own.
  const auto events_before = changed_events();
  const auto deltas_before = deltas();
  LogCapture log;
  // The blanks around the title must be gone from the request as well as from the rows.
  auto r = change({{"entryId", edited}, {"title", "  Weekly review  "}, {"notes", "Bring the figures"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->is_null());
  // The names come in alphabetical order, although the title is handled before the notes.
  EXPECT_TRUE(log.contains(fmt::format("CAL-SERIES: PATCH series {} of {} (body,subject) -> HTTP 200", master, kWs)));
  EXPECT_FALSE(log.contains("Bearer")) << "the access token reached the log";

  // Compares the whole body, so a member sent without being asked for, such as a start, would fail
  // here.
  const Json patch = requests("PATCH /v1.0/me/calendars/{cal}/events/{id}")["requests"][0];
  EXPECT_EQ(Json::parse(patch["body"].get<std::string>()),
            (Json{{"subject", "Weekly review"}, {"body", {{"contentType", "text"}, {"content", "Bring the figures"}}}}));
  EXPECT_NE(patch["target"].get<std::string>().find("/events/" + master), std::string::npos);
  EXPECT_EQ(series_reads(), 0);  // no time asked for: the series is not read
  EXPECT_EQ(fake_event(master)["event"]["subject"], "Weekly review");

  EXPECT_EQ(rows("title", master), "Weekly review|Weekly review|Weekly review|Weekly review");
  EXPECT_EQ(rows("notes", master), "Bring the figures|Bring the figures|Bring the figures|Bring the figures");
  // Applied as the provider's own state: nothing waits to be pushed back.
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE sync_state = 'dirty'"), 0);
  EXPECT_EQ(number("SELECT applying FROM extcal_ctl WHERE id = 1"), 0);
  // Shows that a pull ran. The test does not fix how many requests it takes, while the event below
  // must come exactly once.
  EXPECT_GT(deltas(), deltas_before);
  EXPECT_EQ(changed_events(), events_before + 1);
  EXPECT_FALSE(app->events("calendar-changed").empty());

  // Empty notes empty the body there and here.
  ASSERT_TRUE(change({{"entryId", edited}, {"notes", ""}}));
  EXPECT_EQ(fake_event(master)["event"]["body"]["content"], "");
  // Four empty values joined by three bars; without COALESCE, dates whose notes are NULL would
  // drop out of the text.
  EXPECT_EQ(rows("COALESCE(notes, '')", master), "|||");
  EXPECT_EQ(rows("title", master), "Weekly review|Weekly review|Weekly review|Weekly review");
}

// The three dates are 18 March, 25 March and 1 April, and London's clocks change on 31 March. The
// last date is edited, so edited date and series start have different offsets from UTC.
TEST_F(SeriesTest, AMoveAcrossTheSpringChangeKeepsTheSeriesInItsZone) {
  link_ms();
  const std::string master = ms_series("Stand-up", "2024-03-18T09:00:00", "2024-03-18T09:30:00", "Europe/London", 3);
  pulled();
  // 1 April is in summer time: 09:00 there is 08:00 UTC.
  const std::int64_t apr1 = 1711958400;
  const std::string edited = date_at(apr1);
  ASSERT_NE(edited, "<null>");
  LogCapture log;
  // Moves the date one hour later and makes it 2700 seconds long, where it lasted 1800 before.
  auto r = change({{"entryId", edited}, {"startUnix", apr1 + 3600}, {"endUnix", apr1 + 3600 + 2700}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(log.contains(fmt::format("CAL-SERIES: PATCH series {} of {} (end,start) -> HTTP 200", master, kWs)));
  // Only the three members that series_time_values looks at are asked for.
  const Json read = requests("GET /v1.0/me/calendars/{cal}/events/{id}")["requests"][0];
  EXPECT_NE(read["target"].get<std::string>().find("?$select=start,end,isAllDay"), std::string::npos);
  // The body carries the series' first day, 18 March, and not the edited 1 April; sending the
  // edited day would make the series begin there.
  const Json body = Json::parse(requests("PATCH /v1.0/me/calendars/{cal}/events/{id}")["requests"][0]["body"].get<std::string>());
  EXPECT_EQ(body, (Json{{"start", {{"dateTime", "2024-03-18T10:00:00"}, {"timeZone", "Europe/London"}}},
                        {"end", {{"dateTime", "2024-03-18T10:45:00"}, {"timeZone", "Europe/London"}}}}));
  // The pull brought the new times: 10:00 in London on every date, winter and summer.
  EXPECT_EQ(rows("start_unix", master), fmt::format("{}|{}|{}", 1710756000, 1711360800, apr1 + 3600));
  // Each date has the new length, including the two that were not edited.
  EXPECT_EQ(rows("end_unix - start_unix", master), "2700|2700|2700");
}

// A date with its own title and time still carries the id of its series, and the guard finds the
// whole series through it.
TEST_F(SeriesTest, ADateChangedOnItsOwnBeforeStillChangesTheWholeSeries) {
  link_ms();
  const std::string master = ms_series("Weekly", "2024-03-04T09:00:00", "2024-03-04T09:30:00");
  // Gives the date of 11 March its own title and moves it from 09:00 to 11:00 at the fake, before
  // the first pull.
  fake_post("/control/microsoft/events/" + sync::percent_encode(kMsCal) + "/" + master + "/occurrence",
            {{"originalStart", "2024-03-11T09:00:00Z"},
             {"change", {{"subject", "Weekly (moved)"},
                         {"start", {{"dateTime", "2024-03-11T11:00:00"}, {"timeZone", "UTC"}}},
                         {"end", {{"dateTime", "2024-03-11T11:30:00"}, {"timeZone", "UTC"}}}}}});
  pulled();
  // The added 7200 seconds are the two hours by which this date was moved; at its original hour
  // there is no row to find.
  const std::string changed = date_at(kMar4 + 7 * 86400 + 7200);
  ASSERT_NE(changed, "<null>");
  ASSERT_TRUE(change({{"entryId", changed}, {"title", "Team weekly"}}));
  // The date's own title gives way too, since the local update goes by series id and makes no
  // exception for changed dates.
  EXPECT_EQ(rows("title", master), "Team weekly|Team weekly|Team weekly|Team weekly");
  // The changed date keeps its own time.
  EXPECT_EQ(rows("start_unix", master), fmt::format("{}|{}|{}|{}", kMar4, kMar4 + 7 * 86400 + 7200, kMar4 + 14 * 86400,
                                                    kMar4 + 21 * 86400));
}

// A request with nothing usable in it succeeds quietly, leaving no trace at Outlook, in the rows
// or with the listeners.
TEST_F(SeriesTest, NothingToSendSendsNothing) {
  link_ms();
  const std::string master = ms_series("Weekly", "2024-03-04T09:00:00", "2024-03-04T09:30:00");
  pulled();
  const std::string edited = date_at(kMar4);
  const auto events_before = changed_events();
  // Each case is empty for another reason: a title of blanks is trimmed away, a start needs an
  // end, and null arguments count as not given.
  struct Case {
    const char* name;
    Json args;
  } cases[] = {
      {"a blank title", {{"entryId", edited}, {"title", "   "}}},
      {"a start without an end", {{"entryId", edited}, {"startUnix", kMar4 + 60}}},
      {"nulls", {{"entryId", edited}, {"title", nullptr}, {"notes", nullptr}, {"startUnix", nullptr}}},
  };
  for (const auto& c : cases) {
    auto r = change(c.args);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_TRUE(r->is_null()) << c.name;
  }
  EXPECT_EQ(patches(), 0);
  EXPECT_EQ(series_reads(), 0);
  // No event either, as the command returns before the step that sends it.
  EXPECT_EQ(changed_events(), events_before);
  EXPECT_EQ(rows("title", master), "Weekly|Weekly|Weekly|Weekly");

  // With a title as well, only the title goes.
  ASSERT_TRUE(change({{"entryId", edited}, {"title", "Renamed"}, {"endUnix", kMar4 + 60}}));
  EXPECT_EQ(Json::parse(requests("PATCH /v1.0/me/calendars/{cal}/events/{id}")["requests"][0]["body"].get<std::string>()),
            (Json{{"subject", "Renamed"}}));
}

// Missing arguments and wrong types must fail as they are, while a well-formed id that matches no
// entry gets the guard's own text.
TEST_F(SeriesTest, BadArgumentsAreRefusedByTheDispatcher) {
  link_ms();
  for (const char* name : {"extcal_series_change", "extcal_series_delete"}) {
    EXPECT_FALSE(call(name, Json::object())) << name;
    EXPECT_FALSE(call(name, {{"entryId", 5}})) << name;
  }
  // The start is text where a number belongs; the call fails although the id and the end have the
  // right type.
  EXPECT_FALSE(change({{"entryId", "x"}, {"startUnix", "soon"}, {"endUnix", 1}}));
  EXPECT_EQ(err("extcal_series_change", {{"entryId", "nope"}, {"title", "T"}}), kEntryGone);
  EXPECT_EQ(err("extcal_series_delete", {{"entryId", "nope"}}), kEntryGone);
  // None of the calls above may have led to a change at Outlook.
  EXPECT_EQ(patches(), 0);
}

// Each case makes the fake answer one request badly and checks the text the user gets. Afterwards
// nothing may have changed in the rows, at the fake or in the counts of events and pulls.
TEST_F(SeriesTest, OutlooksRefusalsAndOddAnswersLeaveEveryDateAsItWas) {
  link_ms();
  const std::string master = ms_series("Weekly", "2024-03-04T09:00:00", "2024-03-04T09:30:00");
  pulled();
  const std::string edited = date_at(kMar4);
  const std::string patch_route = "PATCH /v1.0/me/calendars/{cal}/events/{id}";
  const std::string read_route = "GET /v1.0/me/calendars/{cal}/events/{id}";
  // 300 characters of two bytes each: the cut counts characters.
  std::string long_text;
  // Each turn adds one "é", which is two bytes long. The message keeps 200 characters, so 400 of
  // the 600 bytes are expected.
  for (int i = 0; i < 300; ++i) long_text += "\xC3\xA9";
  // A valid move by one hour, so that in the cases using it only the fake's answer can be the
  // cause of the failure.
  const Json move = {{"entryId", edited}, {"startUnix", kMar4 + 3600}, {"endUnix", kMar4 + 5400}};
  struct Case {
    const char* name;
    Json fault;
    Json args;
    // Left empty where the text comes from the JSON parser; then any error will do, as long as
    // there is one.
    std::string error;
  } cases[] = {
      {"a refused change",
       {{"route", patch_route}, {"status", 400}, {"body", long_text}},
       {{"entryId", edited}, {"title", "New"}},
       "Outlook refused the change (HTTP 400). " + long_text.substr(0, 400)},
      {"a refusal without a body", {{"route", patch_route}, {"status", 409}}, {{"entryId", edited}, {"title", "New"}},
       "Outlook refused the change (HTTP 409). "},
      {"the series not returned",
       {{"route", read_route}, {"status", 503}, {"body", "busy"}},
       move,
       fmt::format("Outlook did not return the series (HTTP status server error (503 Service Unavailable) for url "
                   "({}/v1.0/me/calendars/{}/events/{})).",
                   extcal_services(app->states()).origins->microsoft_graph, sync::percent_encode(kMsCal), master)},
      {"a series that is not JSON", {{"route", read_route}, {"status", 200}, {"body", "<html>"}}, move, ""},
      {"a Windows zone",
       {{"route", read_route},
        {"status", 200},
        {"json", {{"start", {{"dateTime", "2024-03-04T09:00:00.0000000"}, {"timeZone", "W. Europe Standard Time"}}},
                  {"isAllDay", false}}}},
       move,
       "This series keeps its time in a zone Zorvane cannot convert (W. Europe Standard Time). Change its time in Outlook."},
      {"an all-day series",
       {{"route", read_route}, {"status", 200}, {"json", {{"isAllDay", true}}}},
       move,
       kSeriesAllDay},
  };
  const auto events_before = changed_events();
  const auto deltas_before = deltas();
  for (const auto& c : cases) {
    // Set just before the command it is meant for, on the route that this command will call.
    fault(c.fault);
    const std::string got = err("extcal_series_change", c.args);
    if (c.error.empty()) EXPECT_FALSE(got.empty()) << c.name;
    else EXPECT_EQ(got, c.error) << c.name;
  }
  EXPECT_EQ(rows("title", master), "Weekly|Weekly|Weekly|Weekly");
  EXPECT_EQ(fake_event(master)["event"]["subject"], "Weekly");
  EXPECT_EQ(changed_events(), events_before);
  // Unchanged, because a refused change returns before the pull.
  EXPECT_EQ(deltas(), deltas_before);
  // These two are the refused PATCHes of the first two cases; the other four cases end at the read
  // of the series.
  EXPECT_EQ(patches(), 2);  // the reads that failed sent nothing

  // A date without a time of its own has nothing to move from.
  sql(fmt::format("UPDATE calendar_entries SET start_unix = NULL WHERE id = '{}'", edited));
  // Refused before the series is read, and the guard itself had let the entry through.
  EXPECT_EQ(err("extcal_series_change", move), kSeriesNoTimeToMove);

  // A link whose tokens are gone: the token's own text, and nothing sent.
  sql(fmt::format("DELETE FROM app_settings WHERE key IN ('extcal.{0}.access_token', 'extcal.{0}.refresh_token')", kWs));
  // A title alone is sent here, since the entry has lost its start by now and a move would in any
  // case be refused.
  EXPECT_EQ(err("extcal_series_change", {{"entryId", edited}, {"title", "New"}}), kNoRefreshToken);
  EXPECT_EQ(err("extcal_series_delete", {{"entryId", edited}}), kNoRefreshToken);
  // Still the two from the table: the token is fetched before a request is built.
  EXPECT_EQ(patches(), 2);
  EXPECT_EQ(requests("DELETE /v1.0/me/calendars/{cal}/events/{id}")["count"], 0);
}

// Deletes from the third date and expects all four gone, while a row with the same series id in
// another Workspace stays.
TEST_F(SeriesTest, ADeleteRemovesEveryDateWithoutTombstonesAndLeavesOtherWorkspacesAlone) {
  link_ms();
  const std::string master = ms_series("Weekly", "2024-03-04T09:00:00", "2024-03-04T09:30:00");
  pulled();
  // The same series id in another workspace is that workspace's business.
  sql(fmt::format("INSERT INTO calendar_entries (id, user_id, type, title, workspace_id, external_provider, external_id,"
                  " prov_series) VALUES ('other', 'A', 'event', 'Other', '{}', 'ms', 'x1', '{}')",
                  kWs2, master));
  const auto events_before = changed_events();
  const auto deltas_before = deltas();
  LogCapture log;
  // The date of 18 March, two weeks after the first.
  auto r = remove(date_at(kMar4 + 14 * 86400));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->is_null());
  EXPECT_TRUE(log.contains(fmt::format("CAL-SERIES: DELETE series {} of {} -> HTTP 204", master, kWs)));
  // The fake keeps a deleted event in its listing and marks it, so the row can still be looked up.
  EXPECT_TRUE(fake_event(master)["deleted"].get<bool>());
  EXPECT_EQ(number(fmt::format("SELECT COUNT(*) FROM calendar_entries WHERE workspace_id = '{}'", kWs)), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE id = 'other'"), 1);
  // The rows went while the applying flag was set, so nothing was noted for a later delete at
  // Outlook, which has already made it.
  EXPECT_EQ(number("SELECT COUNT(*) FROM extcal_tombstones"), 0);
  EXPECT_EQ(changed_events(), events_before + 1);
  EXPECT_GT(deltas(), deltas_before);
  // The next pull finds nothing to bring back.
  pulled();
  // Would fail if the pull brought the dates back after their removal.
  EXPECT_EQ(number(fmt::format("SELECT COUNT(*) FROM calendar_entries WHERE workspace_id = '{}'", kWs)), 0);
}

// Two series side by side: one whose delete Outlook refuses, and one that was already deleted
// there.
TEST_F(SeriesTest, ASeriesGoneInOutlookIsDeletedHereAndARefusedDeleteKeepsItsDates) {
  link_ms();
  const std::string kept = ms_series("Kept", "2024-03-04T09:00:00", "2024-03-04T09:30:00");
  const std::string gone = ms_series("Gone", "2024-03-04T12:00:00", "2024-03-04T12:30:00");
  pulled();
  const std::string kept_date = date_at(kMar4);
  // The second series starts three hours later, which lets date_at tell the two apart.
  const std::string gone_date = date_at(kMar4 + 3 * 3600);

  fault({{"route", "DELETE /v1.0/me/calendars/{cal}/events/{id}"}, {"status", 403}, {"body", "no"}});
  EXPECT_EQ(err("extcal_series_delete", {{"entryId", kept_date}}), "Outlook refused the delete (HTTP 403).");
  // After the refusal with 403, the local dates of this series are all still there.
  EXPECT_EQ(count(kept), "4");

  // Deleted in Outlook meanwhile: the delete answers 404 and the dates go here too.
  ASSERT_EQ(gdelete_ms(gone), 200);
  // Taken after the refused delete, so the one new event counted below belongs to the second
  // delete.
  const auto events_before = changed_events();
  LogCapture log;
  auto r = remove(gone_date);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(log.contains(fmt::format("CAL-SERIES: DELETE series {} of {} -> HTTP 404", gone, kWs)));
  EXPECT_EQ(count(gone), "0");
  // The second delete must take away its own series and leave the other in the same calendar
  // alone.
  EXPECT_EQ(count(kept), "4");
  EXPECT_EQ(changed_events(), events_before + 1);
}

// Once Outlook has made the change the command reports success, even if the local write can no
// longer be done. Reporting a failure would invite the user to repeat a change that already
// stands.
TEST_F(SeriesTest, AChangeOutlookTookStandsWhenTheDatabaseFailedMeanwhile) {
  link_ms();
  const std::string master = ms_series("Weekly", "2024-03-04T09:00:00", "2024-03-04T09:30:00");
  pulled();
  const std::string edited = date_at(kMar4);
  // Outlook makes the change, then answers late; meanwhile another task fails inside the lock.
  fault({{"route", "PATCH /v1.0/me/calendars/{cal}/events/{id}"}, {"afterCommit", true}, {"delayMs", 300}});
  const auto events_before = changed_events();
  // Runs on a thread of its own because the call blocks until the delayed answer arrives, and the
  // lock has to be poisoned in that time.
  auto pending = std::async(std::launch::async, [&] { return change({{"entryId", edited}, {"title", "Renamed"}}); });
  // Once the fake has seen the PATCH, the guard has finished with the lock. Poisoning it sooner
  // could make the command fail before anything was sent.
  wait_requests("PATCH /v1.0/me/calendars/{cal}/events/{id}", 1);
  {
    auto l = state->lock("test");
    ASSERT_TRUE(l);
    // From here the command cannot lock the database, so the local write is skipped.
    l->poison();
  }
  auto r = pending.get();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->is_null());
  // The new title is looked up at the fake and not in the local rows, which were not updated.
  EXPECT_EQ(fake_event(master)["event"]["subject"], "Renamed");
  // The event still goes out once, even though neither the local write nor a good pull stands
  // behind it.
  EXPECT_EQ(changed_events(), events_before + 1);
}

// The guard refuses by the entry's provider, which it tests before the link, so a working Google
// link makes no difference.
TEST_F(SeriesTest, AGoogleSeriesIsRefusedWithoutARequest) {
  link_google();
  gput({{"id", "weekly"},
        {"summary", "Weekly"},
        {"start", {{"dateTime", "2024-03-04T09:00:00Z"}, {"timeZone", "UTC"}}},
        {"end", {{"dateTime", "2024-03-04T09:30:00Z"}, {"timeZone", "UTC"}}},
        {"recurrence", Json::array({"RRULE:FREQ=WEEKLY;COUNT=3"})}});
  pulled();
  // Any date of the series would do; the first is taken and checked to exist, so that the refusal
  // below cannot come from a missing entry.
  const std::string date = text("SELECT id FROM calendar_entries ORDER BY start_unix LIMIT 1");
  ASSERT_NE(date, "<null>");
  EXPECT_EQ(err("extcal_series_change", {{"entryId", date}, {"title", "New"}}), kSeriesNotOutlook);
  EXPECT_EQ(err("extcal_series_delete", {{"entryId", date}}), kSeriesNotOutlook);
  // Counted on Google's own routes, which shows that the change was not passed on to the other
  // provider either.
  EXPECT_EQ(requests("PATCH /calendar/v3/calendars/{cal}/events/{id}")["count"], 0);
  EXPECT_EQ(requests("DELETE /calendar/v3/calendars/{cal}/events/{id}")["count"], 0);
}

}  // namespace
}  // namespace zv::extcal::testing
