// The providers' fakes as the program's push writes to them, over loopback: Google's
// insert, patch and delete (If-Match, deleted events, partial reads, read-only calendars,
// guests and organisers set by control), and Graph's create, PATCH and DELETE of single
// events, of one date of a series and of a series master for all its dates.
#include <gtest/gtest.h>
#include <httplib.h>

#include "answer.h"
#include "core/test_support.h"
#include "events.h"
#include "host.h"

namespace zv::providers {
namespace {

using zv::testing::TempDir;

// Drives both fakes over HTTP and checks the status, body and etag of each kind of write. Every
// test starts its own ProviderFakes on a temporary directory, and SetUp gives it one account and
// one bearer token for each provider. The tests write through google() and graph(), which add the
// path prefix and token and pass on to call(), while control() reaches the states that a test sets
// from outside the provider's API. Steps within a test build on each other: ids and etags taken
// early are used again after later writes, so their order matters.
class EventWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = ProviderFakes::start({.data_dir = dir.path, .keep_alive_seconds = 1});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with fakes
    // still null.
    ASSERT_TRUE(s) << s.error().message;
    fakes = std::move(*s);
    // The primary Google calendar has the account's address as its id, so that address serves as
    // the calendar in the paths below. Team leaves out "primary" and counts as not primary.
    ASSERT_EQ(control("POST", "/control/google/account",
                      {{"email", "ann@gmail.test"},
                       {"calendars", {{{"id", "ann@gmail.test"}, {"name", "Ann"}, {"primary", true}},
                                      {{"id", "team@group.test"}, {"name", "Team"}}}}})
                  .status,
              200);
    ASSERT_EQ(control("POST", "/control/microsoft/account",
                      {{"email", "ann@example.com"},
                       {"calendars", {{{"id", "AAMk-work"}, {"name", "Work"}, {"primary", true}},
                                      {{"id", "AAMk-other"}, {"name", "Other"}}}}})
                  .status,
              200);
    // The server is already answering requests and open_grant is called on the store directly, not
    // over HTTP, so it runs under the context's mutex. The lock is held to the end of SetUp.
    std::lock_guard lock(fakes->context().mutex());
    auto& store = fakes->store();
    // Opens a grant without going through a sign-in and keeps only its access token, which call()
    // sends as the bearer.
    google_token = store.open_grant("google", CodeGrant{"ann@gmail.test", store.clients().google_id, "", "",
                                                        "https://www.googleapis.com/auth/calendar", false})
                       .access;
    graph_token = store.open_grant("microsoft", CodeGrant{"ann@example.com", store.clients().microsoft_id, "", "",
                                                          "Calendars.ReadWrite", false})
                      .access;
  }

  std::unique_ptr<httplib::Client> client(int port) { return fakes_client(port); }
  Answer control(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return control_request(*fakes, method, path, body);
  }

  Answer call(int port, const std::string& token, const std::string& method, const std::string& path,
              const Json& body = nullptr, const std::string& if_match = "") {
    auto c = client(port);
    httplib::Headers h = {{"Authorization", "Bearer " + token}};
    // An empty if_match means no header at all, which makes the write unconditional.
    if (!if_match.empty()) h.emplace("If-Match", if_match);
    // Only a null body becomes empty text. An empty array is not null and is sent as "[]", which
    // the "not an object" case below depends on.
    const std::string text = body.is_null() ? "" : body.dump();
    if (method == "GET") return answer(c->Get(path, h));
    if (method == "DELETE") return answer(c->Delete(path, h));
    if (method == "PATCH") return answer(c->Patch(path, h, text, "application/json"));
    // Any method not named above is sent as a POST. GET and DELETE drop the body they are given.
    return answer(c->Post(path, h, text, "application/json"));
  }
  Answer google(const std::string& method, const std::string& path, const Json& body = nullptr,
                const std::string& if_match = "") {
    return call(fakes->google_port(), google_token, method, "/calendar/v3/calendars/" + path, body, if_match);
  }
  Answer graph(const std::string& method, const std::string& path, const Json& body = nullptr,
               const std::string& if_match = "") {
    return call(fakes->microsoft_port(), graph_token, method, "/v1.0/me/" + path, body, if_match);
  }

