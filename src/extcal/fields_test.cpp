// The readers of provider event fields, the date rules, the rate-limit texts, strikes and
// waits, and the guest-list statement.
#include <gtest/gtest.h>

#include "calendar/services.h"
#include "calendar/test_support.h"
#include "extcal/fields.h"
#include "extcal/google_pull.h"
#include "extcal/pull.h"

namespace zv::extcal {
namespace {

TEST(ProviderEventTime, ReadsInstantsDatesAndNeutralResults) {
  // A date is the local day: in Denver 10 March 2024 begins at 07:00 UTC.
  zv::testing::ZoneScope zone("America/Denver");
  struct Case {
    Json time;
    EventTime want;
  };
  // 1710079200 is 14:00 UTC, reached from 09:00-05:00, from a lower-case "t" with a dropped
  // fraction, and from a space as separator. The leap second gives 1483228799, one second before
  // 2017. A "dateTime" without an offset yields no time but keeps its zone, while the zone beside
  // a "date" is ignored. A number as "dateTime" counts as absent, so "date" is read instead.
  const std::vector<Case> cases = {
      {{{"dateTime", "2024-03-10T09:00:00-05:00"}, {"timeZone", "America/New_York"}},
       {true, 1710079200, false, "America/New_York"}},
      {{{"dateTime", "2024-03-10t14:00:00.123456Z"}}, {true, 1710079200, false, std::nullopt}},
      {{{"dateTime", "2024-03-10 14:00:00+00:00"}}, {true, 1710079200, false, std::nullopt}},
      {{{"dateTime", "2016-12-31T23:59:60Z"}}, {true, 1483228799, false, std::nullopt}},
      {{{"dateTime", "2024-03-10T09:00:00"}, {"timeZone", "Europe/Paris"}}, {false, 0, false, "Europe/Paris"}},
      {{{"dateTime", "2024-02-30T09:00:00Z"}}, {false, 0, false, std::nullopt}},
      {{{"date", "2024-03-10"}, {"timeZone", "Europe/Paris"}}, {true, 1710054000, true, std::nullopt}},
      {{{"date", "2024-03-10x"}}, {false, 0, true, std::nullopt}},
      {{{"dateTime", 5}, {"date", "2024-03-10"}}, {true, 1710054000, true, std::nullopt}},
      {{{"dateTime", 5}}, {false, 0, false, std::nullopt}},
      {Json::array(), {false, 0, false, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(provider_event_time(&c.time), c.want) << c.time.dump();
  // An absent member gives the default value, the same as an empty object would.
  EXPECT_EQ(provider_event_time(nullptr), EventTime{});
}

TEST(ProviderEventFields, BusyFreeAndAway) {
  EXPECT_FALSE(google_event_blocks_time({{"transparency", "transparent"}}));
  // The comparison is case-sensitive, so an unknown spelling leaves the event blocking.
  EXPECT_TRUE(google_event_blocks_time({{"transparency", "Transparent"}}));
  // The user is second in the list, so the loop has to pass the first guest to find the answer.
  EXPECT_FALSE(google_event_blocks_time(
      {{"attendees", Json::array({{{"email", "a@x"}}, {{"self", true}, {"responseStatus", "declined"}}})}}));
  // Another guest's refusal does not free the user's time.
  EXPECT_TRUE(google_event_blocks_time({{"attendees", Json::array({{{"email", "a@x"}, {"responseStatus", "declined"}}})}}));
  EXPECT_TRUE(google_event_blocks_time(Json::object()));

  // "free" settles the result before the response is looked at.
  EXPECT_EQ(graph_event_blocks_time({{"showAs", "free"}, {"responseStatus", {{"response", "declined"}}}}),
            (GraphBlocks{false, false}));
  EXPECT_EQ(graph_event_blocks_time({{"showAs", "oof"}, {"responseStatus", {{"response", "accepted"}}}}),
            (GraphBlocks{true, true}));
  // The two flags are independent: declining frees the time, yet away stays set.
  EXPECT_EQ(graph_event_blocks_time({{"showAs", "oof"}, {"responseStatus", {{"response", "declined"}}}}),
            (GraphBlocks{false, true}));
  // Without a responseStatus the default holds and the event blocks.
  EXPECT_EQ(graph_event_blocks_time({{"showAs", "busy"}}), (GraphBlocks{true, false}));
}

TEST(ProviderEventFields, OnlyARuleTheCalendarStepsIsTaken) {
  auto rule = [](const Json& r) { return google_recurrence_rule(&r); };
  EXPECT_EQ(rule(Json::array({"RRULE:FREQ=WEEKLY;BYDAY=MO"})), "FREQ=WEEKLY;BYDAY=MO");
  // The rule alone would be accepted; the second line is what makes the whole recurrence unusable
  // as a series.
  EXPECT_EQ(rule(Json::array({"RRULE:FREQ=WEEKLY;BYDAY=MO", "EXDATE:20240101T000000Z"})), std::nullopt);
  EXPECT_EQ(rule(Json::array({"RRULE:FREQ=SOMETIMES"})), std::nullopt);
  EXPECT_EQ(rule(Json::array({"EXDATE:20240101T000000Z"})), std::nullopt);
  // The prefix is there but nothing follows it.
  EXPECT_EQ(rule(Json::array({"RRULE:"})), std::nullopt);
  // A bare string is refused even though its text is a good rule line, since an array is expected.
  EXPECT_EQ(rule(Json("RRULE:FREQ=DAILY")), std::nullopt);
  EXPECT_EQ(google_recurrence_rule(nullptr), std::nullopt);
}

TEST(ProviderEventFields, GuestListsDropTheUserAndKeepOrder) {
  // The organizer is the user, so the third guest is dropped by address, despite the different
  // case and no "self" flag. The numeric address is skipped. Bob's no-break space is trimmed as
  // Unicode white space, and the accented capital shows that lower-casing goes beyond ASCII.
  const Json google = {{"organizer", {{"self", true}, {"email", "Ann@Example.com"}}},
                       {"attendees", Json::array({{{"email", "me@x"}, {"self", true}},
                                                  {{"email", "  Bob@Example.COM \u00a0"}},
                                                  {{"email", "ann@example.com"}},
                                                  {{"email", 7}},
                                                  {{"email", "\u00c9va@x"}},
                                                  {{"email", "bob@example.com"}}})}};
  // Bob stays twice, since duplicates are not merged. The expected text is parsed and dumped so
  // that its escape becomes the same UTF-8 bytes as the result.
  EXPECT_EQ(attendee_emails_json(google, ProviderKind::google), R"(["bob@example.com","\u00e9va@x","bob@example.com"])"_json.dump());
  // The only guest is the user, and an empty list is reported as none, not as "[]".
  EXPECT_EQ(attendee_emails_json({{"attendees", Json::array({{{"email", "me@x"}, {"self", true}}})}}, ProviderKind::google),
            std::nullopt);
  EXPECT_EQ(attendee_emails_json({{"attendees", "x"}}, ProviderKind::google), std::nullopt);

  // Ann is the organizer and is dropped by address. Carl stays, because "self" has no meaning in a
  // Microsoft event here.
  const Json ms = {{"isOrganizer", true},
                   {"organizer", {{"emailAddress", {{"address", "ann@contoso.example"}}}}},
                   {"attendees", Json::array({{{"emailAddress", {{"address", "ANN@contoso.example"}}}},
                                              {{"self", true}, {"emailAddress", {{"address", "carl@x"}}}}})}};
  EXPECT_EQ(attendee_emails_json(ms, ProviderKind::microsoft), R"(["carl@x"])");
  Json not_mine = ms;
  // The organizer's address is now somebody else's, so nothing marks Ann as the user and both
  // guests are kept.
  not_mine["isOrganizer"] = false;
  EXPECT_EQ(attendee_emails_json(not_mine, ProviderKind::microsoft), R"(["ann@contoso.example","carl@x"])");
}

TEST(ProviderEventFields, DeltaItemKinds) {
  using K = DeltaItemKind;
  EXPECT_EQ(graph_delta_item_kind({{"id", "a"}, {"@removed", {{"reason", "deleted"}}}}), (K{K::Removed, "a", {}}));
  EXPECT_EQ(graph_delta_item_kind({{"id", "a"}, {"type", "occurrence"}, {"seriesMasterId", "m"}}), (K{K::Event, "a", "m"}));
  // With no "type" to go by, the recurrence object makes it a master.
  EXPECT_EQ(graph_delta_item_kind({{"id", "a"}, {"recurrence", Json::object()}}), (K{K::SeriesMaster, "a", {}}));
  // A given type outranks the recurrence object, so the same item is now a plain event.
  EXPECT_EQ(graph_delta_item_kind({{"id", "a"}, {"type", "singleInstance"}, {"recurrence", Json::object()}}),
            (K{K::Event, "a", {}}));
  EXPECT_EQ(graph_delta_item_kind({{"id", "a"}, {"type", "seriesMaster"}}), (K{K::SeriesMaster, "a", {}}));
  // An empty id and one of the wrong type both give NoId, with no id text kept.
  EXPECT_EQ(graph_delta_item_kind({{"id", ""}}), K{});
  EXPECT_EQ(graph_delta_item_kind({{"id", 3}}), K{});
  // An empty master id reads as no master rather than as a link to "".
  EXPECT_EQ(graph_delta_item_kind({{"id", "a"}, {"seriesMasterId", ""}}), (K{K::Event, "a", {}}));
}

TEST(ProviderEventDates, StoredAllDayDatesKeepTheirDateAndInstantsTakeTheLocalOne) {
  // 1710028800 is 00:00 UTC on 10 March, still the evening of the 9th in New York. Read as an
  // all-day time it must name the 10th in all three zones.
  for (const char* zone : {"UTC", "Australia/Sydney", "America/New_York"}) {
    calendar::testing::ZoneScope z(zone);
    EXPECT_EQ(entry_date_text(1710028800), "2024-03-10") << zone;
  }
  {
    calendar::testing::ZoneScope z("Australia/Sydney");
    // 14:00 UTC is 01:00 on the 11th in Sydney, so an instant that is no UTC midnight takes its
    // local date.
    EXPECT_EQ(entry_date_text(1710079200), "2024-03-11");
    // 22:00 UTC on the 9th is 09:00 on the 10th in Sydney.
    EXPECT_EQ(occurrence_date_text(1710028800 - 3600 * 2, false), "2024-03-10");
  }
  {
    // A timed instant on a UTC midnight still falls on its local date.
    calendar::testing::ZoneScope z("America/New_York");
    EXPECT_EQ(occurrence_date_text(1710028800, false), "2024-03-09");
    EXPECT_EQ(occurrence_date_text(1710028800, true), "2024-03-10");
  }
  EXPECT_EQ(entry_date_text(INT64_MAX), "");
  // Out of range, the all-day form gives an empty text, while the timed form below gives none.
  EXPECT_EQ(occurrence_date_text(INT64_MAX, true), "");
  EXPECT_EQ(occurrence_date_text(INT64_MAX, false), std::nullopt);
  EXPECT_EQ(occurrence_date_text(std::nullopt, true), std::nullopt);
  {
    calendar::testing::ZoneScope z("UTC");
    // An hour apart but on the same day: equal as all-day times, different as timed ones.
    EXPECT_TRUE(same_moment(1710028800, 1710032400, true));
    EXPECT_FALSE(same_moment(1710028800, 1710032400, false));
    // Two missing times do not count as the same moment.
    EXPECT_FALSE(same_moment(std::nullopt, std::nullopt, true));
  }
}

TEST(ProviderEventDates, DateOnlyValuesAreLocalDaysOfTheirOwnLength) {
  calendar::testing::ZoneScope z("America/Denver");
  // 10 March 2024 begins at 07:00 UTC and lasts 23 hours there (the clocks go forward).
  EXPECT_EQ(parse_date_only("2024-03-10"), 1710054000);
  EXPECT_EQ(next_day_start(1710054000), 1710054000 + 23 * 3600);
  // Outlook's all-day times are midnights of their date, whatever zone the reply is in.
  EXPECT_EQ(parse_graph_date_only("2024-03-10T00:00:00.0000000"), 1710054000);
  EXPECT_EQ(parse_graph_date_only("2024-03-10"), 1710054000);
  // The second text has its "T" one place early, so a digit stands where the separator should be.
  // The last one passes the separator check and fails because the day does not exist.
  for (const char* bad : {"2024-03-10x", "2024-3-10T00:00:00", "", "2024-02-30T00:00:00"}) {
    EXPECT_EQ(parse_graph_date_only(bad), std::nullopt) << bad;
  }
  // A day stored by an earlier version (00:00 UTC) is followed by the local start of the next.
  EXPECT_EQ(next_day_start(1710028800), 1710054000 + 23 * 3600);
  calendar::testing::ZoneScope london("Europe/London");
  // The clocks go back on this day in London, so the next day starts 25 hours later.
  EXPECT_EQ(next_day_start(*parse_date_only("2024-10-27")), *parse_date_only("2024-10-27") + 25 * 3600);
}

TEST(WritebackBase, ComparesOnlyTheWaitingFields) {
  const WritebackBase base{"Standup", 100, 200, false};
  struct Case {
    std::vector<std::string> fields;
    PulledFields pulled;
    bool want;
  };
  // With "title" alone waiting, the times 1 and 2 are ignored, as are the check mark and the
  // trailing space. With "start" alone waiting, the title "Other" is ignored. An end of 201
  // instead of 200 fails although "end" is not in the list, because the times are compared
  // together.
  const std::vector<Case> cases = {
      {{"title"}, {1, 2, "\u2713 Standup ", false}, true},
      {{"title"}, {1, 2, "Standup!", false}, false},
      {{"notes"}, {100, 200, "Standup", false}, false},
      {{}, {100, 200, "Standup", false}, false},
      {{"start"}, {100, 200, "Other", false}, true},
      {{"start", "title"}, {100, 201, "Standup", false}, false},
      {{"all_day"}, {100, 200, "Standup", true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeback_base_unchanged(c.fields, base, c.pulled), c.want) << c.pulled.title;
  }
  // A base that never recorded a title cannot vouch for it, so the result is false.
  EXPECT_FALSE(writeback_base_unchanged({"title"}, WritebackBase{}, {1, 2, "Standup", false}));
  // All the times agree, but without a recorded all_day flag they cannot be compared.
  EXPECT_FALSE(writeback_base_unchanged({"end"}, WritebackBase{"x", 100, 200, std::nullopt}, {100, 200, "x", false}));
}

TEST(RateLimits, TextsStrikesAndWaits) {
  // Matching ignores case and finds the words inside a longer one; the hyphen and underscore
  // spellings below do not match.
  for (const char* yes : {"RATE LIMIT", "Quota exceeded", "UsageLimits", "userRateLimitExceeded"}) {
    EXPECT_TRUE(is_rate_limit_error(yes)) << yes;
  }
  for (const char* no : {"rate-limit", "rate_limit", ""}) EXPECT_FALSE(is_rate_limit_error(no)) << no;

  ManualClock clock{1'710'000'000'000};
  // The clock is a local object, so it has to be taken out again with nullptr before the test
  // ends, or the calendar would be left with a dangling pointer.
  calendar::set_calendar_clock(&clock);
  auto& r = rate_limit_registry();
  const std::string ws = "ws-strikes";
  r.clear_rate_limit(ws);
  EXPECT_EQ(r.rate_limit_cooldown_left(ws), 0);
  // Time stands still here, so each value is the wait set by that strike: it doubles from 60
  // seconds, and the fifth, which would be 960, is held at 900.
  for (std::int64_t want : {60, 120, 240, 480, 900, 900}) {
    r.note_rate_limit(ws);
    EXPECT_EQ(r.rate_limit_cooldown_left(ws), want);
  }
  r.clear_rate_limit(ws);
  // A wait given by the caller is used as it is, even above the 900 seconds that limit the
  // doubling.
  r.note_rate_limit(ws, 3000);
  EXPECT_EQ(r.rate_limit_cooldown_left(ws), 3000);
  clock.advance_ms(2'999'999);
  // One millisecond is left, and it is rounded up to a whole second, so the wait does not read as
  // over too early.
  EXPECT_EQ(r.rate_limit_cooldown_left(ws), 1);
  clock.advance_ms(1);
  EXPECT_EQ(r.rate_limit_cooldown_left(ws), 0);
  // The strike outlasts its wait. The count is one because the clear above removed the earlier
  // six.
  EXPECT_EQ(r.strikes(ws), 1u);
  r.clear_rate_limit(ws);
  calendar::set_calendar_clock(nullptr);

  const std::int64_t now = 784111777000;  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(parse_retry_after("120", now), 120);
  // Long waits are cut to one hour.
  EXPECT_EQ(parse_retry_after("99999", now), 3600);
  EXPECT_EQ(parse_retry_after("Sun, 06 Nov 1994 08:51:37 GMT", now), 120);
  // A date already past means no wait, which is 0 and differs from the none given for unreadable
  // text.
  EXPECT_EQ(parse_retry_after("Sun, 06 Nov 1994 08:00:00 GMT", now), 0);
  EXPECT_EQ(parse_retry_after("soon", now), std::nullopt);
  EXPECT_EQ(parse_retry_after("", now), std::nullopt);
}

TEST(GoogleTimes, WrittenWithTheZeroOffset) {
  EXPECT_EQ(google_time_text(1710079200), "2024-03-10T14:00:00+00:00");
  EXPECT_EQ(google_time_text(0), "1970-01-01T00:00:00+00:00");
}

class GuestListStatement : public calendar::testing::CalendarDbTest {};

TEST_F(GuestListStatement, PlaceholderListsAndSyncedMarks) {
  // The row starts dirty and with no guest list, so the first call has both a value and a state to
  // change.
  sql("INSERT INTO calendar_entries (id, user_id, type, title, sync_state) VALUES ('e1', 'local', 'event', 't', 'dirty')");
  EXPECT_EQ(set_entry_attendees(db, "e1", std::string("[]")), 1);
  EXPECT_EQ(text("SELECT attendee_emails FROM calendar_entries"), R"x(["(series)"])x");
  EXPECT_EQ(text("SELECT sync_state FROM calendar_entries"), "synced");
  // The placeholder is in place and the row is synced, so the same call again matches no row.
  EXPECT_EQ(set_entry_attendees(db, "e1", std::string("[]")), 0);
  // A real list replaces the placeholder.
  EXPECT_EQ(set_entry_attendees(db, "e1", std::string(R"(["a@x"])")), 1);
  // No list given keeps the stored one, and with the state already synced nothing changes.
  EXPECT_EQ(set_entry_attendees(db, "e1", std::nullopt), 0);
  EXPECT_EQ(text("SELECT attendee_emails FROM calendar_entries"), R"(["a@x"])");
  EXPECT_EQ(set_entry_attendees(db, "missing", std::nullopt), 0);
}

}  // namespace
}  // namespace zv::extcal
