// Graph's calendar reads of the providers' fakes over real loopback sockets, as the
// program's pull uses them: calendar view delta pages and links, changes and removals,
// zones and all-day events, series with changed and cancelled dates, instances, single
// reads, $batch, throttling by scripted faults, and the Microsoft control routes; then the
// fakes' own recurrence expander by a table.
#include <gtest/gtest.h>
#include <httplib.h>

#include "answer.h"
#include "core/test_support.h"
#include "events.h"
#include "host.h"

namespace zv::providers {
namespace {

using zv::testing::TempDir;

// The slash, plus and equals sign are there on purpose: the id only survives in a path when it
// goes through `url_encode`, so a route that splits or decodes wrongly fails these tests.
constexpr const char* kCal = "AAMk-work/1+x=";
// The quotes are part of the header value; the fakes repeat them in `Preference-Applied`.
constexpr const char* kUtc = "outlook.timezone=\"UTC\"";

// Each test gets a host of its own over a fresh directory, set up through the control routes, and
// then reads it over HTTP as a client would. Events go in by `add`, listings come out by
// `all_pages`, and both use the calendars and the token made in `SetUp`.
class GraphEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = ProviderFakes::start({.data_dir = dir.path, .keep_alive_seconds = 1});
    ASSERT_TRUE(s) << s.error().message;
    fakes = std::move(*s);
    // Two calendars, so that tests can show that events, page tokens and single reads of one do
    // not leak into the other. Only `kCal` is primary.
    ASSERT_EQ(control("POST", "/control/microsoft/account",
                      {{"email", "ann@example.com"},
                       {"calendars", {{{"id", kCal}, {"name", "Work"}, {"primary", true}},
                                      {{"id", "AAMk-other"}, {"name", "Other"}}}}})
                  .status,
              200);
    // Taken after the control request, not before: the control routes run under this same lock on
    // the host's side, so holding it across the request would leave both waiting.
    std::lock_guard lock(fakes->context().mutex());
    // Opens the grant straight in the store, so no test here has to walk through sign-in and
    // consent to get a bearer token.
    token = fakes->store()
                .open_grant("microsoft", CodeGrant{"ann@example.com", fakes->store().clients().microsoft_id, "", "",
                                                   "Calendars.ReadWrite", false})
                .access;
  }


  std::unique_ptr<httplib::Client> client(int port) { return fakes_client(port); }
  Answer control(const std::string& method, const std::string& path, const Json& body = nullptr) {
    return control_request(*fakes, method, path, body);
  }

  // A Graph read; `target` is a path under the origin or a whole link the fakes wrote.
  Answer graph(const std::string& target, std::vector<std::string> prefer = {}, bool authorised = true) {
    // Next and delta links come back as whole URLs, while the client is already bound to the port
    // and wants a path. Cutting the origin off lets a link be followed exactly as the fakes wrote
    // it, query included.
    std::string path = target;
    const std::string origin = fakes->store().origin("microsoft");
    if (path.starts_with(origin)) path = path.substr(origin.size());
    httplib::Headers h;
    if (authorised) h.emplace("Authorization", "Bearer " + token);
    // The headers are a multimap, so each preference goes out as a `Prefer` line of its own; the
    // fakes have to gather them all.
    for (auto& p : prefer) h.emplace("Prefer", p);
    return answer(client(fakes->microsoft_port())->Get(path, h));
  }

  Answer batch(const Json& body) {
    httplib::Headers h = {{"Authorization", "Bearer " + token}};
    return answer(client(fakes->microsoft_port())->Post("/v1.0/$batch", h, body.dump(), "application/json"));
  }