  // Declared before fakes because members are destroyed in reverse order: the fakes go first,
  // while their data directory still exists.
  TempDir dir;
  std::unique_ptr<ProviderFakes> fakes;
  std::string google_token, graph_token;
};

// 4 March is before summer time, so +00:00 is London's own offset on that date.
const Json kGoogleEvent = {{"summary", "Planning"},
                           {"start", {{"dateTime", "2024-03-04T09:00:00+00:00"}, {"timeZone", "Europe/London"}}},
                           {"end", {{"dateTime", "2024-03-04T10:00:00+00:00"}, {"timeZone", "Europe/London"}}}};

TEST_F(EventWritesTest, GoogleInsertPatchAndDeleteAnswerAsGoogleDoes) {
  auto made = google("POST", "ann@gmail.test/events", kGoogleEvent);
  ASSERT_EQ(made.status, 200) << made.raw;
  const std::string id = made.body["id"], etag = made.body["etag"];
  EXPECT_FALSE(id.empty());
  EXPECT_FALSE(etag.empty());
  EXPECT_EQ(made.body["organizer"]["self"], true);
  EXPECT_EQ(made.body["status"], "confirmed");

  // A patch changes only the fields given; an old etag is refused and changes nothing.
  auto patched = google("PATCH", "ann@gmail.test/events/" + id + "?sendUpdates=all", {{"summary", "Planning 2"}}, etag);
  ASSERT_EQ(patched.status, 200) << patched.raw;
  EXPECT_EQ(patched.body["summary"], "Planning 2");
  // Compares the whole object, so the fake has to give the start back in the form it was sent,
  // offset and zone included.
  EXPECT_EQ(patched.body["start"], kGoogleEvent["start"]);
  // The etag must move with each change, or the next request, which sends the old one again, would
  // not be refused.
  EXPECT_NE(patched.body["etag"], etag);
  auto stale = google("PATCH", "ann@gmail.test/events/" + id, {{"summary", "lost"}}, etag);
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(stale.body["error"]["errors"][0]["reason"], "conditionNotMet");
  // Reads the event again, since the 412 alone does not show that "lost" was kept out of the
  // store.
  EXPECT_EQ(google("GET", "ann@gmail.test/events/" + id).body["summary"], "Planning 2");
  // The query the client sent is in the request log.
  auto log = control("GET", "/control/requests");
  EXPECT_NE(log.raw.find("sendUpdates=all"), std::string::npos);

  // A partial read keeps the fields named, nested selections whole.
  auto part = google("GET", "ann@gmail.test/events/" + id + "?fields=status,organizer(self),attendees");
  // The whole body is compared, so one extra field fails. The event has no attendees, so that name
  // adds nothing, and organizer comes back whole although only self was asked for.
  EXPECT_EQ(part.body, (Json{{"status", "confirmed"}, {"organizer", made.body["organizer"]}}));

  EXPECT_EQ(google("DELETE", "ann@gmail.test/events/" + id + "?sendUpdates=all").status, 204);
  // A deleted event is remembered: a second delete or a patch answers 410, and a read still finds
  // it as cancelled. An id that never existed answers 404.
  EXPECT_EQ(google("DELETE", "ann@gmail.test/events/" + id).status, 410);
  EXPECT_EQ(google("PATCH", "ann@gmail.test/events/" + id, {{"summary", "x"}}).status, 410);
  EXPECT_EQ(google("GET", "ann@gmail.test/events/" + id).body["status"], "cancelled");
  EXPECT_EQ(google("DELETE", "ann@gmail.test/events/nothere").status, 404);
}

