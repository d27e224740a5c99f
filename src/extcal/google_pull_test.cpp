// The Google pull against the fake: full and incremental listings, refused cursors, a
// change made while the pull pages, refusals and rate limits, the occurrence reads of
// series the calendar cannot step itself, and series across a clock change.
#include "calendar/commands.h"
#include "calendar/test_support.h"
#include "core/test_support.h"
#include "core/zone.h"
#include "extcal/google_pull.h"
#include "sync/test_server.h"
#include "extcal/pull_test_support.h"
#include "sync/round.h"
#include "sync/sync_loop.h"

namespace zv::extcal::testing {
namespace {

using zv::testing::LogCapture;

constexpr const char* kListing = "GET /calendar/v3/calendars/{cal}/events";
constexpr const char* kInstances = "GET /calendar/v3/calendars/{cal}/events/{id}/instances";

bool has_line(const LogCapture& log, std::string_view text) {
  for (const auto& l : log.lines()) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

class GooglePullTest : public PullWorld {
 protected:
  std::int64_t entries() { return number("SELECT COUNT(*) FROM calendar_entries"); }
  std::string title_of(const std::string& provider_id) {
    return text("SELECT title FROM calendar_entries WHERE external_id = '" + provider_id + "'");
  }
  // Nothing the pull wrote may look like a local change to the push.
  void expect_no_echo() {
    EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE sync_state IS NOT 'synced'"), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM extcal_tombstones"), 0);
    EXPECT_EQ(number("SELECT applying FROM extcal_ctl WHERE id = 1"), 0);
    EXPECT_EQ(number("SELECT applying FROM sync_ctl WHERE id = 1"), 0);
  }
};

TEST_F(GooglePullTest, AFullPullThenOnlyWhatChanged) {
  link_google();
  gput(gtimed("a1", "Standup", "2024-03-10T09:00:00-05:00", "2024-03-10T09:30:00-05:00", "America/New_York"));
  gput({{"id", "d1"}, {"summary", "Offsite"}, {"start", {{"date", "2024-03-11"}}}, {"end", {{"date", "2024-03-12"}}},
        {"transparency", "transparent"}});
  LogCapture log;
  EXPECT_EQ(pulled(), 2u);
  EXPECT_TRUE(has_line(log, "2 items from provider, 2 applied, cursor full"));
  EXPECT_EQ(number("SELECT start_unix FROM calendar_entries WHERE external_id = 'a1'"), 1710079200);
  EXPECT_EQ(number("SELECT all_day FROM calendar_entries WHERE external_id = 'd1'"), 1);
  EXPECT_EQ(number("SELECT start_unix FROM calendar_entries WHERE external_id = 'd1'"), day_start_of("2024-03-11"));
  EXPECT_EQ(text("SELECT attendees FROM calendar_entries WHERE external_id = 'd1'"), "[]");
  EXPECT_EQ(text("SELECT tz FROM calendar_entries WHERE external_id = 'a1'"), "America/New_York");
  EXPECT_EQ(setting(kWs, "dupfix"), "1");
  const auto cursor = setting(kWs, "sync_cursor");
  ASSERT_TRUE(cursor);
  EXPECT_TRUE(setting(kWs, "synced_at"));
  expect_no_echo();

  // The first listing went back 90 days in the "+00:00" form and asked for series whole.
  const Json first = requests(kListing)["requests"][0];
  const std::string target = first["target"];
  EXPECT_NE(target.find("maxResults=250&singleEvents=false&timeMin="), std::string::npos) << target;
  EXPECT_NE(target.find("%2B00%3A00"), std::string::npos) << target;
  EXPECT_EQ(target.find("syncToken"), std::string::npos);

  gput(gtimed("a1", "Standup (moved)", "2024-03-10T10:00:00-05:00", "2024-03-10T10:30:00-05:00", "America/New_York"));
  gput(gtimed("n1", "New one", "2024-03-12T09:00:00Z", "2024-03-12T10:00:00Z"));
  ASSERT_EQ(gdelete("d1"), 200);
  EXPECT_EQ(pulled(), 3u);
  EXPECT_TRUE(has_line(log, "3 items from provider, 3 applied, cursor incremental"));
  EXPECT_NE(requests(kListing)["requests"][1]["target"].get<std::string>().find("syncToken=" + *cursor),
            std::string::npos);
  EXPECT_EQ(title_of("a1"), "Standup (moved)");
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE external_id = 'd1'"), 0);
  EXPECT_EQ(entries(), 2);

  // Nothing new: nothing counted, nothing written.
  EXPECT_EQ(pulled(), 0u);
  expect_no_echo();

  // The fakes' page for trying things by hand lists what the calendar holds.
  httplib::Client c("127.0.0.1", fakes->control_port());
  auto page = c.Get("/google/events");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Standup (moved)"), std::string::npos);
  EXPECT_EQ(page->body.find("Offsite"), std::string::npos);
}

TEST_F(GooglePullTest, AStoredCursorWithoutTheRepairMarkerIsReadInFull) {
  link_google();
  gput(gtimed("a1", "One", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  put(kWs, "sync_cursor", "g0");
  EXPECT_EQ(pulled(), 1u);
  EXPECT_EQ(requests(kListing)["requests"][0]["target"].get<std::string>().find("syncToken"), std::string::npos);
  EXPECT_EQ(setting(kWs, "dupfix"), "1");
  pulled();
  EXPECT_NE(requests(kListing)["requests"][1]["target"].get<std::string>().find("syncToken"), std::string::npos);
}

TEST_F(GooglePullTest, ARefusedCursorRestartsInFullInTheSamePull) {
  link_google();
  gput(gtimed("a1", "One", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  EXPECT_EQ(pulled(), 1u);
  const auto old_cursor = setting(kWs, "sync_cursor");
  gput(gtimed("a2", "Two", "2024-03-11T09:00:00Z", "2024-03-11T10:00:00Z"));
  ASSERT_EQ(control("/control/google/sync/expire", {{"calendarId", kGoogleCal}}), 200);
  LogCapture log;
  EXPECT_EQ(pulled(), 1u);
  EXPECT_TRUE(has_line(log, "2 items from provider, 1 applied, cursor full"));
  EXPECT_NE(setting(kWs, "sync_cursor"), old_cursor);
  EXPECT_EQ(requests(kListing)["count"], 3);
  // The cursor the full listing gave is good: the next pull asks once, with it.
  EXPECT_EQ(pulled(), 0u);
  EXPECT_EQ(requests(kListing)["count"], 4);
  EXPECT_NE(requests(kListing)["requests"][3]["target"].get<std::string>().find("syncToken"), std::string::npos);

  // A refusal of the full listing that follows is the pull's error; the refused cursor is
  // not kept to be asked again.
  ASSERT_TRUE(setting(kWs, "sync_cursor"));
  fault({{"route", kListing}, {"status", 410}, {"json", Json::object()}, {"times", 2}});
  auto r = pull();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "410");
  EXPECT_FALSE(setting(kWs, "sync_cursor"));
  EXPECT_TRUE(has_line(log, "sync token gone (HTTP 410); the link is dropped"));
  EXPECT_EQ(setting(kWs, "failed_why"), "Google Calendar refused the request (HTTP 410)");
}

// A pull that gets no answer says so plainly on the link, and neither the link nor the log
// names the address asked with its query (the sync token in it).
TEST_F(GooglePullTest, APullThatGetsNoAnswerSaysSoWithoutTheAddress) {
  link_google();
  EXPECT_EQ(pulled(), 0u);
  ASSERT_TRUE(setting(kWs, "sync_cursor"));
  extcal_services(app->states()).origins->google_api = "http://127.0.0.1:" + std::to_string(sync::testing::unused_port());
  LogCapture log;
  ASSERT_FALSE(pull());
  EXPECT_EQ(setting(kWs, "failed_why"), "Couldn't reach Google Calendar");
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("syncToken"), std::string::npos) << line;
}

TEST_F(GooglePullTest, ACursorRefusedOnTheSecondPageRestartsInFull) {
  link_google();
  gput(gtimed("a0", "First", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  EXPECT_EQ(pulled(), 1u);
  for (int i = 0; i < 300; ++i) {
    gput(gtimed(fmt::format("e{:03}", i), "Event", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  }
  const auto taken = control_get("/control/google/events")["listingsTaken"].get<std::int64_t>();
  fault({{"route", kListing}, {"afterCommit", true}, {"delayMs", 2000}});
  auto running = std::async(std::launch::async, [this] { return pull(); });
  while (control_get("/control/google/events")["listingsTaken"].get<std::int64_t>() == taken) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(control("/control/google/sync/expire", {{"calendarId", kGoogleCal}}), 200);
  LogCapture log;
  auto r = running.get();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, 300u);
  EXPECT_TRUE(has_line(log, "301 items from provider, 300 applied, cursor full"));
  EXPECT_EQ(entries(), 301);
  // page 1 and the refused page 2 of the incremental listing, then the two of the full one
  EXPECT_EQ(requests(kListing)["count"], 5);
}

TEST_F(GooglePullTest, AChangeMadeWhileThePullPagesArrivesWithTheNextPull) {
  link_google();
  for (int i = 0; i < 300; ++i) {
    gput(gtimed(fmt::format("e{:03}", i), fmt::format("Event {}", i), "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  }
  const auto taken = control_get("/control/google/events")["listingsTaken"].get<std::int64_t>();
  // The first page's reply is held back a little, after its listing was pinned.
  fault({{"route", kListing}, {"afterCommit", true}, {"delayMs", 400}});
  auto running = std::async(std::launch::async, [this] { return pull(); });
  while (control_get("/control/google/events")["listingsTaken"].get<std::int64_t>() == taken) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  gput(gtimed("e299", "Changed meanwhile", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  gput(gtimed("e300", "Added meanwhile", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  auto first = running.get();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, 300u);
  EXPECT_EQ(requests(kListing)["count"], 2);
  EXPECT_EQ(title_of("e299"), "Event 299");
  EXPECT_EQ(pulled(), 2u);
  EXPECT_EQ(title_of("e299"), "Changed meanwhile");
  EXPECT_EQ(entries(), 301);
  EXPECT_EQ(number("SELECT COUNT(DISTINCT external_id) FROM calendar_entries"), 301);
}

TEST_F(GooglePullTest, APermissionRefusalAsksForANewSignIn) {
  struct Case {
    std::string body;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {R"({"error":{"code":403,"status":"PERMISSION_DENIED","message":"no"}})", "Google pull PERMISSION_DENIED"},
      {R"({"error":{"code":403,"message":"insufficient authentication scopes"}})", "Google pull insufficient permission"},
  };
  for (const auto& c : cases) {
    link_google();
    LogCapture log;
    fault({{"route", kListing}, {"status", 403}, {"body", c.body}});
    auto r = pull();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "events HTTP 403: " + c.body);
    EXPECT_EQ(setting(kWs, "status"), "needs_reauth");
    EXPECT_TRUE(has_line(log, *c.reason)) << c.body;
    EXPECT_FALSE(setting(kWs, "synced_at"));
    // A needs_reauth link is not pulled at all.
    const auto before = requests(kListing)["count"];
    EXPECT_EQ(pulled(), 0u);
    EXPECT_EQ(requests(kListing)["count"], before);
  }
}

TEST_F(GooglePullTest, ARateLimitPausesThePullForTheProvidersWait) {
  link_google();
  gput(gtimed("a1", "One", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  const std::string body =
      R"({"error":{"code":403,"message":"Rate Limit Exceeded","errors":[{"reason":"rateLimitExceeded"}],"status":"PERMISSION_DENIED"}})";
  fault({{"route", kListing}, {"status", 403}, {"body", body}, {"headers", {{"Retry-After", "120"}}}});
  LogCapture log;
  auto r = pull();
  ASSERT_FALSE(r);
  EXPECT_EQ(setting(kWs, "status"), "connected");
  EXPECT_FALSE(setting(kWs, "sync_cursor"));
  EXPECT_EQ(rate_limit_registry().rate_limit_cooldown_left(kWs), 120);

  clock.advance_ms(60'000);
  EXPECT_EQ(pulled(), 0u);
  EXPECT_TRUE(has_line(log, "extcal: pull " + std::string(kWs) + " skipped - rate-limit cooldown 60s left"));
  EXPECT_EQ(requests(kListing)["count"], 1);

  clock.advance_ms(60'000);
  EXPECT_EQ(pulled(), 1u);
  // Only a push that sent something clears the strike.
  EXPECT_EQ(rate_limit_registry().strikes(kWs), 1u);

  // A plain 429 counts too, with its own wait or the strike's.
  fault({{"route", kListing}, {"status", 429}, {"body", "slow down"}});
  ASSERT_FALSE(pull());
  EXPECT_EQ(rate_limit_registry().rate_limit_cooldown_left(kWs), 120);
}

TEST_F(GooglePullTest, ASeriesTheCalendarCannotStepIsStoredDateByDate) {
  link_google();
  Json series = gtimed("s1", "Weekly", "2024-03-03T09:00:00-05:00", "2024-03-03T10:00:00-05:00", "America/New_York");
  series["recurrence"] = Json::array({"RRULE:FREQ=WEEKLY;COUNT=5", "EXDATE;TZID=America/New_York:20240324T090000"});
  gput(series);
  ASSERT_EQ(control("/control/google/events/" + std::string(kGoogleCal) + "/s1/occurrence",
                    {{"originalStart", "2024-03-17T09:00:00-04:00"},
                     {"change", {{"start", {{"dateTime", "2024-03-17T10:00:00-04:00"}, {"timeZone", "America/New_York"}}},
                                 {"end", {{"dateTime", "2024-03-17T11:00:00-04:00"}, {"timeZone", "America/New_York"}}}}}}),
            200);
  EXPECT_EQ(pulled(), 4u);
  auto l = state->lock("test");
  auto st = (*l)->prepare("SELECT start_unix FROM calendar_entries ORDER BY start_unix");
  std::vector<std::int64_t> starts;
  while (st->step().value()) starts.push_back(st->int64(0));
  // 3 Mar 14:00Z (EST), 10 Mar 13:00Z (EDT), 17 Mar moved to 10:00 EDT, 24 Mar gone, 31 Mar.
  EXPECT_EQ(starts, (std::vector<std::int64_t>{1709474400, 1710075600, 1710684000, 1711890000}));
  EXPECT_EQ((*l)->query_value<std::int64_t>("SELECT COUNT(*) FROM calendar_entries WHERE recurrence_rule IS NOT NULL")
                .value()
                .value_or(-1),
            0);
}

TEST_F(GooglePullTest, AWeeklySeriesAcrossAClockChangeKeepsItsWallClockTime) {
  calendar::testing::ZoneScope zone("America/New_York");
  link_google();
  Json series = gtimed("s1", "Weekly", "2024-03-03T09:00:00-05:00", "2024-03-03T10:00:00-05:00", "America/New_York");
  series["recurrence"] = Json::array({"RRULE:FREQ=WEEKLY;COUNT=5"});
  gput(series);
  const std::string occ = "/control/google/events/" + std::string(kGoogleCal) + "/s1/occurrence";
  ASSERT_EQ(control(occ, {{"originalStart", "2024-03-17T09:00:00-04:00"},
                          {"change", {{"start", {{"dateTime", "2024-03-17T10:00:00-04:00"}, {"timeZone", "America/New_York"}}},
                                      {"end", {{"dateTime", "2024-03-17T11:00:00-04:00"}, {"timeZone", "America/New_York"}}}}}}),
            200);
  ASSERT_EQ(control(occ, {{"originalStart", "2024-03-24T09:00:00-04:00"}, {"cancel", true}}), 200);
  EXPECT_EQ(pulled(), 3u);
  EXPECT_EQ(entries(), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_overrides"), 2);
  EXPECT_EQ(text("SELECT recurrence_rule FROM calendar_entries"), "FREQ=WEEKLY;COUNT=5");

  auto listed = calendar::list_entries(*state, std::string(kWs), 1709251200, 1711929600, "2024-03-01", "2024-04-01",
                                       std::nullopt, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<std::int64_t> starts;
  for (const auto& e : *listed) starts.push_back(e["startUnix"].get<std::int64_t>());
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(starts, (std::vector<std::int64_t>{1709474400, 1710075600, 1710684000, 1711890000})) << listed->dump();

  // The same occurrence pulled again replaces its override rather than adding one.
  ASSERT_EQ(control(occ, {{"originalStart", "2024-03-24T09:00:00-04:00"}, {"cancel", true}}), 200);
  EXPECT_EQ(pulled(), 0u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_overrides"), 2);
  expect_no_echo();

  // A cancelled series takes its overrides with it.
  ASSERT_EQ(gdelete("s1"), 200);
  EXPECT_GE(pulled(), 1u);
  EXPECT_EQ(entries(), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_overrides"), 0);
}

// A changed date listed on an earlier page than its series: the second pass runs over every
// page, so it still finds its master. The first page is the fault's, the second the fake's.
TEST_F(GooglePullTest, AChangedDateOnAnEarlierPageThanItsSeriesFindsIt) {
  link_google();
  gput(gtimed("a1", "Single", "2024-03-01T09:00:00Z", "2024-03-01T10:00:00Z"));
  Json series = gtimed("s1", "Weekly", "2024-03-03T09:00:00Z", "2024-03-03T10:00:00Z");
  series["recurrence"] = Json::array({"RRULE:FREQ=WEEKLY;COUNT=5"});
  gput(series);
  // A listing of the fake's own, one item a page, for a page token that points at its start.
  httplib::Client c("127.0.0.1", fakes->google_port());
  auto first = c.Get("/calendar/v3/calendars/" + sync::percent_encode(kGoogleCal) + "/events?maxResults=1",
                     {{"Authorization", "Bearer " + extcal_access_token(*app, kWs).value()}});
  ASSERT_TRUE(first && first->status == 200);
  const std::string token = Json::parse(first->body)["nextPageToken"].get<std::string>();
  fault({{"route", kListing},
         {"times", 1},
         {"status", 200},
         {"json", {{"items", Json::array({{{"id", "s1_20240317T090000Z"},
                                           {"recurringEventId", "s1"},
                                           {"summary", "Weekly, later"},
                                           {"originalStartTime", {{"dateTime", "2024-03-17T09:00:00Z"}}},
                                           {"start", {{"dateTime", "2024-03-17T10:00:00Z"}}},
                                           {"end", {{"dateTime", "2024-03-17T11:00:00Z"}}}}})},
                   {"nextPageToken", token.substr(0, token.find('.')) + ".0"}}}});
  EXPECT_EQ(pulled(), 3u);
  EXPECT_EQ(requests(kListing)["count"], 3);  // the test's own page, then the pull's two
  EXPECT_EQ(entries(), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_overrides o JOIN calendar_entries e ON e.id = o.master_id"
                   " WHERE e.external_id = 's1' AND o.action = 'modified' AND o.occurrence_unix = 1710666000"
                   " AND o.start_unix = 1710669600"),
            1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM extcal_pull_pages"), 0);
}

// A listing whose next page cannot be read is read again in full, once, and keeps nothing of
// what its first page brought, nor a page behind: the fault's first page points at a page
// the fake does not know (and an event the calendar does not hold).
TEST_F(GooglePullTest, AListingThatFailsOnItsSecondPageIsReadAgainAndKeepsNothingOfIt) {
  link_google();
  fault({{"route", kListing},
         {"times", 1},
         {"status", 200},
         {"json", {{"items", Json::array({gtimed("a1", "One", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z")})},
                   {"nextPageToken", "L999x1.250"}}}});
  LogCapture log;
  auto r = pull();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, 0u);
  EXPECT_TRUE(has_line(log, "page token gone (HTTP 400); the link is dropped"));
  EXPECT_EQ(requests(kListing)["count"], 3);
  EXPECT_EQ(entries(), 0);
  EXPECT_TRUE(setting(kWs, "sync_cursor"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM extcal_pull_pages"), 0);
  // The next pull goes on from there.
  gput(gtimed("a2", "Two", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  EXPECT_EQ(pulled(), 1u);
  EXPECT_EQ(entries(), 1);
}

TEST_F(GooglePullTest, AllDayEventsKeepTheirDateInEveryZone) {
  // Rows stored by earlier versions hold 00:00 UTC of the date, and keep that date.
  for (const char* tz : {"Australia/Sydney", "America/New_York"}) {
    calendar::testing::ZoneScope zone(tz);
    EXPECT_EQ(entry_date_text(1710115200), "2024-03-11") << tz;
    EXPECT_EQ(entry_date_text(*day_start_of("2024-03-11")), "2024-03-11") << tz;
  }
  calendar::testing::ZoneScope zone("Australia/Sydney");
  link_google();
  gput({{"id", "d1"}, {"summary", "Holiday"}, {"start", {{"date", "2024-03-11"}}}, {"end", {{"date", "2024-03-12"}}}});
  EXPECT_EQ(pulled(), 1u);
  // 00:00 in Sydney (UTC+11 then), the day before in UTC.
  EXPECT_EQ(number("SELECT start_unix FROM calendar_entries"), 1710115200 - 11 * 3600);
  EXPECT_EQ(number("SELECT end_unix FROM calendar_entries"), 1710201600 - 11 * 3600);
}

TEST_F(GooglePullTest, InstancePagesAreReadUpToTwentyAndNoFurther) {
  link_google();
  ASSERT_EQ(control("/control/google/paging", {{"instances", 1}}), 200);
  auto series_of = [](const std::string& id, int count) {
    Json s = gtimed(id, "Daily", "2024-03-01T09:00:00Z", "2024-03-01T09:30:00Z");
    // An EXDATE line makes the series one the calendar reads date by date.
    s["recurrence"] = Json::array({fmt::format("RRULE:FREQ=DAILY;COUNT={}", count + 1), "EXDATE:20240301T090000Z"});
    return s;
  };
  gput(series_of("twenty", 20));
  LogCapture log;
  EXPECT_EQ(pulled(), 20u);
  EXPECT_EQ(requests(kInstances)["count"], 20);

  gput(series_of("more", 21));
  EXPECT_EQ(pulled(), 0u);
  EXPECT_EQ(requests(kInstances)["count"], 40);
  EXPECT_TRUE(has_line(log, "extcal: google instances for more ran past 20 pages - master kept"));
  EXPECT_TRUE(has_line(log, "a series was not read; cursor held for a retry"));
}

TEST_F(GooglePullTest, ASeriesThatNeverReadsIsSkippedAfterThreePulls) {
  link_google();
  Json s = gtimed("s/1%_+=", "Broken", "2024-03-01T09:00:00Z", "2024-03-01T09:30:00Z");
  s["recurrence"] = Json::array({"RRULE:FREQ=DAILY;COUNT=3", "EXDATE:20240302T090000Z"});
  gput(s);
  gput(gtimed("plain", "Plain", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  fault({{"route", kInstances}, {"status", 500}, {"body", "down"}, {"times", 3}});
  LogCapture log;
  EXPECT_EQ(pulled(), 1u);
  EXPECT_FALSE(setting(kWs, "sync_cursor"));
  EXPECT_EQ(setting(kWs, "gskip"), R"({"s/1%_+=":1})");
  EXPECT_EQ(pulled(), 0u);
  EXPECT_FALSE(setting(kWs, "sync_cursor"));
  EXPECT_EQ(pulled(), 0u);
  EXPECT_TRUE(has_line(log, "extcal: google instances for s/1%_+= skipped after 3 failed pulls - master kept"));
  EXPECT_TRUE(setting(kWs, "sync_cursor"));
  EXPECT_FALSE(setting(kWs, "gskip"));
  // The id went as one path segment.
  const std::string target = requests(kInstances)["requests"][0]["target"];
  EXPECT_NE(target.find("/events/s%2F1%25_%2B%3D/instances"), std::string::npos) << target;
}

// A long listing is applied in slices, each taking the database and letting it go, so the
// windows and the commands wait for one slice at most; the cursor moves after the last.
TEST_F(GooglePullTest, ABigListingIsAppliedInSlicesThatEachLetTheDatabaseGo) {
  link_google();
  ASSERT_EQ(control("/control/google/seed", {{"calendarId", kGoogleCal}, {"count", 600}, {"recurring", 0}}), 200);
  LogCapture log;
  EXPECT_EQ(pulled(), 600u);
  EXPECT_EQ(entries(), 600);
  expect_no_echo();
  EXPECT_TRUE(setting(kWs, "sync_cursor"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM extcal_pull_pages"), 0);
  std::size_t slices = 0;
  for (const auto& l : log.lines()) {
    const auto at = l.find(" applied in ");
    if (at != std::string::npos) slices = std::stoul(l.substr(at + 12));
  }
  // 600 items in steps of 16, at most 8 steps a slice, over two passes.
  EXPECT_GE(slices, 5u);
}

TEST_F(GooglePullTest, ALinkChangedDuringThePullWritesNothing) {
  link_google();
  gput(gtimed("a1", "One", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  fault({{"route", kListing}, {"delayMs", 1000}});
  auto running = std::async(std::launch::async, [this] { return pull(); });
  wait_requests(kListing, 1);
  put(kWs, "calendar_id", "cal-1");
  LogCapture log;
  auto r = running.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0u);
  EXPECT_TRUE(has_line(log, "extcal: pull " + std::string(kWs) + " discarded - the link changed during the round"));
  EXPECT_EQ(entries(), 0);
  EXPECT_FALSE(setting(kWs, "sync_cursor"));
  EXPECT_FALSE(setting(kWs, "dupfix"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM extcal_pull_pages"), 0);
}

TEST_F(GooglePullTest, AnAccountChangedDuringThePullWritesNothing) {
  link_google();
  gput(gtimed("a1", "One", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  fault({{"route", kListing}, {"delayMs", 1000}});
  auto running = std::async(std::launch::async, [this] { return pull(); });
  wait_requests(kListing, 1);
  std::string before;
  {
    auto l = state->lock("test");
    before = l->account_id();
    l->set_account_id("someone-else");
  }
  auto r = running.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(entries(), 0);
  EXPECT_FALSE(setting(kWs, "sync_cursor"));
  auto l = state->lock("test");
  l->set_account_id(before);
}

// Another account open while the first page came, and this one again by the second: the
// first page was never written into the other account's database, so the listing is not
// whole and nothing of it is applied.
TEST_F(GooglePullTest, AnAccountSwitchedAwayAndBackDuringThePullWritesNothing) {
  link_google();
  for (int i = 0; i < 260; ++i) {
    gput(gtimed(fmt::format("e{:03}", i), "Event", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  }
  fault({{"route", kListing}, {"times", 2}, {"delayMs", 500}});
  std::string before;
  {
    auto l = state->lock("test");
    before = l->account_id();
  }
  const auto base = requests(kListing)["count"].get<std::size_t>();
  auto running = std::async(std::launch::async, [this] { return pull(); });
  wait_requests(kListing, base + 1);
  {
    auto l = state->lock("test");
    l->set_account_id("someone-else");
  }
  wait_requests(kListing, base + 2);  // the first page was taken in the other account
  {
    auto l = state->lock("test");
    l->set_account_id(before);
  }
  LogCapture log;
  auto r = running.get();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, 0u);
  EXPECT_TRUE(has_line(log, "extcal: pull " + std::string(kWs) + " discarded - the link changed during the round"));
  EXPECT_EQ(entries(), 0);
  EXPECT_FALSE(setting(kWs, "sync_cursor"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM extcal_pull_pages"), 0);
  // The next pull takes the calendar whole.
  EXPECT_EQ(pulled(), 260u);
}

TEST_F(GooglePullTest, TheRoundsGuardsComeFirst) {
  // Not linked, or not connected: nothing is asked.
  EXPECT_EQ(pulled(kWs2), 0u);
  put(kWs2, "status", "connected");
  auto r = pull(kWs2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no calendar bound");

  link_google();
  gput(gtimed("a1", "One", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  {
    auto claim = claim_extcal_round(kWs);
    ASSERT_TRUE(claim);
    EXPECT_FALSE(claim_extcal_round(kWs));
    LogCapture log;
    EXPECT_EQ(pulled(), 0u);
    EXPECT_TRUE(has_line(log, "extcal: pull " + std::string(kWs) + " skipped - round already in flight"));
  }
  EXPECT_FALSE(extcal_round_running(kWs));
  // The round's seam is this pull.
  register_extcal_pull(app->states());
  auto seam = sync::sync_seams(app->states()).extcal_pull(*app, kWs);
  ASSERT_TRUE(seam);
  EXPECT_EQ(*seam, 1u);
  EXPECT_FALSE(extcal_round_running(kWs));
}

// Lets the background loop through its waits on a clock of its own until one round and
// its external-calendar pass have run, then stops it.
class OneRoundWaiter final : public sync::LoopWaiter {
 public:
  OneRoundWaiter(ManualClock& clock, std::stop_source& stop, const int& rounds) : clock_(clock), stop_(stop), rounds_(rounds) {}
  void wait_until(const Clock&, std::int64_t deadline, std::stop_token stop, std::uint64_t) override {
    if (stop.stop_requested()) return;
    if (rounds_ > 0) {
      stop_.request_stop();
      return;
    }
    clock_.advance_ms(deadline - clock_.steady_ms());
  }

 private:
  ManualClock& clock_;
  std::stop_source& stop_;
  const int& rounds_;
};

// The loop's pass after a round, with the real seams: every connected link is pulled, one
// waiting for a new sign-in is left alone without a request, one whose round is claimed is
// skipped, and the calendar hears once of what the pass changed.
TEST_F(GooglePullTest, TheRoundsPassPullsTheConnectedLinksOnly) {
  constexpr const char* kWs3 = "33333333-3333-4333-8333-333333333333";
  sql(fmt::format("INSERT INTO workspaces (id, name) VALUES ('{}', 'Third')", kWs3));
  link_google(kWs);
  connect(kWs2, "google");
  ASSERT_TRUE(call("extcal_select_calendar", {{"workspaceId", kWs2}, {"calendarId", "cal-1"}, {"calendarName", "Two"}}));
  for (auto [k, v] : {std::pair{"provider", "google"}, std::pair{"status", "needs_reauth"}, std::pair{"calendar_id", "cal-2"}}) {
    put(kWs3, k, v);
  }
  gput(gtimed("a1", "One", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  gput(gtimed("b1", "Two", "2024-03-11T09:00:00Z", "2024-03-11T10:00:00Z"), "cal-1");
  gput(gtimed("b2", "Three", "2024-03-12T09:00:00Z", "2024-03-12T10:00:00Z"), "cal-1");
  gput(gtimed("c1", "Never asked for", "2024-03-13T09:00:00Z", "2024-03-13T10:00:00Z"), "cal-2");
  auto& seams = sync::sync_seams(app->states());
  seams.list_extcal_connections = [](store::Db& db) -> Result<std::vector<std::string>> {
    return list_extcal_connections(db);
  };
  register_extcal_pull(app->states());
  // The round's account is the database's.
  {
    auto l = state->lock("test");
    l->set_account_id("A");
  }
  auto pass = [&] {
    ManualClock loop_clock;
    std::stop_source stop;
    int rounds = 0;
    OneRoundWaiter waiter(loop_clock, stop, rounds);
    sync::LoopDeps deps;
    deps.clock = &loop_clock;
    deps.waiter = &waiter;
    deps.round = [&](sync::RoundContext&) {
      ++rounds;
      return sync::RoundOutcome{};
    };
    sync::sync_loop(*app, stop.get_token(), deps);
    return rounds;
  };
  auto listings_of = [&](const std::string& cal) {
    int n = 0;
    for (const auto& r : requests(kListing)["requests"]) {
      n += r["target"].get<std::string>().find("/calendars/" + sync::percent_encode(cal) + "/events") != std::string::npos;
    }
    return n;
  };
  const auto changed_before = app->events("calendar-changed").size();
  {
    LogCapture log;
    ASSERT_EQ(pass(), 1);
    EXPECT_EQ(log.count("extcal: pull " + std::string(kWs) + " \u2014 1 items from provider, 1 applied, cursor full"), 1);
    EXPECT_EQ(log.count("extcal: pull " + std::string(kWs2) + " \u2014 2 items from provider, 2 applied, cursor full"), 1);
    EXPECT_EQ(log.count(kWs3), 0);
    EXPECT_EQ(log.count("extcal: pull failed for"), 0);
  }
  EXPECT_EQ(app->events("calendar-changed").size() - changed_before, 1u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE workspace_id = '" + std::string(kWs) + "'"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE workspace_id = '" + std::string(kWs2) + "'"), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE workspace_id = '" + std::string(kWs3) + "'"), 0);
  EXPECT_EQ(listings_of("cal-2"), 0);
  EXPECT_EQ(setting(kWs3, "status"), "needs_reauth");
  EXPECT_FALSE(setting(kWs3, "sync_cursor"));

  // Nothing new: no change, no word to the calendar.
  {
    LogCapture log;
    ASSERT_EQ(pass(), 1);
    EXPECT_EQ(log.count("items from provider"), 0);
  }
  EXPECT_EQ(app->events("calendar-changed").size() - changed_before, 1u);

  // A workspace whose round is claimed elsewhere waits for the next pass; the others go on.
  gput(gtimed("a2", "Four", "2024-03-14T09:00:00Z", "2024-03-14T10:00:00Z"));
  gput(gtimed("b3", "Five", "2024-03-15T09:00:00Z", "2024-03-15T10:00:00Z"), "cal-1");
  {
    auto claim = claim_extcal_round(kWs);
    ASSERT_TRUE(claim);
    const int first_listings = listings_of(kGoogleCal);
    LogCapture log;
    ASSERT_EQ(pass(), 1);
    EXPECT_EQ(log.count("extcal: pull " + std::string(kWs) + " skipped - round already in flight"), 1);
    EXPECT_EQ(log.count("extcal: pull " + std::string(kWs2) + " \u2014 1 items from provider, 1 applied, cursor incremental"), 1);
    EXPECT_EQ(listings_of(kGoogleCal), first_listings);
  }
  EXPECT_EQ(app->events("calendar-changed").size() - changed_before, 2u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE workspace_id = '" + std::string(kWs) + "'"), 1);
  EXPECT_EQ(listings_of("cal-2"), 0);
}

TEST_F(GooglePullTest, TheAccountAddressIsAskedForOnlyWhileUnknown) {
  link_google();
  put(kWs, "account_email", "nobody");
  LogCapture log;
  pulled();
  EXPECT_EQ(setting(kWs, "account_email"), "ann@example.com");
  EXPECT_TRUE(has_line(log, "connected account address recorded (was missing)"));
  const auto asked = requests("GET /calendar/v3/calendars/primary")["count"];
  pulled();
  EXPECT_EQ(requests("GET /calendar/v3/calendars/primary")["count"], asked);
}

TEST_F(GooglePullTest, DateByDateRowsOfASeriesMatchItsIdLiterally) {
  auto row = [&](const std::string& id, const std::string& ext) {
    sql("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id,"
        " external_origin) VALUES ('" + id + "', 'local', '" + std::string(kWs) + "', 'event', 't', 'google', '" + ext +
        "', 'provider')");
  };
  row("r1", "a%_b_20240301T090000Z");
  row("r2", "axxb_20240301T090000Z");  // would match if % and _ were wildcards
  row("r3", "a%_b_x2024");             // the suffix must begin with a digit
  row("r4", "a%_b");                   // the series itself
  sql("INSERT INTO entry_tags (entry_id, tag_id) VALUES ('r1', 't1')");
  sql("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES ('o1', 'r1', 1, 'cancelled')");
  auto l = state->lock("test");
  EXPECT_EQ(drop_google_instance_rows(**l, kWs, "a%_b"), 1);
  EXPECT_EQ((*l)->query_value<std::int64_t>("SELECT COUNT(*) FROM calendar_entries").value().value_or(-1), 3);
  EXPECT_EQ((*l)->query_value<std::int64_t>("SELECT COUNT(*) FROM entry_tags").value().value_or(-1), 0);
  EXPECT_EQ((*l)->query_value<std::int64_t>("SELECT COUNT(*) FROM calendar_overrides").value().value_or(-1), 0);
  // A cancelled event takes its tag links and overrides with it.
  (void)(*l)->exec("INSERT INTO entry_tags (entry_id, tag_id) VALUES ('r4', 't1')");
  EXPECT_EQ(delete_google_entry(**l, kWs, "a%_b", true), 1);
  EXPECT_EQ((*l)->query_value<std::int64_t>("SELECT COUNT(*) FROM entry_tags").value().value_or(-1), 0);
}

TEST_F(GooglePullTest, BadProviderJsonFailsThePullAndKeepsTheCursor) {
  link_google();
  gput(gtimed("a1", "One", "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
  EXPECT_EQ(pulled(), 1u);
  const auto cursor = setting(kWs, "sync_cursor");
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  fault({{"route", kListing}, {"status", 200}, {"body", deep}, {"contentType", "application/json"}});
  ASSERT_FALSE(pull());
  EXPECT_EQ(setting(kWs, "sync_cursor"), cursor);
  // Members of the wrong type count as absent; items without an id are skipped.
  fault({{"route", kListing},
         {"status", 200},
         {"json", {{"items", Json::array({{{"summary", "no id"}}, {{"id", 5}}, {{"id", "b1"}, {"summary", 7}}})},
                   {"nextPageToken", 3},
                   {"nextSyncToken", "g999"}}}});
  EXPECT_EQ(pulled(), 1u);
  EXPECT_EQ(text("SELECT title FROM calendar_entries WHERE external_id = 'b1'"), "(no title)");
  EXPECT_EQ(setting(kWs, "sync_cursor"), "g999");
}

}  // namespace
}  // namespace zv::extcal::testing