  // Stores an event as another client would and returns the stored body, whose `id` the tests go
  // on with. An event that carries the `id` of a stored one replaces it, which is how tests make
  // changes. The check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  Json add(const Json& event, const std::string& cal = kCal, bool list_master = false) {
    Json body = {{"calendarId", cal}, {"event", event}};
    if (list_master) body["listMaster"] = true;
    auto r = control("POST", "/control/microsoft/events", body);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body["event"];
  }

  // The times carry no offset, so `zone` alone decides which instants they name: 09:00 with
  // "Europe/London" is 09:00Z in winter and 08:00Z in summer.
  static Json timed(const std::string& subject, const std::string& start, const std::string& end,
                    const std::string& zone = "UTC") {
    return {{"subject", subject},
            {"start", {{"dateTime", start}, {"timeZone", zone}}},
            {"end", {{"dateTime", end}, {"timeZone", zone}}}};
  }

  // The default window is March and April 2024; events meant to fall outside it are dated
  // February, May or June.
  static std::string delta_path(const std::string& from = "2024-03-01T00:00:00Z",
                                const std::string& to = "2024-05-01T00:00:00Z") {
    return "/v1.0/me/calendars/" + url_encode(kCal) + "/calendarView/delta?startDateTime=" + from +
           "&endDateTime=" + to;
  }

  // Every page from `first`: the items in order and the delta link at the end.
  struct Listing {
    std::vector<Json> items;
    // Stays empty when a page fails, when the 50 page bound is reached, or for a listing that ends
    // without a delta link, such as instances.
    std::string delta_link;
    int pages = 0;
  };
  // Sends the same `prefer` with every page, as the page size and zone are asked for by header.
  // Follows next links until a page has none; that last page is where the delta link is read. The
  // bound of 50 ends the loop should the links ever go round in a circle.
  Listing all_pages(const std::string& first, std::vector<std::string> prefer = {kUtc}) {
    Listing l;
    std::string next = first;
    while (!next.empty() && l.pages < 50) {
      auto r = graph(next, prefer);
      EXPECT_EQ(r.status, 200) << r.raw;
      if (r.status != 200) break;
      ++l.pages;
      for (auto& v : r.body["value"]) l.items.push_back(v);
      next = r.body.value("@odata.nextLink", "");
      if (next.empty()) l.delta_link = r.body.value("@odata.deltaLink", "");
    }
    return l;
  }

  // Puts the kind into the text, so that one comparison checks which items came, in what order,
  // and which of them were removals.
  static std::vector<std::string> ids(const std::vector<Json>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i["id"].get<std::string>() + (i.contains("@removed") ? " removed" : ""));
    return out;
  }

  // Gives a null value when the id is missing, so indexing the result directly yields null and the
  // comparison fails instead of the test run ending.
  static Json find(const std::vector<Json>& items, const std::string& id) {
    for (const auto& i : items) {
      if (i["id"] == id) return i;
    }
    return nullptr;
  }

  // Declared before `fakes`: members are destroyed in reverse order, so the host is gone before
  // its directory is deleted.
  TempDir dir;
  std::unique_ptr<ProviderFakes> fakes;
  std::string token;
};

// Walks one chain of delta links from the first listing to expiry. Each step starts from the link
// the step before it handed over, so the order of the blocks matters.
TEST_F(GraphEventsTest, DeltaPagesThenTheLinkHandsBackOnlyChanges) {
  std::vector<std::string> made;
  // The day is written as "0" plus one digit, so the loop can make at most nine events.
  for (int i = 0; i < 5; ++i) {
    made.push_back(add(timed(fmt::format("E{}", i), fmt::format("2024-03-0{}T10:00:00", i + 1),
                             fmt::format("2024-03-0{}T11:00:00", i + 1)))["id"]);
  }
  // This event and the next must stay out of every listing below, one because of its date, the
  // other because of its calendar.
  add(timed("before the window", "2024-02-01T10:00:00", "2024-02-01T11:00:00"));
  add(timed("another calendar", "2024-03-02T10:00:00", "2024-03-02T11:00:00"), "AAMk-other");

  // Two a page: the first page's next link, then a change made before page two is read.
  auto first = graph(delta_path(), {"odata.maxpagesize=2", kUtc});
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body["value"].size(), 2u);
  EXPECT_EQ(first.header("Preference-Applied"), "odata.maxpagesize=2, outlook.timezone=\"UTC\"");
  const std::string next = first.body["@odata.nextLink"];
  EXPECT_TRUE(next.starts_with(fakes->store().origin("microsoft") + "/v1.0/me/calendars/")) << next;
  // E4 sits alone on the third page, which has not been read yet. Had the fakes read the store
  // anew for each page, the new subject would show up there.
  Json moved = timed("E4 moved", "2024-03-20T10:00:00", "2024-03-20T11:00:00");
  moved["id"] = made[4];
  add(moved);
  auto rest = all_pages(next, {"odata.maxpagesize=2", kUtc});
  // Five items at two a page make pages of 2, 2 and 1; the first was read above, so two are left.
  EXPECT_EQ(rest.pages, 2);
  std::vector<Json> items = first.body["value"];
  items.insert(items.end(), rest.items.begin(), rest.items.end());
  EXPECT_EQ(ids(items), made);
  EXPECT_EQ(find(items, made[4])["subject"], "E4");  // the listing's snapshot
  // The time was sent without a fraction and comes back with seven digits, as Graph writes it.
  EXPECT_EQ(find(items, made[0])["start"],
            Json({{"dateTime", "2024-03-01T10:00:00.0000000"}, {"timeZone", "UTC"}}));
  EXPECT_EQ(find(items, made[0])["type"], "singleInstance");
  ASSERT_FALSE(rest.delta_link.empty());

  // The change made mid-listing comes with the delta link.
  auto second = all_pages(rest.delta_link);
  // The cursor stands where the listing began, not where its last page was read. Otherwise the
  // move of E4 would lie before the cursor and the client would miss it for good.
  ASSERT_EQ(ids(second.items), std::vector<std::string>{made[4]});
  EXPECT_EQ(second.items[0]["subject"], "E4 moved");
  EXPECT_NE(second.items[0]["@odata.etag"], find(items, made[4])["@odata.etag"]);

  // Nothing changed: an empty page and a new link; the old link still answers the same.
  auto quiet = all_pages(second.delta_link);
  EXPECT_TRUE(quiet.items.empty());
  // Following a link does not use it up: a client that lost the answer can ask again from the same
  // point.
  EXPECT_EQ(ids(all_pages(rest.delta_link).items), std::vector<std::string>{made[4]});

  // Added, moved out of the window, deleted.
  const std::string added = add(timed("new", "2024-04-01T09:00:00", "2024-04-01T09:30:00"))["id"];
  // The event still exists, but its new date lies outside the window the link was made for. The
  // client holds it from before, so it has to be told of a removal.
  Json away = timed("E1 away", "2024-06-01T10:00:00", "2024-06-01T11:00:00");
  away["id"] = made[1];
  add(away);
  // A generated id is made of URL-safe characters and can go into the path as it is, unlike the
  // calendar's id.
  ASSERT_EQ(control("DELETE", "/control/microsoft/events/" + url_encode(kCal) + "/" + made[2]).status, 200);
  auto changes = all_pages(quiet.delta_link);
  // The items come in the order the changes were made: the new event, the move, the deletion.
  EXPECT_EQ(ids(changes.items),
            (std::vector<std::string>{added, made[1] + " removed", made[2] + " removed"}));
  // A deleted event stays stored as a tombstone, yet a second deletion is answered as if it were
  // not there.
  EXPECT_EQ(control("DELETE", "/control/microsoft/events/" + url_encode(kCal) + "/" + made[2]).status, 404);

  // Expired: the delta link and a next link of a listing under way both answer 410.
  auto under_way = graph(delta_path(), {"odata.maxpagesize=1"});
  // Four events are left in the window, so the page of one taken above surely has a next link.
  // Expiring has to end both kinds of token: the cursor and the listing still held.
  ASSERT_EQ(control("POST", "/control/microsoft/sync/expire", {{"calendarId", kCal}}).status, 200);
  for (const std::string& link : {changes.delta_link, under_way.body["@odata.nextLink"].get<std::string>()}) {
    auto gone = graph(link, {kUtc});
    EXPECT_EQ(gone.status, 410) << link;
    EXPECT_EQ(gone.body["error"]["code"], "syncStateNotFound");
  }
  // A token the fakes never gave out gets the same 410 as an expired one, so a client has one way
  // back: a full listing.
  EXPECT_EQ(graph(delta_path().substr(0, delta_path().find('?')) + "?$deltatoken=made-up").status, 410);
  // A full listing starts over.
  EXPECT_EQ(all_pages(delta_path()).items.size(), 4u);
}