TEST_F(EventWritesTest, GoogleRefusesWhatItCannotStore) {
  struct Case {
    const char* name;
    Json event;
    int status;
  };
  // The end date of an all-day event is exclusive, so the same date at both ends covers no day.
  Json empty_range = kGoogleEvent;
  empty_range["end"] = {{"date", "2024-03-04"}};
  empty_range["start"] = {{"date", "2024-03-04"}};
  Json bad_rule = kGoogleEvent;
  bad_rule["recurrence"] = {"RRULE:FREQ=SECONDLY"};
  Json no_end = kGoogleEvent;
  no_end.erase("end");
  for (const auto& c : std::vector<Case>{{"an empty all-day range", empty_range, 400},
                                         {"a rule it cannot read", bad_rule, 400},
                                         {"no end", no_end, 400},
                                         {"not an object", Json::array(), 400}}) {
    // EXPECT and not ASSERT, so one failing case does not hide the rest; the name tells which one
    // it was.
    EXPECT_EQ(google("POST", "ann@gmail.test/events", c.event).status, c.status) << c.name;
  }
  // The event itself is valid here and in the next request, so the refusals can only come from the
  // unknown calendar and the wrong token. The second uses call() because google() would send the
  // right token.
  EXPECT_EQ(google("POST", "nobody@gmail.test/events", kGoogleEvent).status, 404);
  EXPECT_EQ(call(fakes->google_port(), "wrong", "POST", "/calendar/v3/calendars/ann@gmail.test/events", kGoogleEvent)
                .status,
            401);
  // Shows that none of the refused inserts left an event behind.
  EXPECT_EQ(control("GET", "/control/google/events").body["events"].size(), 0u);
}

TEST_F(EventWritesTest, GoogleReadOnlyGuestsAndOrganiserByControl) {
  // Inserted while the calendar is still writable, so that the PATCH and DELETE below aim at an
  // event that exists.
  auto made = google("POST", "team@group.test/events", kGoogleEvent);
  ASSERT_EQ(made.status, 200);
  const std::string id = made.body["id"];
  // An empty object turns read-only on; turning it off again takes an explicit "readOnly": false.
  ASSERT_EQ(control("POST", "/control/google/calendars/team@group.test/read-only", Json::object()).status, 200);
  // All three requests are sent, in this order, before the first answer is checked.
  for (const auto& r : {google("POST", "team@group.test/events", kGoogleEvent),
                        google("PATCH", "team@group.test/events/" + id, {{"summary", "x"}}),
                        google("DELETE", "team@group.test/events/" + id)}) {
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.raw.find("writer access"), std::string::npos);
    EXPECT_NE(r.raw.find("requiredAccessLevel"), std::string::npos);
  }
  EXPECT_EQ(google("POST", "ann@gmail.test/events", kGoogleEvent).status, 200) << "other calendars stay writable";
  ASSERT_EQ(control("POST", "/control/google/calendars/team@group.test/read-only", {{"readOnly", false}}).status, 200);

  const Json guests = Json::array({{{"email", "bo@example.com"}, {"responseStatus", "accepted"}}});
  auto g = control("POST", "/control/google/events/team@group.test/" + id + "/guests", {{"attendees", guests}});
  ASSERT_EQ(g.status, 200) << g.raw;
  // A change made by control moves the etag too, so a client holding the old one can notice it.
  EXPECT_NE(g.body["etag"], made.body["etag"]);
  EXPECT_EQ(google("GET", "team@group.test/events/" + id + "?fields=attendees").body["attendees"], guests);
  ASSERT_EQ(control("POST", "/control/google/events/team@group.test/" + id + "/organizer", {{"self", false}}).status, 200);
  // value() falls back to false, so the check passes whether self is sent as false or left out.
  EXPECT_EQ(google("GET", "team@group.test/events/" + id).body["organizer"].value("self", false), false);
  EXPECT_EQ(control("POST", "/control/google/events/team@group.test/nope/guests", {{"attendees", guests}}).status, 404);
  EXPECT_EQ(control("POST", "/control/google/events/team@group.test/" + id + "/guests", {{"attendees", 1}}).status, 400);
}

