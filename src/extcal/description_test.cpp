// The full description of an imported event: the pure rules (notes as the description's
// beginning, the meeting link and its addition, which entries are linked), then the command
// against Outlook's fake and a small Google stand-in that answers what each test scripts
// and records what arrived: the cache and its etag, the eviction, the series master, the
// stored fallbacks and their reasons.
#include <httplib.h>

#include <functional>
#include <map>

#include "core/test_support.h"
#include "extcal/description.h"
#include "extcal/test_support.h"
#include "sync/test_server.h"

namespace zv::extcal::testing {
namespace {

using zv::testing::LogCapture;

// ---- pure rules ------------------------------------------------------------------------------

TEST(NotesInDescription, TellsWhetherTheStoredNotesOpenTheDescription) {
  // The first row shows the comparison: its notes lose the trailing "…", case and line breaks are
  // levelled, and "quarterly review of the" then starts "quarterly review of the budget". For
  // "..." and "…" nothing is left once the dots go, so the answer is false although the
  // description begins with the same characters.
  struct Case {
    const char* provider;
    std::optional<std::string> notes;
    std::string description;
    bool expected;
  } cases[] = {
      {"ms", "Quarterly review of the\u2026", "quarterly  REVIEW of\nthe budget, see https://docs.example.com/q3", true},
      {"ms", "Quarterly review...", "Quarterly review of the budget", true},
      {"ms", "Quarterly review.\u2026.", "Quarterly review of the budget", true},
      {"ms", "...", "... and more", false},
      {"ms", "\u2026", "\u2026 more", false},
      {"ms", std::nullopt, "anything", false},
      {"ms", "", "anything", false},
      {"ms", "Budget review", "Quarterly review of the budget", false},
      {"ms", "Quarterly review of the budget and more", "Quarterly review of the budget", false},
      // Links count for nothing on either side: the provider may add or rewrite them.
      {"google", "See https://a.example/x for the agenda", "See for the agenda https://b.example/y", true},
      // HTML notes are read as the provider's body would be.
      {"google", "<p>Quarterly</p><p>review</p>", "Quarterly review of the budget", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notes_in_description(c.provider, c.notes, c.description), c.expected)
        << c.notes.value_or("<none>") << " | " << c.description;
  }
}

TEST(MeetingLinkOfGoogleEvents, MeetFirstThenTheFirstVideoEntryPointOnlyWebAddresses) {
  using L = std::optional<MeetingLink>;
  // In the "video entry point" row the phone entry is passed over, the video address loses its
  // surrounding spaces, and the label is the fixed "Join the video call", not the entry's own
  // "zoom.example/j/1". A hangoutLink that is a number or not a web address counts as absent, so
  // the entry points are looked at next.
  struct Case {
    const char* name;
    Json event;
    L expected;
  } cases[] = {
      {"meet", {{"hangoutLink", "https://meet.google.com/abc-defg-hij"}},
       MeetingLink{"Join with Google Meet", "https://meet.google.com/abc-defg-hij"}},
      {"meet trimmed", {{"hangoutLink", "  https://meet.google.com/abc \n"}},
       MeetingLink{"Join with Google Meet", "https://meet.google.com/abc"}},
      {"video entry point",
       {{"conferenceData",
         {{"entryPoints", Json::array({{{"entryPointType", "phone"}, {"uri", "tel:+1-555"}},
                                       {{"entryPointType", "video"}, {"uri", " https://zoom.example/j/1 "},
                                        {"label", "zoom.example/j/1"}}})}}}},
       MeetingLink{"Join the video call", "https://zoom.example/j/1"}},
      {"meet not a web link falls to the entry points",
       {{"hangoutLink", "javascript:alert(1)"},
        {"conferenceData", {{"entryPoints", Json::array({{{"entryPointType", "video"}, {"uri", "http://v.example/"}}})}}}},
       MeetingLink{"Join the video call", "http://v.example/"}},
      {"a non-web video uri refused, later ones not tried",
       {{"conferenceData",
         {{"entryPoints", Json::array({{{"entryPointType", "video"}, {"uri", "javascript:alert(1)"}},
                                       {{"entryPointType", "video"}, {"uri", "https://ok.example/"}}})}}}},
       std::nullopt},
      {"video uri not text", {{"conferenceData", {{"entryPoints", Json::array({{{"entryPointType", "video"}, {"uri", 7}}})}}}},
       std::nullopt},
      {"no video", {{"conferenceData", {{"entryPoints", Json::array({{{"entryPointType", "phone"}, {"uri", "tel:1"}}})}}}},
       std::nullopt},
      {"empty entry points", {{"hangoutLink", 5}, {"conferenceData", {{"entryPoints", Json::array()}}}}, std::nullopt},
      {"nothing", Json::object(), std::nullopt},
      {"not an object", Json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = meeting_link(c.event);
    // This has to end the test on a mismatch: the lines below read through both optionals, which
    // is valid just when both hold a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->label, c.expected->label) << c.name;
      EXPECT_EQ(got->url, c.expected->url) << c.name;
    }
  }
}

TEST(AppendMeetingLink, AddsTheLineOnlyWhenTheTextLacksTheAddress) {
  const MeetingLink meet{"Join with Google Meet", "https://meet.google.com/abc-defg-hij"};
  struct Case {
    std::string text;
    std::optional<MeetingLink> link;
    std::string expected;
  } cases[] = {
      {"Agenda", std::nullopt, "Agenda"},
      {"", meet, "Join with Google Meet <https://meet.google.com/abc-defg-hij>"},
      {"Agenda", meet, "Agenda\n\nJoin with Google Meet <https://meet.google.com/abc-defg-hij>"},
      {"Join at https://meet.google.com/abc-defg-hij", meet, "Join at https://meet.google.com/abc-defg-hij"},
      {"Join at http://meet.google.com/abc-defg-hij/", meet, "Join at http://meet.google.com/abc-defg-hij/"},
      {"Join at MEET.GOOGLE.COM/ABC-DEFG-HIJ", meet, "Join at MEET.GOOGLE.COM/ABC-DEFG-HIJ"},
      {"Join at https://meet.google.com/abc", meet,
       "Join at https://meet.google.com/abc\n\nJoin with Google Meet <https://meet.google.com/abc-defg-hij>"},
      // An address that is nothing past its scheme counts as held by any text.
      {"Agenda", MeetingLink{"Join the video call", "https:///"}, "Agenda"},
      {"Agenda", MeetingLink{"Join the video call", "HTTP://Zoom.example/J/1//"},
       "Agenda\n\nJoin the video call <HTTP://Zoom.example/J/1//>"},
  };
  for (const auto& c : cases) EXPECT_EQ(append_meeting_link(c.text, c.link), c.expected) << c.text;
}

TEST(DescriptionLink, NeedsAConnectedLinkOfTheSameProviderTheAccountsEntryAndACalendar) {
  // The values follow the declaration order of DescriptionRow: workspace, provider, event id,
  // calendar, notes, etag, creator. The entry has no calendar of its own, so a link made from the
  // unchanged row takes "bound-cal" from the binding.
  const DescriptionRow base{"ws", "ms", "ev1", std::nullopt, "n", "e1", "A"};
  const ExtcalBinding bound{"ms", "connected", "bound-cal"};
  struct Case {
    const char* name;
    // Edits the row, the binding or the signed-in account before the call. Nearly every case
    // alters a single condition, so a failure points at it. "signed out" alters two on purpose:
    // the creator "B" is refused while "A" is signed in, and accepted once nobody is.
    std::function<void(DescriptionRow&, ExtcalBinding&, std::optional<std::string>&)> change;
    std::optional<std::string> calendar;  // none: no link
  } cases[] = {
      {"linked", [](auto&, auto&, auto&) {}, "bound-cal"},
      {"own calendar first", [](auto& r, auto&, auto&) { r.external_calendar_id = "own"; }, "own"},
      {"no provider", [](auto& r, auto&, auto&) { r.external_provider.reset(); }, std::nullopt},
      {"no event id", [](auto& r, auto&, auto&) { r.external_id.reset(); }, std::nullopt},
      {"needs_reauth", [](auto&, auto& b, auto&) { b.status = "needs_reauth"; }, std::nullopt},
      {"no status", [](auto&, auto& b, auto&) { b.status.reset(); }, std::nullopt},
      {"other provider", [](auto&, auto& b, auto&) { b.provider = "google"; }, std::nullopt},
      {"provider differs in case", [](auto&, auto& b, auto&) { b.provider = "MS"; }, std::nullopt},
      {"no provider setting", [](auto&, auto& b, auto&) { b.provider.reset(); }, std::nullopt},
      {"a teammate's import", [](auto& r, auto&, auto&) { r.created_by = "B"; }, std::nullopt},
      {"signed out", [](auto& r, auto&, auto& a) { r.created_by = "B"; a.reset(); }, "bound-cal"},
      {"nobody made it", [](auto& r, auto&, auto&) { r.created_by.reset(); }, "bound-cal"},
      {"no calendar", [](auto&, auto& b, auto&) { b.calendar_id.reset(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts from new copies, so what one case resets does not reach the next.
    DescriptionRow row = base;
    ExtcalBinding binding = bound;
    std::optional<std::string> account = "A";
    c.change(row, binding, account);
    const auto link = description_link(row, binding, account);
    ASSERT_EQ(link.has_value(), c.calendar.has_value()) << c.name;
    if (link) {
      EXPECT_EQ(link->calendar_id, *c.calendar) << c.name;
      // None of the cases that yield a link touches the provider or the event id, so both are
      // fixed values here.
      EXPECT_EQ(link->provider, "ms");
      EXPECT_EQ(link->event_id, "ev1");
    }
  }
}

TEST(EventDescriptionRecord, KeysInOrderAndTheStoredForm) {
  // The address stands in the text twice, the second time followed by a full stop. The expected
  // list holds it once, so repeats are dropped and the closing "." is not taken as part of the
  // address.
  EventDescription d = description_result("See https://a.example/x and https://a.example/x.", "provider", "google");
  // The dumped text is compared, not a parsed value, because the order of the keys is part of what
  // is checked and a parsed Json object would sort them.
  EXPECT_EQ(serialize_event_description(d).dump(),
            R"({"text":"See https://a.example/x and https://a.example/x.","links":["https://a.example/x"],)"
            R"("source":"provider","provider":"google","reason":null,"notesInDescription":false})");
  // An entry with every column absent still gives a complete answer: missing notes become an empty
  // text, and the provider becomes null.
  const DescriptionRow personal{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt};
  EXPECT_EQ(serialize_event_description(stored_description(personal, "no_link")).dump(),
            R"({"text":"","links":[],"source":"stored","provider":null,"reason":"no_link","notesInDescription":false})");
}

// ---- the command -----------------------------------------------------------------------------

class DescriptionTest : public ExtcalWorld {
 protected:
  void SetUp() override {
    ExtcalWorld::SetUp();
    // The cache belongs to the process, not to the test's world. Several tests use the entry id
    // "e1" with the etag "e1", so an answer left by an earlier one would be a hit here and the
    // counted requests would be wrong.
    clear_description_cache();
  }
  void TearDown() override {
    // Leaves no answers behind for other tests in the same process that may not clear the cache
    // themselves.
    clear_description_cache();
    ExtcalWorld::TearDown();
  }

  // A Google link whose API root is the stand-in, with a token that needs no refresh.
  void link_google(const std::string& ws) {
    put(ws, "provider", "google");
    put(ws, "status", "connected");
    put(ws, "calendar_id", "team@example.com");
    put_secret(ws, "access_token", "google-token");
    put(ws, "expires_at", std::to_string(clock.now_ms() / 1000 + 3600));
    extcal_services(app->states()).origins->google_api = google.origin();
  }
  // An Outlook link through the real sign-in at the fakes, bound to the account's calendar.
  void link_outlook(const std::string& ws) {
    // The sign-in comes first, so nothing it stores can replace the status and calendar written
    // after it.
    connect(ws, "ms");
    put(ws, "status", "connected");
    put(ws, "calendar_id", kMsCal);
  }
  void entry(const std::string& id, const std::string& provider, const std::string& external_id,
             std::optional<std::string> notes, std::optional<std::string> etag = "e1",
             const std::string& ws = kWs, const std::string& created_by = "A") {
    // The lock ends with this helper, so it is free again before the command needs the database. A
    // failed ASSERT leaves the helper alone, not the calling test.
    auto l = state->lock("test");
    ASSERT_TRUE(l);
    // Values are bound, not pasted into the SQL, so notes with quotes, markup or invalid UTF-8
    // arrive unchanged and an absent value becomes NULL. The entry's own calendar is not set, so
    // reads go to the calendar the workspace is bound to.
    auto st = (*l)->prepare(
        "INSERT INTO calendar_entries (id, type, title, workspace_id, external_provider, external_id, notes, etag, "
        "external_origin, created_by, user_id) VALUES (?1, 'event', 'Event', ?2, ?3, ?4, ?5, ?6, 'provider', ?7, 'A')");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_all(id, ws, provider, external_id, notes, etag, created_by));
    ASSERT_TRUE(st->run()) << (*l)->error_text();
  }
  // Adds the event at Outlook's fake (a weekly series of three when `recurring`); its id.
  std::string outlook_event(const Json& body, bool recurring = false) {
    Json event = {{"subject", "Review"},
                  {"start", {{"dateTime", "2024-03-04T09:00:00"}, {"timeZone", "UTC"}}},
                  {"end", {{"dateTime", "2024-03-04T10:00:00"}, {"timeZone", "UTC"}}},
                  {"body", body}};
    if (recurring) {
      // 4 March 2024 is a Monday, so the start fits the pattern and the three dates are 4, 11 and
      // 18 March. A test that changes one date has to name one of these as its original start.
      event["recurrence"] = {{"pattern", {{"type", "weekly"}, {"daysOfWeek", {"monday"}}}},
                             {"range", {{"type", "numbered"}, {"startDate", "2024-03-04"}, {"numberOfOccurrences", 3}}}};
    }
    return outlook_control("/control/microsoft/events", {{"calendarId", kMsCal}, {"event", event}});
  }
  // Posts to the fake's control port and returns the id of the event in the answer. GoogleTest's
  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded with
  // EXPECT and an empty id comes back, which callers can test for.
  std::string outlook_control(const std::string& path, const Json& body) {
    httplib::Client c("127.0.0.1", fakes->control_port());
    auto r = c.Post(path, {{"X-Control-Token", fakes->token()}}, body.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
    return r && r->status == 200 ? Json::parse(r->body)["event"]["id"].get<std::string>() : "";
  }
  Json describe(const std::string& entry_id) { return ok("extcal_event_description", {{"entryId", entry_id}}); }
  // Counts reads of single events, whichever event was asked for, so a read of a series master
  // counts as well. The number grows through the whole test, and callers compare it with the
  // running total.
  std::int64_t graph_reads() {
    return requests("GET /v1.0/me/calendars/{cal}/events/{id}")["count"].get<std::int64_t>();
  }
  // The paths in order of arrival, without their queries, so a test can check which event was
  // asked for first.
  std::vector<std::string> google_paths() {
    std::vector<std::string> out;
    for (const auto& r : google.seen()) out.push_back(r.path);
    return out;
  }

  static constexpr const char* kMsCal = "ann@contoso.example";
  // The Google stand-in's answers by event id: status and body text; unknown ids are 404.
  std::mutex google_mutex;
  // The server answers on its own thread while the test changes the answers, so every access takes
  // the mutex. The map and the mutex are declared before the server because members are destroyed
  // in reverse order: the server goes first, and its handler never meets a destroyed map.
  std::map<std::string, std::pair<int, std::string>> google_events;
  // Replaces any earlier answer for the id, which then stands until it is set again. Clearing the
  // server's record of requests leaves these answers in place.
  void google_event(const std::string& id, const Json& body, int status = 200) {
    std::lock_guard l(google_mutex);
    google_events[id] = {status, body.dump()};
  }
  // Sends the bytes as given, for answers that are not valid JSON and so could not come from
  // dumping a value.
  void google_raw(const std::string& id, std::string body) {
    std::lock_guard l(google_mutex);
    google_events[id] = {200, std::move(body)};
  }
  sync::testing::TestServer google{[this](const httplib::Request& req, httplib::Response& res) {
    const std::string prefix = "/calendar/v3/calendars/team@example.com/events/";
    std::lock_guard l(google_mutex);
    // The prefix has to be tested before the cut, since substr throws when the path is shorter
    // than the prefix. A path ending in "/events/g1" looks up "g1", and one outside the calendar
    // gets the same 404 as an unknown id.
    auto it = req.path.starts_with(prefix) ? google_events.find(req.path.substr(prefix.size())) : google_events.end();
    if (it == google_events.end()) {
      res.status = 404;
      res.set_content(R"({"error":{"code":404}})", "application/json");
      return;
    }
    res.status = it->second.first;
    res.set_content(it->second.second, "application/json");
  }};
};

TEST_F(DescriptionTest, AnOutlookBodyIsReadWhole) {
  link_outlook(kWs);
  const std::string id = outlook_event(
      {{"contentType", "html"},
       {"content", "<p>Quarterly review of the budget.</p><p>Slides: https://docs.example.com/q3</p>"}});
  // The double space, the capitals and the "…" do not count, so these notes compare as "quarterly
  // review of" and open the description.
  entry("e1", "ms", id, "Quarterly  REVIEW of\u2026");
  const Json d = describe("e1");
  EXPECT_EQ(d["text"], "Quarterly review of the budget. Slides: https://docs.example.com/q3");
  EXPECT_EQ(d["links"], Json::array({"https://docs.example.com/q3"}));
  EXPECT_EQ(d["source"], "provider");
  EXPECT_EQ(d["provider"], "ms");
  EXPECT_TRUE(d["reason"].is_null());
  EXPECT_EQ(d["notesInDescription"], true);
  const Json seen = requests("GET /v1.0/me/calendars/{cal}/events/{id}")["requests"];
  // One request is enough: the event has a body of its own, so no series master is looked up.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0]["target"].get<std::string>().find("?$select=body,seriesMasterId"), std::string::npos);
  EXPECT_EQ(seen[0]["headers"]["prefer"], "outlook.body-content-type=\"text\"");
  EXPECT_TRUE(seen[0]["headers"]["authorization"].get<std::string>().starts_with("Bearer "));

  // Notes of only dots say nothing of the description.
  sql("UPDATE calendar_entries SET notes = '...' WHERE id = 'e1'");
  // The etag is still "e1", so the text comes from the cache. The flag changes all the same,
  // because it is worked out from the notes as they are now.
  EXPECT_EQ(describe("e1")["notesInDescription"], false);
}

TEST_F(DescriptionTest, AnOutlookDateWithoutBodyTakesItsSeriesBody) {
  link_outlook(kWs);
  const std::string master = outlook_event({{"contentType", "text"}, {"content", "Weekly sync https://wiki.example/sync"}}, true);
  // Empties the body of the second date alone, 11 March, and yields that date's own id. The
  // calendar id is percent-encoded because it is one segment of the path and holds an "@".
  const std::string changed = outlook_control(
      "/control/microsoft/events/" + sync::percent_encode(kMsCal) + "/" + master + "/occurrence",
      {{"originalStart", "2024-03-11T09:00:00Z"}, {"change", {{"body", {{"contentType", "text"}, {"content", ""}}}}}});
  // An empty id would only show up later as a stored answer, far from its cause, so the test stops
  // here.
  ASSERT_FALSE(changed.empty());
  entry("changed", "ms", changed, "");
  const Json d = describe("changed");
  EXPECT_EQ(d["source"], "provider");
  EXPECT_EQ(d["text"], "Weekly sync https://wiki.example/sync");
  EXPECT_EQ(d["links"], Json::array({"https://wiki.example/sync"}));
  const Json seen = requests("GET /v1.0/me/calendars/{cal}/events/{id}")["requests"];
  // The first request reads the changed date and finds no text; the second goes to the series
  // master, whose id came with the first answer.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[1]["target"].get<std::string>().find("/events/" + master + "?$select=body,seriesMasterId"),
            std::string::npos);
}

TEST_F(DescriptionTest, TheCacheAnswersAnUnchangedEntryAndANewEtagReadsAgain) {
  link_outlook(kWs);
  const std::string id = outlook_event({{"contentType", "text"}, {"content", "First words and more"}});
  entry("e1", "ms", id, "First words\u2026");
  const Json first = describe("e1");
  EXPECT_EQ(graph_reads(), 1);
  EXPECT_EQ(describe("e1"), first) << "answered from the cache";
  EXPECT_EQ(graph_reads(), 1);
  // The notes are compared afresh on a hit.
  sql("UPDATE calendar_entries SET notes = 'Other words' WHERE id = 'e1'");
  EXPECT_EQ(describe("e1")["notesInDescription"], false);
  EXPECT_EQ(graph_reads(), 1);

  // The new etag stands for a newer pulled version. The text at the fake is the same, yet the
  // event is read again, because the etag alone decides.
  sql("UPDATE calendar_entries SET etag = 'e2' WHERE id = 'e1'");
  EXPECT_EQ(describe("e1")["text"], "First words and more");
  EXPECT_EQ(graph_reads(), 2);
  EXPECT_EQ(describe("e1")["source"], "provider");
  EXPECT_EQ(graph_reads(), 2);
  // One entry per entry: the first version's answer went with the new one.
  sql("UPDATE calendar_entries SET etag = 'e1' WHERE id = 'e1'");
  describe("e1");
  EXPECT_EQ(graph_reads(), 3);
  // An entry without an etag caches under none.
  sql("UPDATE calendar_entries SET etag = NULL WHERE id = 'e1'");
  // The first call misses, since no etag differs from the kept "e1", and makes the fourth read.
  // The second is a hit because both etags are absent.
  describe("e1");
  describe("e1");
  EXPECT_EQ(graph_reads(), 4);
}

TEST_F(DescriptionTest, AMissingOutlookEventGivesTheStoredNotesAndALogLine) {
  link_outlook(kWs);
  entry("gone", "ms", "AAMkAD-no-such-event", "<b>Stored</b> preview https://a.example/p");
  LogCapture log;
  const Json d = describe("gone");
  EXPECT_EQ(d["source"], "stored");
  EXPECT_EQ(d["reason"], "read_failed");
  EXPECT_EQ(d["provider"], "ms");
  EXPECT_EQ(d["text"], "<b>Stored</b> preview https://a.example/p") << "Outlook notes are text unless said";
  EXPECT_EQ(d["links"], Json::array({"https://a.example/p"}));
  // False although the text is the notes themselves: a stored answer has no provider description
  // to compare them with.
  EXPECT_EQ(d["notesInDescription"], false);
  EXPECT_TRUE(log.contains("extcal: description of gone not read (HTTP 404) - stored notes shown"));
  // Nothing was cached: the next call asks again.
  describe("gone");
  EXPECT_EQ(graph_reads(), 2);
}

TEST_F(DescriptionTest, EntriesNotLinkedToAUsableConnectionShowTheirNotes) {
  link_google(kWs);
  entry("reauth", "google", "g1", "<p>One</p><p>Two</p>");
  google_event("g1", {{"description", "fresh"}});
  put(kWs, "status", "needs_reauth");
  LogCapture log;
  Json d = describe("reauth");
  EXPECT_EQ(d["source"], "stored");
  EXPECT_EQ(d["reason"], "no_link");
  EXPECT_EQ(d["provider"], "google");
  // Google notes are converted as HTML, so the paragraphs become lines; Outlook notes with tags
  // are kept as they stand.
  EXPECT_EQ(d["text"], "One\nTwo");

  put(kWs, "status", "connected");
  entry("teammate", "google", "g2", "theirs", "e1", kWs, "B");
  EXPECT_EQ(describe("teammate")["reason"], "no_link");
  entry("personal", "google", "g3", "mine", "e1", "", "A");
  // The helper takes the workspace as a plain string and cannot store NULL, so the column is
  // emptied afterwards.
  sql("UPDATE calendar_entries SET workspace_id = NULL WHERE id = 'personal'");
  EXPECT_EQ(describe("personal")["reason"], "no_link");
  sql("INSERT INTO calendar_entries (id, type, title, workspace_id, user_id) VALUES ('plain', 'event', 'x', NULL, 'A')");
  EXPECT_EQ(describe("plain"), Json::parse(R"({"text":"","links":[],"source":"stored","provider":null,)"
                                           R"("reason":"no_link","notesInDescription":false})"));
  EXPECT_TRUE(google.seen().empty());
  EXPECT_FALSE(log.contains("extcal: description of")) << "nothing is logged for an unlinked entry";
  // Notes that are not valid UTF-8 still give an answer.
  entry("bytes", "google", "g5", std::string("bad \xff byte"), "e1", kWs2);
  // The second workspace has no link, so the notes themselves are the answer. The byte 0xFF
  // becomes U+FFFD, because JSON text has to be valid UTF-8 and dumping anything else throws by
  // default.
  EXPECT_EQ(describe("bytes")["text"], "bad \uFFFD byte");

  EXPECT_EQ(err("extcal_event_description", {{"entryId", "no-such-entry"}}), "That entry no longer exists.");
  EXPECT_FALSE(call("extcal_event_description", Json::object()));
  EXPECT_FALSE(call("extcal_event_description", {{"entryId", 5}}));
}

TEST_F(DescriptionTest, AGoogleEventGetsItsMeetLinkUnlessItsDescriptionHoldsIt) {
  link_google(kWs);
  entry("e1", "google", "g1", "Agenda");
  google_event("g1", {{"description", "<p>Agenda</p><p>Notes at <a href=\"https://docs.example.com/a\">doc</a></p>"},
                      {"hangoutLink", "https://meet.google.com/abc-defg-hij"}});
  Json d = describe("e1");
  // The paragraphs become lines, the anchor becomes its text followed by its address, and the Meet
  // line comes after a blank line. The links are taken from this finished text, which is why the
  // Meet address is listed second.
  EXPECT_EQ(d["text"], "Agenda\nNotes at doc <https://docs.example.com/a>\n\n"
                       "Join with Google Meet <https://meet.google.com/abc-defg-hij>");
  EXPECT_EQ(d["links"], Json::array({"https://docs.example.com/a", "https://meet.google.com/abc-defg-hij"}));
  EXPECT_EQ(d["provider"], "google");
  EXPECT_EQ(d["notesInDescription"], true);
  ASSERT_EQ(google.seen().size(), 1u);
  const auto req = google.seen()[0];
  EXPECT_EQ(req.path, "/calendar/v3/calendars/team@example.com/events/g1");
  EXPECT_EQ(req.query,
            "fields=description,recurringEventId,hangoutLink,conferenceData(entryPoints(entryPointType,uri,label))");
  EXPECT_EQ(req.header("Authorization"), "Bearer google-token");

  for (const char* held : {"Join: http://meet.google.com/abc-defg-hij", "Join: https://meet.google.com/abc-defg-hij/"}) {
    // Using the text itself as the etag gives each round a new version. With an unchanged etag the
    // cache would answer with the earlier text and the new description would never be read.
    sql(fmt::format("UPDATE calendar_entries SET etag = '{}' WHERE id = 'e1'", held));
    google_event("g1", {{"description", held}, {"hangoutLink", "https://meet.google.com/abc-defg-hij"}});
    EXPECT_EQ(describe("e1")["text"], held);
  }
}

TEST_F(DescriptionTest, AnOccurrenceWithoutTextTakesItsMastersOnce) {
  link_google(kWs);
  entry("occ", "google", "g1_20240320", "");
  google_event("g1_20240320", {{"description", ""}, {"recurringEventId", "g1"}});
  google_event("g1", {{"description", "Weekly sync https://wiki.example/sync"},
                      {"recurringEventId", "g0"},
                      {"conferenceData", {{"entryPoints", Json::array({{{"entryPointType", "video"},
                                                                        {"uri", "https://meet.google.com/xyz"}}})}}}});
  Json d = describe("occ");
  EXPECT_EQ(d["text"], "Weekly sync https://wiki.example/sync\n\nJoin the video call <https://meet.google.com/xyz>");
  EXPECT_EQ(google_paths(), (std::vector<std::string>{"/calendar/v3/calendars/team@example.com/events/g1_20240320",
                                                      "/calendar/v3/calendars/team@example.com/events/g1"}))
      << "the master's own series is not followed";

  // The occurrence's own meeting link wins over the master's.
  google.clear();
  sql("UPDATE calendar_entries SET etag = 'e2' WHERE id = 'occ'");
  // The description is left out here, not empty, and the master's text is taken just the same.
  google_event("g1_20240320", {{"recurringEventId", "g1"}, {"hangoutLink", "https://meet.google.com/own"}});
  EXPECT_EQ(describe("occ")["text"],
            "Weekly sync https://wiki.example/sync\n\nJoin with Google Meet <https://meet.google.com/own>");

  // A master that cannot be read: the stored notes.
  google.clear();
  sql("UPDATE calendar_entries SET etag = 'e3', notes = 'kept' WHERE id = 'occ'");
  // The date itself can still be read and has its own Meet link, but a failed read of the master
  // gives up the whole provider answer: the stored "kept" is shown without that link.
  google_event("g1", {{"error", "backend"}}, 500);
  LogCapture log;
  d = describe("occ");
  EXPECT_EQ(d["source"], "stored");
  EXPECT_EQ(d["reason"], "read_failed");
  EXPECT_EQ(d["text"], "kept");
  EXPECT_TRUE(log.contains("extcal: description of occ not read (HTTP 500) - stored notes shown"));
  // One request for the date and one for the failing master, so the 500 is not tried again.
  EXPECT_EQ(google.seen().size(), 2u);

  // An occurrence naming itself as its series: one request, its empty text answered.
  google.clear();
  entry("self", "google", "g9", "");
  google_event("g9", {{"description", ""}, {"recurringEventId", "g9"}});
  d = describe("self");
  EXPECT_EQ(d["source"], "provider");
  EXPECT_EQ(d["text"], "");
  EXPECT_EQ(google.seen().size(), 1u);
  // With text of its own the master is not read either.
  google.clear();
  entry("texted", "google", "g1_20240327", "");
  google_event("g1_20240327", {{"description", "Moved"}, {"recurringEventId", "g1"}});
  EXPECT_EQ(describe("texted")["text"], "Moved");
  EXPECT_EQ(google.seen().size(), 1u);
}

TEST_F(DescriptionTest, TheFortyFirstEntryReadEvictsTheFirst) {
  link_google(kWs);
  // Ids 0 to 40 make 41 entries, one more than the cache holds.
  for (int i = 0; i <= 40; ++i) {
    const std::string n = std::to_string(i);
    entry("e" + n, "google", "g" + n, std::nullopt);
    google_event("g" + n, {{"description", "Event " + n}});
  }
  for (int i = 0; i <= 40; ++i) EXPECT_EQ(describe("e" + std::to_string(i))["text"], "Event " + std::to_string(i));
  ASSERT_EQ(google.seen().size(), 41u);
  // "e0" is left until last on purpose: reading it again stores it anew and pushes out the oldest
  // answer, so an entry checked after that could miss.
  for (int i = 40; i >= 1; --i) describe("e" + std::to_string(i));
  EXPECT_EQ(google.seen().size(), 41u) << "the last forty are cached";
  describe("e0");
  EXPECT_EQ(google.seen().size(), 42u) << "the first read went";
}

TEST_F(DescriptionTest, UnreadableAnswersAndMissingTokensGiveTheStoredNotes) {
  link_google(kWs);
  entry("deep", "google", "g1", "kept");
  // The brackets balance, so this is well-formed JSON, and the reader refuses it for its depth of
  // 300 levels.
  google_raw("g1", std::string(300, '[') + std::string(300, ']'));
  entry("broken", "google", "g2", "kept");
  google_raw("g2", "{\"description\": \"cut");
  LogCapture log;
  for (const char* id : {"deep", "broken"}) {
    const Json d = describe(id);
    EXPECT_EQ(d["source"], "stored") << id;
    EXPECT_EQ(d["reason"], "read_failed") << id;
    EXPECT_EQ(d["text"], "kept") << id;
  }
  // Checked up to the bracket, since what follows is the JSON reader's own wording.
  EXPECT_TRUE(log.contains("extcal: description of deep not read ("));
  EXPECT_TRUE(log.contains("extcal: description of broken not read ("));
  // Past the client's limit: unread, whatever it holds.
  entry("huge", "google", "g4", "kept");
  // The body is complete, valid JSON, so its size alone, over 1024 bytes past the limit, makes the
  // read fail.
  google_raw("g4", "{\"description\": \"" + std::string(sync::kMaxBodyBytes + 1024, 'a') + "\"}");
  EXPECT_EQ(describe("huge")["reason"], "read_failed");
  EXPECT_TRUE(log.contains(std::string("extcal: description of huge not read (") + sync::kDecodeText + ")"));

  // A link without tokens: no request, the token's reason logged.
  put(kWs2, "provider", "google");
  // With all three settings present the entry counts as linked, so the reason is "read_failed" and
  // not "no_link": the failure comes later, when a token is needed.
  put(kWs2, "status", "connected");
  put(kWs2, "calendar_id", "team@example.com");
  entry("untokened", "google", "g3", "kept", "e1", kWs2);
  // Forgets the requests made for the entries above, so that the empty record below speaks for
  // this call alone.
  google.clear();
  const Json d = describe("untokened");
  EXPECT_EQ(d["reason"], "read_failed");
  EXPECT_TRUE(google.seen().empty());
  EXPECT_TRUE(log.contains(std::string("extcal: description of untokened not read (") + kNoRefreshToken +
                           ") - stored notes shown"));
  // Nor does the token reach the log.
  EXPECT_FALSE(log.contains("google-token"));
}

}  // namespace
}  // namespace zv::extcal::testing