TEST_F(GraphEventsTest, RequestsTheDeltaRefuses) {
  EXPECT_EQ(graph(delta_path(), {}, false).status, 401);
  // A delta without a token has nothing to take its window from, so leaving out the dates is an
  // error and not an endless listing.
  auto no_window = graph("/v1.0/me/calendars/" + url_encode(kCal) + "/calendarView/delta");
  EXPECT_EQ(no_window.status, 400);
  EXPECT_EQ(no_window.body["error"]["code"], "ErrorInvalidParameter");
  EXPECT_EQ(graph("/v1.0/me/calendars/not-mine/calendarView/delta?startDateTime=2024-03-01T00:00:00Z&endDateTime="
                  "2024-04-01T00:00:00Z")
                .status,
            404);
  // Default page size 100.
  ASSERT_EQ(control("POST", "/control/microsoft/seed", {{"calendarId", kCal}, {"count", 150}}).status, 200);
  // Seeded events are spread around the server's clock, so a window of fixed dates would miss
  // them. 90 days each way covers all 150.
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string from = utc_text(now - std::chrono::hours(24 * 90)), to = utc_text(now + std::chrono::hours(24 * 90));
  auto page = graph(delta_path(from, to), {kUtc});
  EXPECT_EQ(page.body["value"].size(), 100u);
  ASSERT_TRUE(page.body.contains("@odata.nextLink"));
  // Listings left half read are held in memory up to a bound: the oldest goes first.
  std::string newest;
  // Each round starts a new listing and leaves it half read. With the one from above that makes
  // 65, one more than are held, so the first listing is dropped and its link answers 410.
  for (int i = 0; i < 64; ++i) newest = graph(delta_path(from, to), {kUtc}).body["@odata.nextLink"];
  EXPECT_EQ(graph(page.body["@odata.nextLink"]).status, 410);
  // A page token asked for under another calendar finds nothing and costs its own nothing.
  const std::string token = newest.substr(newest.find("?$skiptoken="));
  // The token is real but belongs to `kCal`. The next check shows that the failed attempt did not
  // take the listing out.
  EXPECT_EQ(graph("/v1.0/me/calendars/AAMk-other/calendarView/delta" + token).status, 410);
  // 150 events less the 100 of the first page.
  EXPECT_EQ(all_pages(newest).items.size(), 50u);
}