// The times carry no offset, unlike kGoogleEvent; timeZone alone places them.
const Json kGraphEvent = {{"subject", "Review"},
                          {"start", {{"dateTime", "2024-03-04T09:00:00"}, {"timeZone", "Europe/London"}}},
                          {"end", {{"dateTime", "2024-03-04T10:00:00"}, {"timeZone", "Europe/London"}}},
                          {"showAs", "oof"},
                          {"body", {{"contentType", "text"}, {"content", "Agenda"}}}};

TEST_F(EventWritesTest, GraphCreatePatchAndDeleteOfASingleEvent) {
  auto made = graph("POST", "calendars/AAMk-work/events", kGraphEvent);
  ASSERT_EQ(made.status, 201) << made.raw;
  const std::string id = made.body["id"], etag = made.body["@odata.etag"];
  EXPECT_EQ(made.body["type"], "singleInstance");
  EXPECT_EQ(made.body["showAs"], "oof");
  EXPECT_EQ(made.body["isOrganizer"], true);

  // Sent before the good PATCH: that one then succeeds with the first etag, which shows that the
  // refused write did not move it.
  auto stale = graph("PATCH", "events/" + id, {{"subject", "lost"}}, "W/\"other\"");
  EXPECT_EQ(stale.status, 412);
  auto patched = graph("PATCH", "events/" + id, {{"subject", "Review 2"}}, etag);
  ASSERT_EQ(patched.status, 200) << patched.raw;
  EXPECT_EQ(patched.body["subject"], "Review 2");
  EXPECT_NE(patched.body["@odata.etag"], etag);
  EXPECT_EQ(graph("GET", "events/" + id).body["subject"], "Review 2");
  // In March 09:00 London is 09:00 UTC, so an end of 08:00 UTC would fall an hour before the
  // start.
  EXPECT_EQ(graph("PATCH", "events/" + id, {{"end", {{"dateTime", "2024-03-04T08:00:00"}, {"timeZone", "UTC"}}}}).status,
            400);

  EXPECT_EQ(graph("DELETE", "events/" + id).status, 204);
  // A deleted event is simply gone here: the second DELETE and the read both answer 404, where
  // Google's fake answers 410 and "cancelled".
  EXPECT_EQ(graph("DELETE", "events/" + id).status, 404);
  EXPECT_EQ(graph("GET", "events/" + id).status, 404);
  // Made without naming a calendar: the primary one.
  auto primary = graph("POST", "events", kGraphEvent);
  ASSERT_EQ(primary.status, 201);
  // Reading it through AAMk-work proves where it went, as SetUp marked that calendar primary.
  EXPECT_EQ(graph("GET", "calendars/AAMk-work/events/" + primary.body["id"].get<std::string>()).status, 200);
  EXPECT_EQ(graph("POST", "calendars/AAMk-none/events", kGraphEvent).status, 404);
}

