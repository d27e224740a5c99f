// The pull tests' world: a Google (or Outlook) link connected through the real sign-in and
// bound to the account's primary calendar, the fakes' events changed as another client
// would change them, and the pull run as the round runs it.
#pragma once
#include <future>

#include "extcal/pull.h"
#include "extcal/test_support.h"

namespace zv::extcal::testing {

// Both the calendar link_google selects and the default of gput and gdelete, so an event put
// without naming a calendar lands in the linked one.
inline constexpr const char* kGoogleCal = "ann@example.com";
inline constexpr const char* kOutlookCal = "ann@contoso.example";

// Links and pulls go through the app's own calls, while events are changed over HTTP on the fakes'
// control port, with the control token in a header, so the app's code has no part in those
// changes.
class PullWorld : public ExtcalWorld {
 protected:
  // Cooldowns are process-wide and outlive a test; one left over would make the next test's pull
  // return 0 without sending anything.
  void SetUp() override {
    ExtcalWorld::SetUp();
    rate_limit_registry().clear_rate_limit(kWs);
    rate_limit_registry().clear_rate_limit(kWs2);
  }
  void link_google(const std::string& ws = kWs) {
    connect(ws, "google");
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(call("extcal_select_calendar", {{"workspaceId", ws}, {"calendarId", kGoogleCal}, {"calendarName", "Ann"}}));
    ASSERT_EQ(setting(ws, "status"), "connected");
  }
  void link_ms(const std::string& ws = kWs) {
    connect(ws, "ms");
    ASSERT_TRUE(call("extcal_select_calendar", {{"workspaceId", ws}, {"calendarId", kOutlookCal}, {"calendarName", "Work"}}));
    ASSERT_EQ(setting(ws, "status"), "connected");
  }
  // An Outlook event put as another client would; the stored event.
  Json mput(const Json& event, const std::string& cal = kOutlookCal) {
    httplib::Client c("127.0.0.1", fakes->control_port());
    httplib::Headers h{{"X-Control-Token", fakes->token()}};
    auto r = c.Post("/control/microsoft/events", h, Json{{"calendarId", cal}, {"event", event}}.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no reply");
    return r && r->status == 200 ? Json::parse(r->body)["event"] : Json();
  }
  // Returns the whole reply, where mput returns only its "event" member.
  Json gput(const Json& event, const std::string& cal = kGoogleCal) {
    httplib::Client c("127.0.0.1", fakes->control_port());
    httplib::Headers h{{"X-Control-Token", fakes->token()}};
    auto r = c.Post("/control/google/events", h, Json{{"calendarId", cal}, {"event", event}}.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no reply");
    return r ? Json::parse(r->body) : Json();
  }
  // Expects nothing itself: the test gets the status to check, or 0 when no reply came.
  int gdelete(const std::string& id, const std::string& cal = kGoogleCal) {
    httplib::Client c("127.0.0.1", fakes->control_port());
    httplib::Headers h{{"X-Control-Token", fakes->token()}};
    auto r = c.Delete("/control/google/events/" + cal + "/" + id, h);
    return r ? r->status : 0;
  }
  // Any status but 200 gives a null Json, the same as no reply.
  Json control_get(const std::string& path) {
    httplib::Client c("127.0.0.1", fakes->control_port());
    httplib::Headers h{{"X-Control-Token", fakes->token()}};
    auto r = c.Get(path, h);
    return r && r->status == 200 ? Json::parse(r->body) : Json();
  }
  Result<std::uint64_t> pull(const std::string& ws = kWs) { return extcal_pull(*app, ws); }
  // A skipped pull also succeeds with 0, so 0 alone doesn't show that the provider was asked.
  std::uint64_t pulled(const std::string& ws = kWs) {
    auto r = pull(ws);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : 0;
  }
  std::string text(std::string_view q) {
    auto l = state->lock("test");
    // "<null>" keeps a missing value apart from an empty string.
    return (*l)->query_value<std::string>(q).value().value_or("<null>");
  }
  // Waits until the fake logged `n` requests of the route.
  void wait_requests(const std::string& route, std::size_t n) {
    // After 30 s it returns without failing the test, so a test that depends on the count has to
    // check it afterwards.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (requests(route)["count"].get<std::size_t>() < n && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

// A Google timed event.
inline Json gtimed(const std::string& id, const std::string& summary, const std::string& start, const std::string& end,
                   const std::string& zone = "UTC") {
  // One zone serves both ends; an event whose ends lie in different zones has to be written out by
  // hand.
  return {{"id", id},
          {"summary", summary},
          {"start", {{"dateTime", start}, {"timeZone", zone}}},
          {"end", {{"dateTime", end}, {"timeZone", zone}}}};
}

}  // namespace zv::extcal::testing