TEST_F(GraphEventsTest, SeriesExpandInTheirZoneWithChangedAndCancelledDates) {
  // Weekly 09:00 in London from Sunday 24 March 2024, over the clock change of 31 March.
  Json series = timed("Standup", "2024-03-24T09:00:00", "2024-03-24T09:30:00", "Europe/London");
  // Four Sundays: 24 and 31 March, 7 and 14 April.
  series["recurrence"] = {{"pattern", {{"type", "weekly"}, {"interval", 1}, {"daysOfWeek", {"sunday"}}}},
                          {"range", {{"type", "numbered"}, {"startDate", "2024-03-24"}, {"numberOfOccurrences", 4}}}};
  const std::string id = add(series)["id"];
  // An all-day event runs from midnight to a later midnight, here one day.
  Json all_day = {{"subject", "Holiday"},
                  {"isAllDay", true},
                  {"start", {{"dateTime", "2024-03-10T00:00:00"}, {"timeZone", "Australia/Sydney"}}},
                  {"end", {{"dateTime", "2024-03-11T00:00:00"}, {"timeZone", "Australia/Sydney"}}}};
  const std::string holiday = add(all_day)["id"];

  auto utc = all_pages(delta_path());
  // Four dates and the holiday; the series' master is not listed.
  ASSERT_EQ(utc.items.size(), 5u);
  // An all-day event keeps its date in whatever zone is asked for. Converted like a timed one,
  // midnight in Sydney would become 13:00 on 9 March in UTC, the wrong day.
  EXPECT_EQ(find(utc.items, holiday)["start"],
            Json({{"dateTime", "2024-03-10T00:00:00.0000000"}, {"timeZone", "UTC"}}));
  // An occurrence's id is the master's id, an underscore and its original start in UTC. 09:00 in
  // London is 09:00Z on 24 March, but 08:00Z from 31 March on, when summer time has begun.
  const std::string mar24 = id + "_20240324T090000Z", mar31 = id + "_20240331T080000Z",
                    apr07 = id + "_20240407T080000Z", apr14 = id + "_20240414T080000Z";
  // The listing goes event by event, not by start: the holiday of 10 March comes after the series
  // that was added before it.
  EXPECT_EQ(ids(utc.items), (std::vector<std::string>{mar24, mar31, apr07, apr14, holiday}));
  const Json occ = find(utc.items, mar31);
  EXPECT_EQ(occ["type"], "occurrence");
  EXPECT_EQ(occ["seriesMasterId"], id);
  EXPECT_EQ(occ["subject"], "Standup");
  EXPECT_EQ(occ["start"]["dateTime"], "2024-03-31T08:00:00.0000000");
  // The end is worked out for each date from the series' length of 30 minutes.
  EXPECT_EQ(occ["end"]["dateTime"], "2024-03-31T08:30:00.0000000");
  EXPECT_EQ(find(utc.items, mar24)["start"]["dateTime"], "2024-03-24T09:00:00.0000000");

  // Without the Prefer header: the event's own zone.
  auto own = all_pages(delta_path(), {});
  EXPECT_EQ(find(own.items, mar31)["start"],
            Json({{"dateTime", "2024-03-31T09:00:00.0000000"}, {"timeZone", "Europe/London"}}));
  EXPECT_EQ(find(own.items, holiday)["start"],
            Json({{"dateTime", "2024-03-10T00:00:00.0000000"}, {"timeZone", "Australia/Sydney"}}));

  // 7 April moved to 10:00, 14 April cancelled; a date not in the series is refused.
  const std::string occ_path = "/control/microsoft/events/" + url_encode(kCal) + "/" + id + "/occurrence";
  // The original start is matched as an instant: 09:00 at +01:00 is 08:00Z, the start of the 7
  // April date.
  auto moved = control("POST", occ_path,
                       {{"originalStart", "2024-04-07T09:00:00+01:00"},
                        {"change", {{"start", {{"dateTime", "2024-04-07T10:00:00"}, {"timeZone", "Europe/London"}}},
                                    {"end", {{"dateTime", "2024-04-07T10:30:00"}, {"timeZone", "Europe/London"}}}}}});
  ASSERT_EQ(moved.status, 200) << moved.raw;
  ASSERT_EQ(control("POST", occ_path, {{"originalStart", "2024-04-14T08:00:00Z"}, {"cancel", true}}).status, 200);
  // 15 April 2024 is a Monday, and the series has Sundays only.
  EXPECT_EQ(control("POST", occ_path, {{"originalStart", "2024-04-15T08:00:00Z"}, {"cancel", true}}).status, 404);
  // The body names a date but neither a change nor a cancellation, so there is nothing to do with
  // it.
  EXPECT_EQ(control("POST", occ_path, {{"originalStart", "2024-04-07T08:00:00Z"}}).status, 400);

  auto changes = all_pages(utc.delta_link);
  // One changed date brings the whole series again, the untouched dates of March included. The
  // cancelled date comes as a removal because the client was handed it before.
  EXPECT_EQ(ids(changes.items), (std::vector<std::string>{mar24, mar31, apr07, apr14 + " removed"}));
  const Json exception = find(changes.items, apr07);
  EXPECT_EQ(exception["type"], "exception");
  // 10:00 in London is 09:00Z in April. The id still ends in 080000Z, since it is built from the
  // original start; a client can therefore match the moved date with the one it holds.
  EXPECT_EQ(exception["start"]["dateTime"], "2024-04-07T09:00:00.0000000");
  EXPECT_EQ(exception["originalStart"], "2024-04-07T08:00:00Z");

  // Reads of one occurrence: the changed one, a plain one, the cancelled one.
  EXPECT_EQ(graph("/v1.0/me/events/" + apr07, {kUtc}).body["start"]["dateTime"], "2024-04-07T09:00:00.0000000");
  // A plain date has no row of its own; the read has to find it by way of the master. That is also
  // why a well-formed id for a date outside the series must be refused, as checked below.
  EXPECT_EQ(graph("/v1.0/me/events/" + mar31, {kUtc}).body["type"], "occurrence");
  EXPECT_EQ(graph("/v1.0/me/events/" + apr14).status, 404);
  EXPECT_EQ(graph("/v1.0/me/events/" + id + "_20240415T080000Z").status, 404);

  // Instances of the window, paged.
  const std::string inst = "/v1.0/me/calendars/" + url_encode(kCal) + "/events/" + id +
                           "/instances?startDateTime=2024-03-01T00:00:00Z&endDateTime=2024-05-01T00:00:00Z";
  // Three dates at two a page. The cancelled one is simply absent here, with no removal entry,
  // because instances are a plain read and not a list of changes.
  auto instances = all_pages(inst, {"odata.maxpagesize=2", kUtc});
  EXPECT_EQ(instances.pages, 2);
  EXPECT_EQ(ids(instances.items), (std::vector<std::string>{mar24, mar31, apr07}));
  // The holiday exists but does not repeat, so asking for its instances is a bad request, not a
  // missing item.
  EXPECT_EQ(graph("/v1.0/me/events/" + holiday + "/instances?startDateTime=2024-03-01T00:00:00Z&endDateTime="
                  "2024-05-01T00:00:00Z")
                .status,
            400);
  EXPECT_EQ(graph("/v1.0/me/events/" + id + "/instances").status, 400);

  // The master shows in the delta only when asked; deleting it removes every date.
  Json listed = series;
  // Replaces the stored master with the same series, this time flagged to be listed. The changed
  // and cancelled dates are rows of their own and stay.
  listed["id"] = id;
  add(listed, kCal, true);
  auto with_master = all_pages(changes.delta_link);
  ASSERT_FALSE(with_master.items.empty());
  EXPECT_EQ(with_master.items[0]["id"], id);
  EXPECT_EQ(with_master.items[0]["type"], "seriesMaster");
  ASSERT_EQ(control("DELETE", "/control/microsoft/events/" + url_encode(kCal) + "/" + id).status, 200);
  auto gone = all_pages(with_master.delta_link);
  // Everything the client still holds is removed, master first. 14 April is not repeated, as its
  // removal was reported with an earlier link.
  EXPECT_EQ(ids(gone.items), (std::vector<std::string>{id + " removed", mar24 + " removed", mar31 + " removed",
                                                       apr07 + " removed"}));
  EXPECT_EQ(graph("/v1.0/me/events/" + mar31).status, 404);
  // The changed date has a stored row of its own, but must not outlive its series.
  EXPECT_EQ(graph("/v1.0/me/events/" + apr07).status, 404);
}