TEST_F(EventWritesTest, GraphSeriesWritesApplyToTheDateOrToAllDates) {
  Json series = kGraphEvent;
  series["recurrence"] = {{"pattern", {{"type", "weekly"}, {"interval", 1}, {"daysOfWeek", {"monday"}}}},
                          {"range", {{"type", "numbered"}, {"startDate", "2024-03-04"}, {"numberOfOccurrences", 6}}}};
  auto made = graph("POST", "calendars/AAMk-work/events", series);
  ASSERT_EQ(made.status, 201) << made.raw;
  EXPECT_EQ(made.body["type"], "seriesMaster");
  const std::string id = made.body["id"];
  // Fetches the dates anew on each call, so every use below sees the writes made before it.
  auto dates = [&] {
    return graph("GET", "events/" + id + "/instances?startDateTime=2024-03-01T00:00:00Z&endDateTime=2024-05-01T00:00:00Z")
        .body["value"];
  };
  // 09:00 London each Monday: 09:00Z in March, 08:00Z from 1 April.
  auto all = dates();
  // Six weekly dates from 4 March are 4, 11, 18 and 25 March, then 1 and 8 April, all inside the
  // window asked for.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[4]["start"]["dateTime"], "2024-04-01T09:00:00.0000000");
  // Indexes 1 and 2 are 11 and 18 March; each date has an id of its own that can be written to.
  const std::string second = all[1]["id"], third = all[2]["id"];

  // One date changed, another cancelled.
  ASSERT_EQ(graph("PATCH", "events/" + second, {{"subject", "Moved review"}}).status, 200);
  ASSERT_EQ(graph("DELETE", "events/" + third).status, 204);
  all = dates();
  // 18 March is gone and not listed as cancelled. It came after the changed date, so 11 March is
  // still at index 1.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[1]["subject"], "Moved review");
  EXPECT_EQ(all[1]["type"], "exception");

  // The master's PATCH reaches every date, the changed one's other fields included.
  ASSERT_EQ(graph("PATCH", "events/" + id, {{"showAs", "busy"}}).status, 200);
  for (const auto& d : dates()) EXPECT_EQ(d["showAs"], "busy") << d.dump();
  // The changed date takes showAs from the master but keeps the subject it was given itself.
  EXPECT_EQ(dates()[1]["subject"], "Moved review");

  ASSERT_EQ(control("POST", "/control/microsoft/calendars/AAMk-work/read-only", Json::object()).status, 200);
  auto refused = graph("PATCH", "events/" + id, {{"subject", "x"}});
  // Graph's fake refuses a read-only calendar with 400, where Google's uses 403, so the text of
  // the reply is checked as well.
  EXPECT_EQ(refused.status, 400);
  EXPECT_NE(refused.raw.find("read-only calendar"), std::string::npos);
  EXPECT_EQ(graph("POST", "calendars/AAMk-work/events", kGraphEvent).status, 400);
  EXPECT_EQ(graph("POST", "calendars/AAMk-other/events", kGraphEvent).status, 201);
  // Needed before the DELETE below, which writes to this same calendar.
  ASSERT_EQ(control("POST", "/control/microsoft/calendars/AAMk-work/read-only", {{"readOnly", false}}).status, 200);

  // Deleting the master takes every date.
  ASSERT_EQ(graph("DELETE", "events/" + id).status, 204);
  EXPECT_EQ(graph("GET", "events/" + id).status, 404);
  // The date with its own subject goes with the series and does not survive as a single event.
  EXPECT_EQ(graph("GET", "events/" + second).status, 404);
}

TEST_F(EventWritesTest, GraphGuestsAndOrganiserByControl) {
  auto made = graph("POST", "calendars/AAMk-work/events", kGraphEvent);
  ASSERT_EQ(made.status, 201);
  const std::string id = made.body["id"];
  // Graph nests the address under emailAddress, where Google's guests carry a plain email.
  const Json guests = Json::array({{{"emailAddress", {{"address", "bo@example.com"}}}, {"type", "required"}}});
  ASSERT_EQ(control("POST", "/control/microsoft/events/AAMk-work/" + id + "/guests", {{"attendees", guests}}).status, 200);
  ASSERT_EQ(control("POST", "/control/microsoft/events/AAMk-work/" + id + "/organizer", {{"self", false}}).status, 200);
  auto now = graph("GET", "events/" + id + "?$select=type,attendees,isOrganizer,organizer");
  EXPECT_EQ(now.body["attendees"], guests);
  EXPECT_EQ(now.body["isOrganizer"], false);
  // $select does not name the etag, yet the reply has to carry it for this comparison to mean
  // anything.
  EXPECT_NE(now.body["@odata.etag"], made.body["@odata.etag"]);
  // Only control has written since the event was made, so this 412 shows that such changes count
  // against If-Match.
  EXPECT_EQ(graph("PATCH", "events/" + id, {{"subject", "x"}}, made.body["@odata.etag"]).status, 412);
  EXPECT_EQ(control("POST", "/control/microsoft/events/AAMk-work/nope/organizer", {{"self", true}}).status, 404);
}

}  // namespace
}  // namespace zv::providers