// A changed date is listed by where it was moved to, and only as long as the series still has the
// date it came from.
TEST_F(GraphEventsTest, ChangedDatesFollowTheSeries) {
  Json series = timed("Weekly", "2024-03-04T09:00:00", "2024-03-04T10:00:00");
  // Three Mondays: 4, 11 and 18 March. The pattern gives no interval, which counts as one week.
  series["recurrence"] = {{"pattern", {{"type", "weekly"}, {"daysOfWeek", {"monday"}}}},
                          {"range", {{"type", "numbered"}, {"startDate", "2024-03-04"}, {"numberOfOccurrences", 3}}}};
  const std::string id = add(series)["id"];
  const std::string occ_path = "/control/microsoft/events/" + url_encode(kCal) + "/" + id + "/occurrence";
  // The third date moved past the window's end, the first into the window from before it.
  ASSERT_EQ(control("POST", occ_path,
                    {{"originalStart", "2024-03-18T09:00:00Z"},
                     {"change", {{"start", {{"dateTime", "2024-05-20T09:00:00"}, {"timeZone", "UTC"}}},
                                 {"end", {{"dateTime", "2024-05-20T10:00:00"}, {"timeZone", "UTC"}}}}}})
                .status,
            200);
  EXPECT_EQ(ids(all_pages(delta_path("2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z")).items),
            (std::vector<std::string>{id + "_20240304T090000Z", id + "_20240311T090000Z"}));
  // The moved date is found by its new start in May, under an id that still names 18 March.
  EXPECT_EQ(ids(all_pages(delta_path("2024-05-01T00:00:00Z", "2024-06-01T00:00:00Z")).items),
            (std::vector<std::string>{id + "_20240318T090000Z"}));
  // Two dates only now: the changed third one is no longer the series'.
  series["id"] = id;
  // The series now ends on 11 March, so 18 March is no longer one of its dates and the row changed
  // for it has to drop out of the listing, although nobody deleted it.
  series["recurrence"]["range"]["numberOfOccurrences"] = 2;
  add(series);
  EXPECT_TRUE(all_pages(delta_path("2024-05-01T00:00:00Z", "2024-06-01T00:00:00Z")).items.empty());
  EXPECT_EQ(all_pages(delta_path("2024-03-01T00:00:00Z", "2024-04-01T00:00:00Z")).items.size(), 2u);
}

TEST_F(GraphEventsTest, SingleReadsSelectAndTextBodies) {
  Json e = timed("Review", "2024-03-05T15:00:00", "2024-03-05T16:00:00", "America/New_York");
  // The markup and the entity are there for the preview and the text form: both drop the tags,
  // turn `&amp;` into a plain ampersand and put one space between the paragraphs.
  e["body"] = {{"contentType", "html"}, {"content", "<p>Agenda &amp; notes</p><p>Second</p>"}};
  // An id with characters that need encoding in a path, and with an underscore, which also
  // separates master and start in occurrence ids. It has to be found whole, not cut at the
  // underscore.
  e["id"] = "odd/id%_+=";
  const Json stored = add(e);
  EXPECT_EQ(stored["bodyPreview"], "Agenda & notes Second");
  const std::string path = "/v1.0/me/calendars/" + url_encode(kCal) + "/events/" + url_encode("odd/id%_+=");
  auto full = graph(path);
  ASSERT_EQ(full.status, 200) << full.raw;
  EXPECT_EQ(full.body["body"]["contentType"], "html");
  EXPECT_EQ(full.body["start"], Json({{"dateTime", "2024-03-05T15:00:00.0000000"}, {"timeZone", "America/New_York"}}));
  auto text = graph(path + "?$select=body,seriesMasterId", {"outlook.body-content-type=\"text\""});
  EXPECT_EQ(text.body["body"], Json({{"contentType", "text"}, {"content", "Agenda & notes Second"}}));
  EXPECT_FALSE(text.body.contains("subject"));
  // The id and the etag come back even when `$select` does not name them.
  EXPECT_TRUE(text.body.contains("@odata.etag"));
  auto utc = graph("/v1.0/me/events/" + url_encode("odd/id%_+=") + "?$select=start,end,isAllDay", {kUtc});
  // New York is still on winter time on 5 March, five hours behind UTC, so 15:00 becomes 20:00.
  EXPECT_EQ(utc.body["start"]["dateTime"], "2024-03-05T20:00:00.0000000");
  EXPECT_EQ(utc.body.size(), 6u) << utc.raw;  // id, etag, start, end, isAllDay, context
  // The event exists and the calendar is the same account's, but the event is not in that
  // calendar.
  EXPECT_EQ(graph("/v1.0/me/calendars/AAMk-other/events/" + url_encode("odd/id%_+=")).status, 404);
  EXPECT_EQ(graph("/v1.0/me/events/nothing").body["error"]["code"], "ErrorItemNotFound");
}

TEST_F(GraphEventsTest, BatchAnswersEachProbe) {
  const std::string kept = add(timed("kept", "2024-03-05T15:00:00", "2024-03-05T16:00:00"))["id"];
  const std::string gone = add(timed("gone", "2024-03-06T15:00:00", "2024-03-06T16:00:00"))["id"];
  ASSERT_EQ(control("DELETE", "/control/microsoft/events/" + url_encode(kCal) + "/" + gone).status, 200);
  // Each event is asked for twice, once through its calendar and once directly, followed by a
  // method and a path the batch does not serve. The URLs are relative to the API version, so they
  // carry no "/v1.0".
  Json requests = Json::array();
  requests.push_back({{"id", "0c"}, {"method", "GET"},
                      {"url", "/me/calendars/" + url_encode(kCal) + "/events/" + kept + "?$select=id"}});
  requests.push_back({{"id", "0m"}, {"method", "GET"}, {"url", "/me/events/" + kept + "?$select=id"}});
  requests.push_back({{"id", "1c"}, {"method", "GET"},
                      {"url", "/me/calendars/" + url_encode(kCal) + "/events/" + gone + "?$select=id"}});
  requests.push_back({{"id", "1m"}, {"method", "GET"}, {"url", "/me/events/" + gone + "?$select=id"}});
  requests.push_back({{"id", "2"}, {"method", "PATCH"}, {"url", "/me/events/" + kept}});
  requests.push_back({{"id", "3"}, {"method", "GET"}, {"url", "/me/unknown"}});
  auto r = batch({{"requests", requests}});
  ASSERT_EQ(r.status, 200) << r.raw;
  // Gathered by id, as that is how a client pairs answers with requests. A refused request shows
  // in its own status while the batch itself answers 200.
  std::map<std::string, int> statuses;
  for (const auto& s : r.body["responses"]) statuses[s["id"]] = s["status"];
  EXPECT_EQ(statuses, (std::map<std::string, int>{{"0c", 200}, {"0m", 200}, {"1c", 404}, {"1m", 404}, {"2", 405},
                                                 {"3", 404}}));
  // Etag and context are copied from the answer itself, so the comparison checks the id and that
  // no other field came along.
  EXPECT_EQ(r.body["responses"][0]["body"], Json({{"id", kept},
                                                  {"@odata.etag", r.body["responses"][0]["body"]["@odata.etag"]},
                                                  {"@odata.context", r.body["responses"][0]["body"]["@odata.context"]}}));

  Json many = Json::array();
  // 21 requests are one more than a batch may hold. With the last one erased the batch of 20 is
  // accepted, though none of its events exist.
  for (int i = 0; i < 21; ++i) many.push_back({{"id", std::to_string(i)}, {"method", "GET"}, {"url", "/me/events/x"}});
  EXPECT_EQ(batch({{"requests", many}}).status, 400);
  many.erase(many.end() - 1);
  EXPECT_EQ(batch({{"requests", many}}).status, 200);
  // Two requests with the same id could not be told apart in the answers, so the whole batch is
  // refused.
  EXPECT_EQ(batch({{"requests", {requests[0], requests[0]}}}).status, 400);
  EXPECT_EQ(batch({{"nothing", 1}}).status, 400);

  // Throttling through the core's faults, the whole batch or the delta.
  ASSERT_EQ(control("POST", "/control/faults",
                    {{"route", "POST /v1.0/$batch"}, {"status", 429}, {"headers", {{"Retry-After", "7"}}},
                     {"json", {{"error", {{"code", "TooManyRequests"}, {"message", "Slow down"}}}}}})
                .status,
            200);
  // The fault hits the batch as a whole: the 429 is the HTTP status, not one inside a 200. It is
  // used up by this request, as the next one shows.
  auto throttled = batch({{"requests", {requests[0]}}});
  EXPECT_EQ(throttled.status, 429);
  EXPECT_EQ(throttled.header("Retry-After"), "7");
  EXPECT_EQ(batch({{"requests", {requests[0]}}}).status, 200);
  // The fault names the route by its pattern, with `{cal}` as written there, not by the path of
  // one calendar.
  ASSERT_EQ(control("POST", "/control/faults",
                    {{"route", "GET /v1.0/me/calendars/{cal}/calendarView/delta"}, {"status", 429},
                     {"headers", {{"Retry-After", "120"}}}})
                .status,
            200);
  EXPECT_EQ(graph(delta_path()).status, 429);
}

TEST_F(GraphEventsTest, ControlRoutesCheckWhatTheyAreGiven) {
  EXPECT_EQ(control("POST", "/control/microsoft/events", {{"calendarId", "nope"}, {"event", timed("x", "2024-03-05T15:00:00", "2024-03-05T16:00:00")}}).status, 404);
  // Each entry breaks one rule, in order: a time without "T" and seconds, an end before its start,
  // an unknown zone, no times at all, an all-day event that does not start at midnight, and a
  // recurrence type that is not served.
  const Json bad[] = {
      timed("x", "2024-03-05 15:00", "2024-03-05T16:00:00"),
      timed("x", "2024-03-05T15:00:00", "2024-03-05T14:00:00"),
      timed("x", "2024-03-05T15:00:00", "2024-03-05T16:00:00", "Mars/Olympus"),
      {{"subject", "no times"}},
      {{"isAllDay", true},
       {"start", {{"dateTime", "2024-03-05T10:00:00"}, {"timeZone", "UTC"}}},
       {"end", {{"dateTime", "2024-03-06T00:00:00"}, {"timeZone", "UTC"}}}},
      [] {
        // A lambda, since the recurrence has to be added to an event that is otherwise valid; only
        // then does the 400 speak for the recurrence.
        Json e = timed("x", "2024-03-05T15:00:00", "2024-03-05T16:00:00");
        e["recurrence"] = {{"pattern", {{"type", "yearly"}}}, {"range", {{"type", "noEnd"}}}};
        return e;
      }(),
  };
  for (const auto& e : bad) {
    auto r = control("POST", "/control/microsoft/events", {{"calendarId", kCal}, {"event", e}});
    EXPECT_EQ(r.status, 400) << e.dump();
  }
  // The recurring events are part of the count: 20 events of which 2 are series, not 22. Asking
  // for more series than events is refused below.
  auto seeded = control("POST", "/control/microsoft/seed", {{"calendarId", kCal}, {"count", 20}, {"recurring", 2}});
  ASSERT_EQ(seeded.status, 200) << seeded.raw;
  auto listed = control("GET", "/control/microsoft/events?calendarId=" + url_encode(kCal));
  ASSERT_EQ(listed.body["events"].size(), 20u);
  int masters = 0;
  for (const auto& e : listed.body["events"]) masters += e["event"]["type"] == "seriesMaster";
  EXPECT_EQ(masters, 2);
  EXPECT_EQ(control("POST", "/control/microsoft/seed", {{"calendarId", kCal}, {"count", 2}, {"recurring", 3}}).status,
            400);
  EXPECT_EQ(control("POST", "/control/microsoft/sync/expire", {{"calendarId", "nope"}}).status, 404);

  // The page for people lists the calendars' events with their forms.
  auto page = client(fakes->control_port())->Get("/events/microsoft");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Seeded event 19"), std::string::npos);
  EXPECT_NE(page->body.find("<form class=\"occurrence\">"), std::string::npos);
  EXPECT_EQ(client(fakes->control_port())->Get("/events/nobody")->status, 404);
}

// The fakes' expander, which stands in for the provider's own series logic.
TEST(FakeRecurrence, ExpandsTheRulesTheFakesServe) {
  // In the table, BYMONTHDAY=31 skips the months without a 31st, so January is followed by March
  // and May. With BYDAY=MO,WE and a first start on Wednesday 6 March, the Monday of that week lies
  // before the start and does not use up the COUNT.
  struct Case {
    const char* rule;
    const char* first;  // wall time in `zone`
    const char* zone;
    std::vector<std::string> starts;  // UTC
  } cases[] = {
      {"RRULE:FREQ=DAILY;COUNT=3", "2024-03-30T09:00:00", "Europe/London",
       {"2024-03-30T09:00:00Z", "2024-03-31T08:00:00Z", "2024-04-01T08:00:00Z"}},
      {"FREQ=DAILY;INTERVAL=2;UNTIL=20240305T090000Z", "2024-03-01T09:00:00", "UTC",
       {"2024-03-01T09:00:00Z", "2024-03-03T09:00:00Z", "2024-03-05T09:00:00Z"}},
      {"FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4", "2024-03-06T10:00:00", "UTC",
       {"2024-03-06T10:00:00Z", "2024-03-11T10:00:00Z", "2024-03-13T10:00:00Z", "2024-03-18T10:00:00Z"}},
      {"FREQ=WEEKLY;INTERVAL=2;COUNT=3", "2024-03-03T09:00:00", "America/New_York",
       {"2024-03-03T14:00:00Z", "2024-03-17T13:00:00Z", "2024-03-31T13:00:00Z"}},
      {"FREQ=MONTHLY;BYMONTHDAY=31;COUNT=3", "2024-01-31T12:00:00", "UTC",
       {"2024-01-31T12:00:00Z", "2024-03-31T12:00:00Z", "2024-05-31T12:00:00Z"}},
      {"FREQ=MONTHLY;BYDAY=-1FR;COUNT=2", "2024-03-01T12:00:00", "UTC",
       {"2024-03-29T12:00:00Z", "2024-04-26T12:00:00Z"}},
      {"FREQ=MONTHLY;UNTIL=20240415", "2024-02-15T23:30:00", "Australia/Sydney",
       {"2024-02-15T12:30:00Z", "2024-03-15T12:30:00Z", "2024-04-15T13:30:00Z"}},
      // A wall time in the spring gap moves forward by the gap.
      {"FREQ=DAILY;COUNT=2", "2024-03-30T01:30:00", "Europe/London",
       {"2024-03-30T01:30:00Z", "2024-03-31T01:30:00Z"}},
  };
  // A date in UNTIL is inclusive and read in the series' zone: 23:30 on 15 April in Sydney still
  // belongs to it and is 13:30Z. In the spring gap, 01:30 in London on 31 March moves to 02:30
  // summer time, which is 01:30Z.
  for (const auto& c : cases) {
    auto rule = parse_rrule(c.rule);
    // The message is built only when the check fails, so `error()` is not called on a rule that
    // parsed.
    ASSERT_TRUE(rule) << c.rule << ": " << rule.error();
    auto first = parse_time_text(c.first);
    ASSERT_TRUE(first);
    std::vector<std::string> got;
    // The bound is 21900 days after 1970, in December 2029 and far past every case, so each series
    // has to end by its own COUNT or UNTIL.
    for (const auto& o : expand(*rule, first->local, zone_named(c.zone), Instant{std::chrono::hours(24 * 365 * 60)}))
      got.push_back(utc_text(o.start));
    EXPECT_EQ(got, c.starts) << c.rule;
  }
  auto rule = parse_rrule("FREQ=WEEKLY;COUNT=3");
  ASSERT_TRUE(rule);
  // COUNT gives 3, 10 and 17 March, and the exclusion is applied afterwards. Two dates are left;
  // 24 March does not move up to make three.
  rule->exdates.push_back(*parse_time_text("2024-03-10T09:00:00Z")->instant);
  std::vector<std::string> got;
  for (const auto& o : expand(*rule, parse_time_text("2024-03-03T09:00:00")->local, zone_named("UTC"),
                              *parse_time_text("2030-01-01T00:00:00Z")->instant)) {
    got.push_back(utc_text(o.start));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"2024-03-03T09:00:00Z", "2024-03-17T09:00:00Z"}));
  // A rule that can never match again ends; others are refused with a reason.
  auto never = parse_rrule("FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=30");
  ASSERT_TRUE(never);
  // Every twelfth month from February is a February, and none has a 30th. The first start does not
  // match the rule either, so the result is empty, and the expander has to come to an end by
  // itself without any start to count.
  EXPECT_EQ(expand(*never, parse_time_text("2024-02-01T09:00:00")->local, zone_named("UTC"),
                   *parse_time_text("2999-01-01T00:00:00Z")->instant)
                .size(),
            0u);
  // In order: a frequency that is not served, an unknown part, no frequency, COUNT together with
  // UNTIL, an unknown weekday, and an interval of zero, which would never move on.
  for (const char* refused : {"FREQ=YEARLY", "FREQ=DAILY;BYHOUR=3", "COUNT=3", "FREQ=DAILY;COUNT=2;UNTIL=20240101",
                              "FREQ=WEEKLY;BYDAY=XX", "FREQ=DAILY;INTERVAL=0"}) {
    EXPECT_FALSE(parse_rrule(refused)) << refused;
  }
}

}  // namespace
}  // namespace zv::providers
