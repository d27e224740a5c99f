// The push against the providers' fakes over loopback: entries made here become events of
// the linked Google or Outlook calendar, their edits are patched there and their deletes
// deleted; a pull afterwards sees the same events and marks nothing; rate limits stop the
// round and pause the workspace; a read-only calendar is marked and told once; a round cut
// short still answers what it sent.
#include "extcal/push.h"

#include "calendar/all_day.h"
#include "calendar/commands.h"
#include "calendar/entry.h"
#include "calendar/schema.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "sync/push.h"
#include "core/zone.h"
#include "extcal/fields.h"
#include "extcal/ms_pull.h"

#include "extcal/pull_test_support.h"
#include "extcal/writeback.h"
#include "notices/alerts.h"
#include "sync/apply.h"
#include "sync/journal.h"

namespace zv::extcal::testing {
namespace {

using zv::testing::LogCapture;
using notices::clear_held_alerts;
using notices::held_alerts;

class PushTest : public PullWorld {
 protected:
  // The `i`th all-day event from `first` to the day before `end`, as each provider writes
  // one: "From Google {i}" with its dates, "From Outlook {i}" with midnights in UTC.
  void put_all_day_at_providers(std::size_t i, const char* first, const char* end) {
    gput({{"id", fmt::format("gday{}", i)},
          {"summary", fmt::format("From Google {}", i)},
          {"start", {{"date", first}}},
          {"end", {{"date", end}}}});
    mput({{"subject", fmt::format("From Outlook {}", i)},
          {"isAllDay", true},
          {"start", {{"dateTime", std::string(first) + "T00:00:00"}, {"timeZone", "UTC"}}},
          {"end", {{"dateTime", std::string(end) + "T00:00:00"}, {"timeZone", "UTC"}}}});
  }
  // An event made here by the signed-in account, 'dirty' by the triggers.
  void add_entry(const std::string& id, const std::string& title, std::int64_t start, std::int64_t updated = 0,
                 const std::string& ws = kWs) {
    sql(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, notes, start_unix, end_unix, "
                    "tz, created_by, updated_at) VALUES ('{}', 'A', '{}', 'event', '{}', 'Bring the plan', {}, {}, "
                    "'Europe/London', 'A', {})",
                    id, ws, title, start, start + 3600, updated));
  }
  sync::ExtcalPushOutcome push(const std::string& ws = kWs) { return extcal_push(*app, ws); }
  std::uint64_t pushed(const std::string& ws = kWs) {
    auto r = push(ws);
    EXPECT_FALSE(r.error) << *r.error;
    return r.count;
  }
  // The fake's live events of a calendar.
  std::vector<Json> google_events(const std::string& cal = kGoogleCal) {
    std::vector<Json> out;
    const Json listed = control_get("/control/google/events?calendarId=" + cal);
    for (const auto& e : listed["events"]) {
      if (!e["cancelled"].get<bool>()) out.push_back(e["event"]);
    }
    return out;
  }
  std::vector<Json> graph_events() {
    std::vector<Json> out;
    const Json listed = control_get("/control/microsoft/events");
    for (const auto& e : listed["events"]) {
      if (!e.value("deleted", false)) out.push_back(e.value("event", e));
    }
    return out;
  }
};

constexpr std::int64_t kMonday = 1'709'542'800;  // 2024-03-04 09:00 UTC

TEST_F(PushTest, GoogleEntriesAreCreatedPatchedAndDeletedAndPullBackAsTheSame) {
  link_google();
  add_entry("e1", "Planning", kMonday);
  EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'e1'"), "dirty");
  LogCapture log;
  EXPECT_EQ(pushed(), 1u);
  EXPECT_TRUE(log.contains(fmt::format("extcal: push {} - 1 dirty, 0 tombstones, 0 consented", kWs)));
  auto events = google_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["summary"], "Planning");
  EXPECT_EQ(events[0]["description"], "Bring the plan");
  EXPECT_EQ(events[0]["start"], (Json{{"dateTime", "2024-03-04T09:00:00+00:00"}, {"timeZone", "Europe/London"}}));
  const std::string id = events[0]["id"];
  EXPECT_EQ(text("SELECT external_id || '|' || external_origin || '|' || external_calendar_id || '|' || sync_state || "
                 "'|' || etag FROM calendar_entries WHERE id = 'e1'"),
            id + "|local|" + kGoogleCal + "|synced|" + events[0]["etag"].get<std::string>());

  // Pulled back: still one entry, nothing marked, and the next push sends nothing.
  pulled();
  EXPECT_EQ(text("SELECT COUNT(*) || '|' || MIN(sync_state) FROM calendar_entries"), "1|synced");
  EXPECT_EQ(pushed(), 0u);
  EXPECT_EQ(google_events().size(), 1u);

  // A local edit is patched (what changed there besides is not the edit's to lose).
  sql("UPDATE calendar_entries SET title = 'Planning (moved)', start_unix = start_unix + 3600, "
      "end_unix = end_unix + 3600 WHERE id = 'e1'");
  EXPECT_EQ(pushed(), 1u);
  events = google_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["summary"], "Planning (moved)");
  EXPECT_EQ(events[0]["start"]["dateTime"], "2024-03-04T10:00:00+00:00");
  EXPECT_EQ(text("SELECT sync_state || '|' || etag FROM calendar_entries WHERE id = 'e1'"),
            "synced|" + events[0]["etag"].get<std::string>());
  const auto patch = requests("PATCH /calendar/v3/calendars/{cal}/events/{id}")["requests"][0];
  EXPECT_FALSE(patch["headers"].contains("if-match")) << patch.dump();

  // A local delete leaves a tombstone, sent quietly (no guests told).
  sql("DELETE FROM calendar_entries WHERE id = 'e1'");
  EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "1");
  EXPECT_EQ(pushed(), 1u);
  EXPECT_TRUE(google_events().empty());
  EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0");
  const auto del = requests("DELETE /calendar/v3/calendars/{cal}/events/{id}")["requests"][0];
  EXPECT_EQ(del["target"].get<std::string>().find("sendUpdates"), std::string::npos);
  // The access token never reached the log.
  EXPECT_FALSE(log.contains("ya29.")) << "a Google access token was logged";
}

TEST_F(PushTest, GoogleTakesOnlyRulesThisCalendarExpands) {
  link_google();
  add_entry("weekly", "Weekly", kMonday, 1);
  add_entry("odd", "Odd", kMonday, 2);
  sql("UPDATE calendar_entries SET recurrence_rule = 'FREQ=WEEKLY;COUNT=3' WHERE id = 'weekly'");
  sql("UPDATE calendar_entries SET recurrence_rule = 'FREQ=NEVERLY' WHERE id = 'odd'");
  EXPECT_EQ(pushed(), 1u);
  const auto events = google_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["recurrence"], Json::array({"RRULE:FREQ=WEEKLY;COUNT=3"}));
  EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'odd'"), "local_only");
}

TEST_F(PushTest, AnUpdateOfAnEventDeletedThereDeletesTheEntryWithoutATombstone) {
  link_google();
  add_entry("e1", "Gone soon", kMonday);
  ASSERT_EQ(pushed(), 1u);
  const std::string id = google_events().at(0)["id"];
  ASSERT_EQ(gdelete(id), 200);
  sql("UPDATE calendar_entries SET title = 'Edited' WHERE id = 'e1'");
  EXPECT_EQ(pushed(), 1u);
  EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries"), "0");
  EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0");
}

TEST_F(PushTest, OutlookEntriesAreCreatedPatchedAndDeleted) {
  link_ms();
  add_entry("e1", "Review", kMonday);
  sql("UPDATE calendar_entries SET away = 1 WHERE id = 'e1'");
  EXPECT_EQ(pushed(), 1u);
  auto events = graph_events();
  ASSERT_EQ(events.size(), 1u) << control_get("/control/microsoft/events").dump();
  EXPECT_EQ(events[0]["subject"], "Review");
  EXPECT_EQ(events[0]["showAs"], "oof");
  EXPECT_EQ(events[0]["body"]["content"], "Bring the plan");
  EXPECT_EQ(text("SELECT external_provider || '|' || sync_state FROM calendar_entries WHERE id = 'e1'"), "ms|synced");

  sql("UPDATE calendar_entries SET title = 'Review 2', completed_at = 1 WHERE id = 'e1'");
  EXPECT_EQ(pushed(), 1u);
  EXPECT_EQ(graph_events().at(0)["subject"], "\u2713 Review 2");

  sql("DELETE FROM calendar_entries WHERE id = 'e1'");
  EXPECT_EQ(pushed(), 1u);
  EXPECT_TRUE(graph_events().empty());

  // A rule Outlook cannot repeat exactly stays in Zorvane, said once.
  add_entry("e2", "Hourly", kMonday);
  sql("UPDATE calendar_entries SET recurrence_rule = 'FREQ=DAILY;BYHOUR=9' WHERE id = 'e2'");
  LogCapture log;
  EXPECT_EQ(pushed(), 0u);
  EXPECT_TRUE(log.contains("extcal: \"Hourly\" stays in Zorvane - its repeat rule has no Outlook equivalent"));
  EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'e2'"), "local_only");

  // A weekly 09:00 London series goes as wall times of its zone, so its dates keep 09:00 there
  // across the change of clocks.
  add_entry("e3", "Standup", kMonday);
  sql("UPDATE calendar_entries SET recurrence_rule = 'FREQ=WEEKLY;COUNT=6' WHERE id = 'e3'");
  EXPECT_EQ(pushed(), 1u);
  const std::string id = text("SELECT external_id FROM calendar_entries WHERE id = 'e3'");
  auto series = graph_events();
  ASSERT_EQ(series.size(), 1u);
  EXPECT_EQ(series[0]["type"], "seriesMaster");
  EXPECT_EQ(series[0]["start"], (Json{{"dateTime", "2024-03-04T09:00:00.0000000"}, {"timeZone", "Europe/London"}}));
  EXPECT_EQ(series[0]["recurrence"]["range"]["numberOfOccurrences"], 6);
  EXPECT_EQ(series[0]["recurrence"]["pattern"]["daysOfWeek"], Json::array({"monday"}));
  EXPECT_EQ(id, series[0]["id"]);
}

TEST_F(PushTest, ARateLimitStopsTheRoundAndPausesTheWorkspace) {
  link_google();
  add_entry("e1", "One", kMonday, 1);
  add_entry("e2", "Two", kMonday + 7200, 2);
  fault({{"route", "POST /calendar/v3/calendars/{cal}/events"},
         {"status", 429},
         {"json", {{"error", {{"message", "Rate Limit Exceeded"}}}}},
         {"headers", {{"Retry-After", "30"}}}});
  EXPECT_EQ(pushed(), 0u);
  EXPECT_EQ(requests("POST /calendar/v3/calendars/{cal}/events")["count"], 1) << "the second entry waits";
  EXPECT_EQ(text("SELECT GROUP_CONCAT(sync_state) FROM calendar_entries"), "dirty,dirty");
  // The first strike's 60 s outlast the 30 asked for.
  clock.advance_ms(30'000);
  LogCapture log;
  EXPECT_EQ(pushed(), 0u);
  EXPECT_TRUE(log.contains(fmt::format("extcal: push {} skipped - rate-limit cooldown 30s left", kWs)));
  clock.advance_ms(30'000);
  EXPECT_EQ(pushed(), 2u);
  EXPECT_EQ(rate_limit_registry().strikes(kWs), 0u) << "a round that sent clears the strikes";

  // A 403 that names no limit is no strike: the entry stays dirty and the round goes on.
  add_entry("e3", "Three", kMonday + 14400, 3);
  add_entry("e4", "Four", kMonday + 18000, 4);
  fault({{"route", "POST /calendar/v3/calendars/{cal}/events"},
         {"status", 403},
         {"json", {{"error", {{"message", "Forbidden"}}}}}});
  EXPECT_EQ(pushed(), 1u);
  EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'e3'"), "dirty");
  EXPECT_EQ(rate_limit_registry().rate_limit_cooldown_left(kWs), 0);
}

TEST_F(PushTest, AReadOnlyCalendarIsMarkedAndToldOnce) {
  link_google();
  clear_held_alerts();
  notices::set_focus_block_active(*app, true);
  add_entry("e1", "One", kMonday, 1);
  add_entry("e2", "Two", kMonday + 7200, 2);
  ASSERT_EQ(control("/control/google/calendars/" + std::string(kGoogleCal) + "/read-only", Json::object()), 200);
  EXPECT_EQ(pushed(), 0u);
  EXPECT_EQ(requests("POST /calendar/v3/calendars/{cal}/events")["count"], 1);
  EXPECT_EQ(setting(kWs, "readonly"), "Ann");
  const auto held = held_alerts();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].title, "Calendar is read-only");
  EXPECT_NE(held[0].body.find("Google Calendar will not let this account add entries to \"Ann\"."), std::string::npos)
      << held[0].body;
  // The next round reads no dirty entry at all.
  LogCapture log;
  EXPECT_EQ(pushed(), 0u);
  EXPECT_EQ(requests("POST /calendar/v3/calendars/{cal}/events")["count"], 1);
  EXPECT_FALSE(log.contains("dirty,"));
  EXPECT_EQ(held_alerts().size(), 1u);
  notices::set_focus_block_active(*app, false);
  clear_held_alerts();
}

TEST_F(PushTest, ARoundCutShortStillAnswersWhatItSent) {
  link_google();
  add_entry("e1", "One", kMonday, 1);
  add_entry("e2", "Two", kMonday + 7200, 2);
  ASSERT_EQ(pushed(), 2u);
  sql("DELETE FROM calendar_entries");
  add_entry("e3", "Three", kMonday + 14400, 3);
  // The connection drops before the fake answers (and before it stores anything).
  fault({{"route", "POST /calendar/v3/calendars/{cal}/events"}, {"status", 503}, {"cut", true}});
  const auto r = push();
  EXPECT_EQ(r.count, 2u) << "the two deletes were made";
  ASSERT_TRUE(r.error);
  EXPECT_FALSE(r.error->empty());
  EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'e3'"), "dirty");
  EXPECT_TRUE(google_events().empty());
  // The claim is free again.
  EXPECT_FALSE(extcal_round_running(kWs));
}

// Two computers of one account share the entries through the journal: what one made only
// it exports, the other learns the provider id from the journal, and a copy written there
// before the export was seen never takes the link away here. Alike at Google and Outlook.
struct LinkedProvider {
  const char* name;  // the link's provider, as the entries store it
  const char* calendar;
  const char* title_field;
  const char* create_route;
  const char* delete_route;
};
constexpr LinkedProvider kLinkedGoogle{"google", kGoogleCal, "summary", "POST /calendar/v3/calendars/{cal}/events",
                                       "DELETE /calendar/v3/calendars/{cal}/events/{id}"};
constexpr LinkedProvider kLinkedOutlook{"ms", "ann@contoso.example", "subject", "POST /v1.0/me/calendars/{cal}/events",
                                        "DELETE /v1.0/me/calendars/{cal}/events/{id}"};

void PrintTo(const LinkedProvider& p, std::ostream* os) { *os << p.name; }

class SharedAccountPushTest : public PushTest, public ::testing::WithParamInterface<LinkedProvider> {
 protected:
  const LinkedProvider& p() const { return GetParam(); }
  bool outlook() const { return std::string_view(p().name) == "ms"; }
  void link() {
    if (outlook()) link_ms();
    else link_google();
  }
  std::vector<Json> events() { return outlook() ? graph_events() : google_events(); }
  std::set<std::string> event_titles() {
    std::set<std::string> out;
    for (const auto& e : events()) out.insert(e[p().title_field].get<std::string>());
    return out;
  }
  // An event put at the provider as another client would, with the description given; its id.
  std::string put_at_provider(const std::string& key, const std::string& title, const std::string& notes = "") {
    if (!outlook()) {
      Json event = gtimed("gw-" + key, title, "2024-03-04T09:00:00Z", "2024-03-04T10:00:00Z");
      if (!notes.empty()) event["description"] = notes;
      return gput(event)["id"].get<std::string>();
    }
    Json event = {{"subject", title},
                  {"start", {{"dateTime", "2024-03-04T09:00:00"}, {"timeZone", "UTC"}}},
                  {"end", {{"dateTime", "2024-03-04T10:00:00"}, {"timeZone", "UTC"}}}};
    if (!notes.empty()) event["body"] = {{"contentType", "text"}, {"content", notes}};
    const Json made = mput(event, p().calendar);
    return made.is_object() ? made["id"].get<std::string>() : "";
  }
  // A row as the journal brings it from the other computer.
  void from_journal(Json row) {
    auto l = state->lock("test");
    auto done = sync::without_journal(**l, [&] { return sync::apply_remote_row(**l, "calendar_entries", "id", row); });
    ASSERT_TRUE(done) << done.error().message;
  }
  Json journal_row(const std::string& id, const std::string& title, const std::string& made_on) {
    return {{"id", id},         {"user_id", "A"},          {"workspace_id", kWs}, {"type", "event"},
            {"title", title},   {"start_unix", kMonday},   {"end_unix", kMonday + 3600},
            {"created_by", "A"}, {"sync_state", "dirty"},  {"made_on", made_on}, {"external_id", nullptr}};
  }
  // The row of an entry the other computer exported, as the journal brings it afterwards.
  Json exported_row(const std::string& id, const std::string& title, const std::string& external_id) {
    Json row = journal_row(id, title, "another-computer");
    row.update({{"external_provider", p().name}, {"external_id", external_id}, {"external_origin", "local"},
                {"external_calendar_id", p().calendar}, {"sync_state", "synced"}});
    return row;
  }
};

TEST_P(SharedAccountPushTest, OnlyTheComputerThatMadeAnEntryExportsIt) {
  link();
  add_entry("here", "C1 client call", kMonday, 1);
  from_journal(journal_row("there", "C2 planning", "another-computer"));
  // Made before computers were told apart: either may send it, as before.
  from_journal(journal_row("older", "Older entry", "x"));
  sql("UPDATE calendar_entries SET made_on = NULL WHERE id = 'older'");
  EXPECT_NE(text("SELECT made_on FROM calendar_entries WHERE id = 'here'"), "<null>");

  EXPECT_EQ(pushed(), 2u);
  EXPECT_EQ(event_titles(), (std::set<std::string>{"C1 client call", "Older entry"}));
  EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'there'"), "dirty");
  EXPECT_EQ(pushed(), 0u) << "the other computer's entry waits for its provider id";

  // Its export arrives through the journal: linked here, nothing sent.
  from_journal(exported_row("there", "C2 planning", "ext-there"));
  EXPECT_EQ(text("SELECT external_id FROM calendar_entries WHERE id = 'there'"), "ext-there");
  EXPECT_EQ(pushed(), 0u);

  // The other computer's edit of "here", written before it saw the export: the link stays,
  // the edit goes out as an update of the one event.
  const std::string linked = text("SELECT external_id FROM calendar_entries WHERE id = 'here'");
  Json stale = journal_row("here", "C1 client call (moved)", text("SELECT made_on FROM calendar_entries WHERE id = 'here'"));
  from_journal(stale);
  EXPECT_EQ(text("SELECT external_id FROM calendar_entries WHERE id = 'here'"), linked);
  EXPECT_EQ(pushed(), 1u);
  EXPECT_EQ(event_titles(), (std::set<std::string>{"C1 client call (moved)", "Older entry"}));
  EXPECT_EQ(requests(p().create_route)["count"], 2);
}

// A provider event is linked to one entry of a workspace: the journal's copy of an entry and
// a copy pulled from the provider here become one, whichever arrives second. The entry keeps
// one set of notes, and what the copy added to them goes to the other computers with it.
TEST_P(SharedAccountPushTest, ACopyPulledHereAndTheJournalsEntryBecomeOne) {
  link();
  const struct {
    const char* name;
    bool journal_first;
    const char* described;  // the event's description at the provider, as the entry's maker sent it
    const char* written;    // the notes the user wrote on the pulled copy, if any
    const char* notes;      // the one entry's notes
  } cases[] = {
      {"the journal first", true, "", nullptr, "Agenda"},
      {"the pull first, a note written on the copy", false, "", "Call Bo first", "Agenda\n\nCall Bo first"},
      {"the pull first, the copy holding the entry's own notes", false, "Agenda", nullptr, "Agenda"},
      {"the pull first, the entry's notes added to on the copy", false, "Agenda", "Agenda\n\nCall Bo first",
       "Agenda\n\nCall Bo first"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string made = "made-there-" + std::to_string(++n);
    const std::string ext = put_at_provider(made, "C1 client call " + made, c.described);
    auto of = [&](const std::string& what) {
      return text("SELECT " + what + " FROM calendar_entries WHERE external_id = '" + ext + "'");
    };
    Json exported = exported_row(made, "C1 client call " + made, ext);
    exported["notes"] = "Agenda";
    sql("DELETE FROM sync_outbox");
    if (c.journal_first) from_journal(exported);
    pulled();
    if (!c.journal_first) {
      EXPECT_EQ(of("COALESCE(notes, '')"), c.described);
      // The entry as its maker journals it, in the zone the copy shows: only the notes differ.
      const std::string tz = of("tz");
      exported.update({{"all_day", 0}, {"tz", tz == "<null>" ? Json() : Json(tz)}});
      // The user wrote on the pulled copy before the journal brought the entry.
      if (c.written) {
        sql(fmt::format("UPDATE calendar_entries SET notes = '{}' WHERE external_id = '{}'", c.written, ext));
      }
      sql("DELETE FROM sync_outbox");
      from_journal(exported);
    }
    EXPECT_EQ(of("COUNT(*)"), "1");
    EXPECT_EQ(of("id"), made);
    EXPECT_EQ(of("notes"), c.notes);
    EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0") << "nothing is deleted at the provider";
    if (!c.journal_first) {
      // The dropped copy goes on the other computers too, and so do the entry's notes when
      // the copy changed them.
      EXPECT_EQ(text("SELECT COUNT(*) FROM sync_outbox WHERE deleted = 1"), "1");
      EXPECT_EQ(text("SELECT COUNT(*) FROM sync_outbox WHERE id = '" + made + "' AND deleted = 0"),
                exported["notes"] == c.notes ? "0" : "1");
    }
    EXPECT_EQ(pushed(), 0u);
    pulled();
    EXPECT_EQ(of("COUNT(*)"), "1");
    EXPECT_EQ(of("notes"), c.notes);
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries"), std::to_string(n));
  EXPECT_EQ(events().size(), static_cast<std::size_t>(n));
  EXPECT_EQ(requests(p().delete_route)["count"], 0);
}

// The other computer's entry came through the journal before its export there did: the
// event it made, pulled here, is that entry, not a second one beside it.
TEST_P(SharedAccountPushTest, AnEventPulledBeforeItsEntrysExportArrivedIsThatEntry) {
  link();
  from_journal(journal_row("there", "C1 client call", "another-computer"));
  // One alike in all but its hour, and one made here, stay apart.
  Json later = journal_row("there-later", "C1 client call", "another-computer");
  later.update({{"start_unix", kMonday + 7200}, {"end_unix", kMonday + 10800}});
  from_journal(later);
  const std::string ext = put_at_provider("there", "C1 client call");
  pulled();
  EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries"), "2");
  EXPECT_EQ(text("SELECT id || '|' || external_origin || '|' || external_calendar_id FROM calendar_entries "
                 "WHERE external_id = '" + ext + "'"),
            std::string("there|local|") + p().calendar);
  EXPECT_EQ(text("SELECT external_id IS NULL FROM calendar_entries WHERE id = 'there-later'"), "1");
  EXPECT_EQ(pushed(), 0u) << "neither is sent from here";
  // The maker's export then arrives with the same link.
  from_journal(exported_row("there", "C1 client call", ext));
  pulled();
  EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries"), "2");
  EXPECT_EQ(events().size(), 1u);
}

// The event the other computer made for its entry was pulled here before the journal brought
// that entry, and the row the journal brings is still the one written before the export
// there: the pulled copy is that entry, at once, and stays one as the export's row and more
// pulls come after; nothing is deleted or sent to the provider for it. What the user does to
// the copy after it was merged away goes to the entry.
TEST_P(SharedAccountPushTest, AnEventPulledBeforeItsEntryCameAtAllIsThatEntry) {
  link();
  const std::string ext = put_at_provider("there", "C1 client call");
  pulled();
  // The user wrote on the pulled copy meanwhile.
  sql("UPDATE calendar_entries SET notes = 'Call Bo first' WHERE external_id = '" + ext + "'");
  const std::string copy = text("SELECT id FROM calendar_entries WHERE external_id = '" + ext + "'");
  sql("DELETE FROM sync_outbox");
  Json unexported = journal_row("there", "C1 client call", "another-computer");
  unexported.update({{"notes", "Agenda"}, {"user_id", "local"}, {"tz", "Europe/London"}});
  from_journal(unexported);
  auto linked = [&] {
    return text("SELECT id || '|' || external_origin || '|' || external_calendar_id || '|' || notes || '|' || "
                "sync_state || '|' || tz FROM calendar_entries WHERE external_id = '" + ext + "'");
  };
  // The maker's zone stays: the copy holds only the provider's rendering of it.
  const std::string one =
      std::string("there|local|") + p().calendar + "|Agenda\n\nCall Bo first|synced|Europe/London";
  EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries"), "1");
  EXPECT_EQ(linked(), one);
  EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0") << "nothing is deleted at the provider";
  EXPECT_EQ(text("SELECT COUNT(*) FROM sync_outbox WHERE id = '" + copy + "' AND deleted = 1"), "1")
      << "the dropped copy goes on the other computers too";
  EXPECT_EQ(pushed(), 0u) << "the entry's maker sends it";
  pulled();
  EXPECT_EQ(linked(), one);

  Json exported = exported_row("there", "C1 client call", ext);
  exported.update({{"notes", "Agenda\n\nCall Bo first"}, {"user_id", "local"}, {"tz", "Europe/London"}});
  from_journal(exported);
  pulled();
  EXPECT_EQ(linked(), one);

  // The copy was still on a screen here: its rename and its move go to the entry that stays.
  calendar::register_calendar_commands(*dispatcher);
  const Json renamed = {{"type", "event"}, {"title", "C1 client call (renamed)"}, {"workspaceId", kWs},
                        {"startUnix", kMonday}, {"endUnix", kMonday + 3600}};
  auto answer = call("update_entry", {{"id", copy}, {"input", renamed}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["id"], "there");
  ASSERT_TRUE(call("move_entry", {{"id", copy}, {"startUnix", kMonday + 600}, {"endUnix", kMonday + 4200}}));
  EXPECT_EQ(text("SELECT title || '|' || (start_unix - " + std::to_string(kMonday) +
                 ") FROM calendar_entries WHERE id = 'there'"),
            "C1 client call (renamed)|600");
  EXPECT_EQ(pushed(), 1u);
  EXPECT_EQ(event_titles(), (std::set<std::string>{"C1 client call (renamed)"}));
  // And its delete removes that entry, here and at the provider.
  ASSERT_TRUE(call("delete_entry", {{"id", copy}}));
  EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries"), "0");
  EXPECT_EQ(pushed(), 1u);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(requests(p().create_route)["count"], 0);
  EXPECT_EQ(requests(p().delete_route)["count"], 1);
}

// Rows the journal brings that are not a pulled event's entry stay beside its copy.
TEST_P(SharedAccountPushTest, OnlyTheOtherComputersLikeSingleEventIsAPulledCopysEntry) {
  link();
  const std::string here = text("SELECT value FROM app_settings WHERE key = 'calendar.computer_id'");
  const struct {
    const char* what;
    Json change;
  } cases[] = {
      {"another hour", {{"start_unix", kMonday + 7200}, {"end_unix", kMonday + 10800}}},
      {"another end", {{"end_unix", kMonday + 1800}}},
      {"another title", {{"title", "Another title"}}},
      {"made on this computer", {{"made_on", here}}},
      {"a series", {{"recurrence_rule", "FREQ=WEEKLY"}}},
      {"a task", {{"type", "task"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "apart-" + std::to_string(++n), title = "Call " + std::to_string(n);
    const std::string ext = put_at_provider(id, title);
    pulled();
    Json row = journal_row(id, title, "another-computer");
    row.update(c.change);
    from_journal(row);
    EXPECT_EQ(text("SELECT COALESCE(external_id, '-') FROM calendar_entries WHERE id = '" + id + "'"), "-");
    EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries WHERE external_id = '" + ext +
                   "' AND external_origin = 'provider'"),
              "1");
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries"), std::to_string(2 * n));
}

// The user renamed the pulled copy here before the journal brought the entry it is a copy
// of, or the other computer renamed its pulled copy before seeing the entry made here:
// either way the rename stays on the one entry and goes to the provider as an edit of its
// one event; the copy's notes join the entry's. A rename here in the second of the entry's
// stamp is not older than the entry: it stays too.
TEST_P(SharedAccountPushTest, AnEditOfACopyDroppedByAMergeStaysOnTheEntry) {
  link();
  const std::string patch = outlook() ? "PATCH /v1.0/me/calendars/{cal}/events/{id}"
                                      : "PATCH /calendar/v3/calendars/{cal}/events/{id}";
  // Here the copy is pulled and renamed; the journal then brings the other computer's entry.
  const struct {
    const char* when;
    std::int64_t after;  // seconds from the entry's stamp to the rename
  } renames[] = {{"renamed seconds after the entry's stamp", 5}, {"renamed in the second of the entry's stamp", 0}};
  std::set<std::string> titles;
  int n = 0;
  for (const auto& r : renames) {
    SCOPED_TRACE(r.when);
    const std::string made = "made-there-" + std::to_string(++n), title = "C2 planning " + std::to_string(n);
    const std::string theirs = put_at_provider(made, title);
    pulled();
    const std::string copy = " FROM calendar_entries WHERE external_id = '" + theirs + "'";
    const std::int64_t stamp = std::stoll(text("SELECT updated_at" + copy));
    sql(fmt::format("UPDATE calendar_entries SET title = '{} (renamed here)', notes = 'Room 4', updated_at = {} "
                    "WHERE external_id = '{}'",
                    title, stamp + r.after, theirs));
    Json exported = exported_row(made, title, theirs);
    exported.update({{"notes", "Agenda"}, {"updated_at", stamp}});
    sql("DELETE FROM sync_outbox");
    from_journal(exported);
    EXPECT_EQ(text("SELECT COUNT(*)" + copy), "1");
    EXPECT_EQ(text("SELECT id || '|' || title || '|' || notes || '|' || sync_state" + copy),
              made + "|" + title + " (renamed here)|Agenda\n\nRoom 4|dirty");
    EXPECT_EQ(text("SELECT COUNT(*) FROM sync_outbox WHERE id = '" + made + "' AND deleted = 0"), "1")
        << "the rename goes to the other computer";
    EXPECT_EQ(pushed(), 1u);
    titles.insert(title + " (renamed here)");
    EXPECT_EQ(event_titles(), titles);
    EXPECT_EQ(requests(patch)["count"], n);
  }

  // There the copy was renamed; its row arrives after the entry made here was exported. It
  // was pulled there with the notes sent from here, which stay once.
  add_entry("mine", "C1 client call", kMonday, 1);
  ASSERT_EQ(pushed(), 1u);
  const std::string mine = text("SELECT external_id FROM calendar_entries WHERE id = 'mine'");
  const std::int64_t stamp = std::stoll(text("SELECT updated_at FROM calendar_entries WHERE id = 'mine'"));
  Json copy = journal_row("copy-there", "C1 client call (renamed there)", "another-computer");
  copy.update({{"external_provider", p().name}, {"external_id", mine}, {"external_origin", "provider"},
               {"external_calendar_id", p().calendar}, {"updated_at", stamp + 5}, {"sync_state", "synced"},
               {"notes", "Bring the plan"}});
  sql("DELETE FROM sync_outbox");
  from_journal(copy);
  EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries WHERE external_id = '" + mine + "'"), "1");
  // The provider hears of it from the computer where it was made, as the case above shows.
  EXPECT_EQ(text("SELECT id || '|' || title || '|' || notes FROM calendar_entries WHERE external_id = '" + mine + "'"),
            "mine|C1 client call (renamed there)|Bring the plan");
  EXPECT_EQ(text("SELECT COUNT(*) FROM sync_outbox WHERE id = 'mine' AND deleted = 0"), "1");

  // A copy whose only change is a note written on it there: the note joins the entry's and
  // goes to the other computers with it.
  Json noted = copy;
  noted.update({{"id", "noted-copy"}, {"notes", "Bring the plan\n\nRoom 4"}});
  sql("DELETE FROM sync_outbox");
  from_journal(noted);
  EXPECT_EQ(text("SELECT title || '|' || notes FROM calendar_entries WHERE id = 'mine'"),
            "C1 client call (renamed there)|Bring the plan\n\nRoom 4");
  EXPECT_EQ(text("SELECT COUNT(*) FROM sync_outbox WHERE id = 'mine' AND deleted = 0"), "1");

  // An older copy changes nothing of the entry (the entry holds its notes already), and
  // nothing of it goes out.
  Json stale = copy;
  stale.update({{"id", "stale-copy"}, {"title", "C1 old title"}, {"updated_at", 0}});
  sql("DELETE FROM sync_outbox");
  from_journal(stale);
  EXPECT_EQ(text("SELECT title || '|' || notes FROM calendar_entries WHERE id = 'mine'"),
            "C1 client call (renamed there)|Bring the plan\n\nRoom 4");
  EXPECT_EQ(text("SELECT COUNT(*) FROM sync_outbox WHERE id = 'mine'"), "0");
  EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries"), std::to_string(n + 1));
  EXPECT_EQ(requests(p().delete_route)["count"], 0);
}

// A delete on this computer goes to the provider; the same delete arriving through the
// journal does only for an entry made here, so one entry's delete sends one DELETE.
TEST_P(SharedAccountPushTest, ADeleteFromTheJournalIsSentOnlyByTheComputerThatMadeTheEntry) {
  link();
  add_entry("mine", "Mine", kMonday, 1);
  from_journal(journal_row("theirs", "Theirs", "another-computer"));
  ASSERT_EQ(pushed(), 1u);
  const Json exported = exported_row("theirs", "Theirs", "ext-theirs");
  from_journal(exported);
  const std::string mine = text("SELECT external_id FROM calendar_entries WHERE id = 'mine'");
  {
    auto l = state->lock("test");
    for (const char* id : {"mine", "theirs"}) {
      auto gone = sync::without_journal(**l, [&] {
        return (*l)->execute("DELETE FROM calendar_entries WHERE id = ?1", std::string(id));
      });
      ASSERT_TRUE(gone) << gone.error().message;
    }
  }
  EXPECT_EQ(text("SELECT GROUP_CONCAT(external_id) FROM extcal_tombstones"), mine);
  // Deleted here by the user, the other computer's entry is sent from here.
  from_journal(exported);
  sql("DELETE FROM calendar_entries WHERE id = 'theirs'");
  EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones WHERE external_id = 'ext-theirs'"), "1");
}

// "Keep mine" on a linked entry whose title a later rename on the other computer replaced,
// here and at the provider: the kept title is written over the entry as the user's own edit
// here, and goes to the provider the way that edit goes. An entry made here goes by its dirty
// mark; an imported one never without the user's consent, which the queue then sends against
// the title the user saw replaced.
TEST_P(SharedAccountPushTest, AKeptTitleGoesToTheProviderAsTheUsersEditDoes) {
  link();
  calendar::register_calendar_commands(*dispatcher);
  register_writeback_commands(*dispatcher);
  const struct {
    const char* name;
    bool imported;
    bool sent_first;  // this computer's rename reached the provider before the other's came
  } cases[] = {{"made here, renamed offline", false, false},
               {"made here, the rename sent first", false, true},
               {"imported", true, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "made-here-" + std::to_string(++n), ext;
    if (c.imported) {
      ext = put_at_provider("imported", "Review");
      pulled();
      id = text("SELECT id FROM calendar_entries WHERE external_id = '" + ext + "'");
    } else {
      add_entry(id, "Review", kMonday, 1);
      sql("UPDATE calendar_entries SET user_id = 'local' WHERE id = '" + id + "'");
      ASSERT_EQ(pushed(), 1u);
      ext = text("SELECT external_id FROM calendar_entries WHERE id = '" + id + "'");
    }
    auto of = [&](const std::string& what) {
      return text("SELECT " + what + " FROM calendar_entries WHERE id = '" + id + "'");
    };
    auto title_there = [&] {
      for (const auto& e : events())
        if (e["id"] == ext) return e[p().title_field].get<std::string>();
      return std::string("<none>");
    };
    auto agreed = [&](const std::string& before) {
      const Json base = {{"title", before}, {"startUnix", kMonday}, {"endUnix", kMonday + 3600}, {"allDay", false}};
      return call("extcal_writeback_queue", {{"entryId", id}, {"action", "update"}, {"fields", {"title"}}, {"base", base}});
    };
    ASSERT_EQ(of("external_origin"), c.imported ? "provider" : "local");

    // The user's rename here, as the calendar saves it.
    const Json renamed = {{"type", "event"}, {"title", "Review A"}, {"workspaceId", kWs},
                          {"startUnix", kMonday}, {"endUnix", kMonday + 3600}};
    ASSERT_TRUE(call("update_entry", {{"id", id}, {"input", renamed}}));
    EXPECT_EQ(of("sync_state"), c.imported ? "synced" : "dirty");
    if (c.sent_first) {
      ASSERT_EQ(pushed(), 1u);
    }
    Json mine;
    {
      auto l = state->lock("test");
      mine = sync::read_synced_record(**l, "calendar_entries", "id", id).value().value();
    }
    // The other computer's later rename, through the journal; it reaches the provider too
    // (an imported entry's by that computer's consent).
    Json theirs = mine;
    theirs.update({{"title", "Review B2"}, {"updated_at", mine["updated_at"].get<std::int64_t>() + 60},
                   {"sync_state", c.imported ? "synced" : "dirty"}});
    from_journal(theirs);
    if (c.imported) {
      ASSERT_EQ(*agreed("Review"), Json(true));
    }
    ASSERT_EQ(pushed(), 1u);
    ASSERT_EQ(title_there(), "Review B2");
    ASSERT_EQ(of("title || '|' || sync_state"), "Review B2|synced");

    {
      auto l = state->lock("test");
      std::vector<sync::ReplacedChange> lost{{"calendar_entries", id, "Review A", std::string(kWs), "newer copy pulled",
                                              mine, {}, sync::read_synced_record(**l, "calendar_entries", "id", id).value(),
                                              clock.now_ms()}};
      sync::keep_replaced_versions(**l, lost, clock.now_ms());
      ASSERT_EQ(sync::kept_versions(**l, clock.now_ms()).value().size(), 1u);
      auto kept = sync::keep_mine(**l, "calendar_entries", id, clock.now_ms());
      ASSERT_TRUE(kept) << kept.error().message;
    }
    EXPECT_EQ(of("title"), "Review A");
    if (c.imported) {
      EXPECT_EQ(of("sync_state"), "synced");
      EXPECT_EQ(pushed(), 0u) << "an imported entry goes only with the user's consent";
      EXPECT_EQ(title_there(), "Review B2");
      ASSERT_EQ(*agreed("Review B2"), Json(true));
    } else {
      EXPECT_EQ(of("sync_state"), "dirty");
    }
    EXPECT_EQ(pushed(), 1u);
    EXPECT_EQ(title_there(), "Review A");
    EXPECT_EQ(of("title || '|' || sync_state"), "Review A|synced");
    EXPECT_EQ(pushed(), 0u);
  }
}

// An imported entry the other computer renamed later: when this computer's copy is only
// the provider's, nothing of the user's was lost; when it is the user's rename, written back
// to the provider with consent, that rename is kept and offered like any other.
TEST_P(SharedAccountPushTest, ARenameWrittenBackAndReplacedLaterIsKeptForItsUser) {
  link();
  calendar::register_calendar_commands(*dispatcher);
  register_writeback_commands(*dispatcher);
  const struct {
    const char* name;
    bool renamed_here;
    std::size_t kept;
  } cases[] = {{"the provider's copy only", false, 0u}, {"renamed here and written back", true, 1u}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ext = put_at_provider("imported-" + std::to_string(++n), "Review");
    pulled();
    const std::string id = text("SELECT id FROM calendar_entries WHERE external_id = '" + ext + "'");
    if (c.renamed_here) {
      const Json renamed = {{"type", "event"}, {"title", "Review A"}, {"workspaceId", kWs},
                            {"startUnix", kMonday}, {"endUnix", kMonday + 3600}};
      ASSERT_TRUE(call("update_entry", {{"id", id}, {"input", renamed}}));
      const Json base = {{"title", "Review"}, {"startUnix", kMonday}, {"endUnix", kMonday + 3600}, {"allDay", false}};
      ASSERT_EQ(*call("extcal_writeback_queue", {{"entryId", id}, {"action", "update"}, {"fields", {"title"}}, {"base", base}}),
                Json(true));
      ASSERT_EQ(pushed(), 1u);
    }
    Json mine;
    {
      auto l = state->lock("test");
      mine = sync::read_synced_record(**l, "calendar_entries", "id", id).value().value();
    }
    Json theirs = mine;
    theirs.update({{"title", "Review B2"}, {"updated_at", mine["updated_at"].get<std::int64_t>() + 60}});
    from_journal(theirs);
    auto l = state->lock("test");
    std::vector<sync::ReplacedChange> lost{{"calendar_entries", id, mine["title"].get<std::string>(), std::string(kWs),
                                            "newer copy pulled", mine, {},
                                            sync::read_synced_record(**l, "calendar_entries", "id", id).value(),
                                            clock.now_ms()}};
    sync::keep_replaced_versions(**l, lost, clock.now_ms());
    EXPECT_EQ(sync::kept_versions(**l, clock.now_ms()).value().size(), c.kept);
  }
}

INSTANTIATE_TEST_SUITE_P(BothProviders, SharedAccountPushTest, ::testing::Values(kLinkedGoogle, kLinkedOutlook),
                         [](const auto& info) { return std::string_view(info.param.name) == "ms" ? "Outlook" : "Google"; });

// All-day events are days on the wall calendar: pulled from either provider or made here and
// pushed there, one covers exactly its days in whatever zone the computer is in, from
// UTC-11 to UTC+14, across Denver's spring clock change too.
class AllDayZoneTest : public PushTest, public ::testing::WithParamInterface<const char*> {
 protected:
  struct Span {
    const char* first;
    const char* end;  // the day after the last
    std::vector<std::string> days;
  };
  const std::vector<Span> spans = {{"2024-03-12", "2024-03-13", {"2024-03-12"}},
                                   {"2024-03-09", "2024-03-12", {"2024-03-09", "2024-03-10", "2024-03-11"}}};
  // The local days an entry shows on, as the calendar screen places one.
  static std::vector<std::string> shown_on(std::int64_t start, std::int64_t end) {
    std::vector<std::string> out;
    for (std::int64_t at = start; at < end; at = *next_day_start(at)) out.push_back(local_day(at));
    return out;
  }
  void add_all_day(const std::string& id, const std::string& ws, const Span& s) {
    sql(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, "
                    "all_day, planned_date, created_by, updated_at) VALUES ('{}', 'A', '{}', 'event', '{}', {}, {}, "
                    "1, '{}', 'A', 1)",
                    id, ws, id, *day_start_of(s.first), *day_start_of(s.end), s.first));
  }
  std::pair<std::int64_t, std::int64_t> times_of(const std::string& title) {
    const std::string where = " FROM calendar_entries WHERE all_day = 1 AND title = '" + title + "'";
    return {number("SELECT start_unix" + where), number("SELECT end_unix" + where)};
  }
};

TEST_P(AllDayZoneTest, ADateOnlyValueIsThatLocalDayPulledAndPushed) {
  zv::testing::ZoneScope zone(GetParam());
  link_google(kWs);
  link_ms(kWs2);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Span& s = spans[i];
    put_all_day_at_providers(i, s.first, s.end);
    add_all_day(fmt::format("To Google {}", i), kWs, s);
    add_all_day(fmt::format("To Outlook {}", i), kWs2, s);
  }
  EXPECT_EQ(pushed(kWs), 2u);
  EXPECT_EQ(pushed(kWs2), 2u);
  pulled(kWs);
  pulled(kWs2);

  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Span& s = spans[i];
    for (const char* kind : {"From Google {}", "From Outlook {}", "To Google {}", "To Outlook {}"}) {
      const std::string title = fmt::format(fmt::runtime(kind), i);
      const auto [start, end] = times_of(title);
      EXPECT_EQ(start, day_start_of(s.first)) << title;
      EXPECT_EQ(end, day_start_of(s.end)) << title;
      EXPECT_EQ(shown_on(start, end), s.days) << title;
    }
    // What went out is the dates alone, and reads back as the same day.
    for (const auto& e : google_events()) {
      if (e["summary"] != fmt::format("To Google {}", i)) continue;
      EXPECT_EQ(e["start"], (Json{{"date", s.first}})) << e.dump();
      EXPECT_EQ(e["end"], (Json{{"date", s.end}})) << e.dump();
      EXPECT_EQ(provider_event_time(e, "start").instant, day_start_of(s.first));
    }
    for (const auto& e : graph_events()) {
      if (e["subject"] != fmt::format("To Outlook {}", i)) continue;
      EXPECT_EQ(e["isAllDay"], true) << e.dump();
      EXPECT_EQ(e["start"]["dateTime"], std::string(s.first) + "T00:00:00.0000000") << e.dump();
      EXPECT_EQ(e["end"]["dateTime"], std::string(s.end) + "T00:00:00.0000000") << e.dump();
      const ProviderEvent back = map_graph_event(e, e["id"], {});
      EXPECT_EQ(back.start, day_start_of(s.first));
      EXPECT_EQ(back.end, day_start_of(s.end));
    }
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries"), "8");
  EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries WHERE sync_state IS NOT 'synced'"), "0");
}

INSTANTIATE_TEST_SUITE_P(WestToEast, AllDayZoneTest,
                         ::testing::Values("Pacific/Pago_Pago", "America/Denver", "UTC", "Asia/Kolkata",
                                           "Pacific/Kiritimati"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (auto& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// An all-day entry is its dates, not the midnights of the zone it was pulled or made in:
// pulled from either provider or made here in one zone, then read after a restart in
// another (and pushed from there), and read on the account's other computer in that zone
// from the journal's copy, one day covers one day and a three-day offsite three.
using zv::testing::ZonePair;

class AllDayZonePairTest : public PushTest, public ::testing::WithParamInterface<ZonePair> {
 protected:
  struct Span {
    const char* first;
    const char* end;  // the day after the last
    std::vector<std::string> days;
  };
  const std::vector<Span> spans = {{"2024-03-19", "2024-03-20", {"2024-03-19"}},
                                   {"2024-03-19", "2024-03-22", {"2024-03-19", "2024-03-20", "2024-03-21"}}};
  static std::vector<std::string> shown_on(const calendar::CalendarEntry& e) {
    std::vector<std::string> out;
    if (!e.start_unix || !e.end_unix) return out;
    for (std::int64_t at = *e.start_unix; at < *e.end_unix && out.size() < 10; at = *next_day_start(at))
      out.push_back(local_day(at));
    return out;
  }
  // Every entry by title, as the calendar reads it on the computer of `db`.
  static std::map<std::string, calendar::CalendarEntry> entries(store::Db& db) {
    std::map<std::string, calendar::CalendarEntry> out;
    auto st = db.prepare(fmt::format("SELECT {} FROM calendar_entries", calendar::ENTRY_COLUMNS));
    EXPECT_TRUE(st);
    for (auto& e : calendar::collect_entries(*st)) out[e.title] = e;
    return out;
  }
  void expect_days(store::Db& db, const std::string& where) {
    const auto all = entries(db);
    for (std::size_t i = 0; i < spans.size(); ++i) {
      for (const char* kind : {"From Google {}", "From Outlook {}", "To Google {}", "To Outlook {}"}) {
        const std::string title = fmt::format(fmt::runtime(kind), i);
        auto it = all.find(title);
        ASSERT_NE(it, all.end()) << where << ": " << title;
        EXPECT_EQ(shown_on(it->second), spans[i].days) << where << ": " << title;
        EXPECT_EQ(it->second.start_date, spans[i].first) << where << ": " << title;
        EXPECT_EQ(it->second.end_date, spans[i].end) << where << ": " << title;
      }
    }
  }
};

TEST_P(AllDayZonePairTest, AnAllDayEntryCoversItsDatesInTheZoneItIsReadIn) {
  std::vector<Json> journal;
  {
    zv::testing::ZoneScope zone(GetParam().made);
    link_google(kWs);
    link_ms(kWs2);
    auto l = state->lock("test");
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const Span& s = spans[i];
      put_all_day_at_providers(i, s.first, s.end);
      for (auto [title, ws] : {std::pair{"To Google {}", kWs}, std::pair{"To Outlook {}", kWs2}}) {
        // As the entry editor gives an all-day event: the midnights of its first day and of
        // the day after its last, in the zone it is made in.
        calendar::EntryInput in;
        in.type = "event";
        in.title = fmt::format(fmt::runtime(title), i);
        in.workspace_id = ws;
        in.all_day = true;
        in.start_unix = day_start_of(s.first);
        in.end_unix = day_start_of(s.end);
        in.planned_date = s.first;
        ASSERT_TRUE(calendar::insert_entry(**l, in, std::string("A"), 1));
      }
    }
  }
  {
    zv::testing::ZoneScope zone(GetParam().made);
    pulled(kWs);
    pulled(kWs2);
    auto l = state->lock("test");
    auto st = (*l)->prepare("SELECT id FROM calendar_entries");
    ASSERT_TRUE(st);
    std::vector<std::string> ids;
    while (*st->step()) ids.push_back(st->text(0));
    for (const auto& id : ids) journal.push_back(**sync::read_synced_record(**l, "calendar_entries", "id", id));
  }

  zv::testing::ZoneScope zone(GetParam().read);
  // A restart in the other zone: the same rows, read again, pulled again, pushed from here.
  {
    auto l = state->lock("test");
    ASSERT_TRUE(calendar::ensure_calendar_schema(**l));
    expect_days(**l, "after the restart");
  }
  EXPECT_EQ(pushed(kWs), 2u);
  EXPECT_EQ(pushed(kWs2), 2u);
  pulled(kWs);
  pulled(kWs2);
  {
    auto l = state->lock("test");
    expect_days(**l, "after a pull there");
  }
  for (std::size_t i = 0; i < spans.size(); ++i) {
    for (const auto& e : google_events()) {
      if (e["summary"] != fmt::format("To Google {}", i)) continue;
      EXPECT_EQ(e["start"], (Json{{"date", spans[i].first}})) << e.dump();
      EXPECT_EQ(e["end"], (Json{{"date", spans[i].end}})) << e.dump();
    }
    for (const auto& e : graph_events()) {
      if (e["subject"] != fmt::format("To Outlook {}", i)) continue;
      EXPECT_EQ(e["start"]["dateTime"], std::string(spans[i].first) + "T00:00:00.0000000") << e.dump();
      EXPECT_EQ(e["end"]["dateTime"], std::string(spans[i].end) + "T00:00:00.0000000") << e.dump();
    }
  }

  // The account's other computer, in the zone read in, from what the journal carried.
  zv::testing::TempDir other_dir{"zv-extcal-other"};
  auto other = store::open_account_db(other_dir.path, "acc", store::DbKey::from_hex(std::string(64, 'c')).value());
  ASSERT_TRUE(other) << other.error().message;
  for (const auto& row : journal) {
    auto done = sync::without_journal(*other, [&] { return sync::apply_remote_row(*other, "calendar_entries", "id", row); });
    ASSERT_TRUE(done) << done.error().message;
  }
  expect_days(*other, "on the other computer");
}

// A row pulled before dates were kept, first opened in a zone far from the one it was
// pulled in, can only guess its dates from its instants; the next full read of the calendar
// gives it the provider's own, though the event did not change there.
TEST_F(PushTest, AnOlderPulledRowTakesTheProvidersDatesOnTheNextFullRead) {
  {
    zv::testing::ZoneScope zone("Pacific/Kiritimati");
    link_google(kWs);
    link_ms(kWs2);
    gput({{"id", "gday"}, {"summary", "From Google"}, {"start", {{"date", "2024-03-19"}}}, {"end", {{"date", "2024-03-20"}}}});
    mput({{"subject", "From Outlook"},
          {"isAllDay", true},
          {"start", {{"dateTime", "2024-03-19T00:00:00"}, {"timeZone", "UTC"}}},
          {"end", {{"dateTime", "2024-03-20T00:00:00"}, {"timeZone", "UTC"}}}});
    pulled(kWs);
    pulled(kWs2);
    sql("UPDATE calendar_entries SET start_date = NULL, end_date = NULL");
  }
  zv::testing::ZoneScope zone("Pacific/Pago_Pago");
  {
    auto l = state->lock("test");
    ASSERT_TRUE(calendar::ensure_calendar_schema(**l));
  }
  EXPECT_EQ(text("SELECT group_concat(start_date, ' ') FROM calendar_entries"), "2024-03-17 2024-03-17")
      << "a day away from the dates, guessed from the midnights of a zone 25 hours ahead";
  sql(fmt::format("DELETE FROM app_settings WHERE key IN ('extcal.{}.sync_cursor', 'extcal.{}.sync_cursor')", kWs, kWs2));
  pulled(kWs);
  pulled(kWs2);
  EXPECT_EQ(text("SELECT group_concat(start_date || '..' || end_date, ' ') FROM calendar_entries"),
            "2024-03-19..2024-03-20 2024-03-19..2024-03-20");
}

INSTANTIATE_TEST_SUITE_P(MadeInOneZoneReadInAnother, AllDayZonePairTest, ::testing::ValuesIn(zv::testing::kZonePairs),
                         zv::testing::zone_pair_name<::testing::TestParamInfo<ZonePair>>);

TEST_F(PushTest, DirtyEntriesAreReadOldestFirstAndOnlyTheAuthoredOnes) {
  link_google();
  add_entry("new", "New", kMonday, 30);
  add_entry("old", "Old", kMonday, 10);
  sql("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, created_by, updated_at) "
      "VALUES ('theirs', 'B', '" + std::string(kWs) + "', 'event', 'Theirs', 1, 'B', 0), "
      "('rem', 'A', '" + std::string(kWs) + "', 'reminder', 'Rem', 1, 'A', 0)");
  auto l = state->lock("test");
  auto rows = read_dirty_entries(**l, kWs, std::string("A"), false, "google", kGoogleCal);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, "old");
  EXPECT_EQ((*rows)[1].id, "new");
  EXPECT_EQ((*rows)[0].notes, "Bring the plan");
  EXPECT_EQ(read_dirty_entries(**l, kWs, std::nullopt, false, "google", kGoogleCal)->size(), 0u);
}

TEST_F(PushTest, ThePreparationSettlesWhatIsNeverSentAndHonoursTheExportSwitch) {
  link_google();
  // An imported entry marked dirty, and one exported from here that gained guests.
  sql(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, external_provider, "
                  "external_id, external_origin, attendee_emails, sync_state) VALUES "
                  "('imp', 'A', '{0}', 'event', 'Imported', 1, 'google', 'x1', 'provider', NULL, 'dirty'), "
                  "('met', 'A', '{0}', 'event', 'Meeting', 1, 'google', 'x2', 'local', '[\"bo@example.com\"]', 'dirty')",
                  kWs));
  EXPECT_EQ(pushed(), 0u);
  EXPECT_EQ(text("SELECT GROUP_CONCAT(sync_state) FROM calendar_entries"), "synced,synced");
  EXPECT_EQ(requests("POST /calendar/v3/calendars/{cal}/events")["count"], 0);

  // Export off: what waits is settled, nothing is sent, and local deletes are dropped.
  add_entry("e1", "Mine", kMonday);
  ASSERT_TRUE(call("extcal_set_export_local", {{"workspaceId", kWs}, {"on", false}}));
  EXPECT_EQ(pushed(), 0u);
  EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'e1'"), "synced");
  EXPECT_TRUE(google_events().empty());

  // "never": waiting consented deletes go unsent, with their line.
  ASSERT_TRUE(call("extcal_set_writeback_pref", {{"workspaceId", kWs}, {"pref", "never"}}));
  sql(fmt::format("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES "
                  "('google', 'x9', '{}', 'provider', '{}')",
                  kWs, kGoogleCal));
  LogCapture log;
  EXPECT_EQ(pushed(), 0u);
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: {} is set to never - 1 waiting consented change(s) dropped", kWs)));
  EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0");
  EXPECT_EQ(requests("DELETE /calendar/v3/calendars/{cal}/events/{id}")["count"], 0);
}

TEST(PushChecks, TheProvidersCopyDecidesWhetherADeleteGoes) {
  struct Case {
    const char* name;
    int status;
    Json body;
    EventCheck google, graph;
  };
  const Json me = {{"email", "ann@example.com"}, {"self", true}};
  const Json guest = {{"email", "bo@example.com"}};
  const Json ms_guest = {{"emailAddress", {{"address", "bo@example.com"}}}};
  for (const auto& c : std::vector<Case>{
           {"plain", 200, Json::object(), EventCheck::Clear, EventCheck::Clear},
           {"not an object", 200, Json(), EventCheck::CheckFailed, EventCheck::CheckFailed},
           {"cancelled, not mine", 200, {{"status", "cancelled"}, {"organizer", guest}}, EventCheck::Gone,
            EventCheck::Clear},
           {"organised by me", 200, {{"organizer", me}}, EventCheck::Clear, EventCheck::Clear},
           {"organised by another", 200, {{"organizer", guest}}, EventCheck::NotOrganiser, EventCheck::Clear},
           {"graph not organiser", 200, {{"isOrganizer", false}}, EventCheck::Clear, EventCheck::NotOrganiser},
           {"graph master not mine", 200, {{"type", "seriesMaster"}, {"isOrganizer", false}}, EventCheck::Clear,
            EventCheck::SeriesMaster},
           {"google guests", 200, {{"attendees", Json::array({guest})}}, EventCheck::HasGuests, EventCheck::Clear},
           {"graph guests", 200, {{"attendees", Json::array({ms_guest})}}, EventCheck::Clear, EventCheck::HasGuests},
           {"404", 404, Json(), EventCheck::Gone, EventCheck::Gone},
           {"410", 410, Json(), EventCheck::Gone, EventCheck::Gone},
           {"429", 429, Json(), EventCheck::RateLimited, EventCheck::RateLimited},
           {"403", 403, Json(), EventCheck::CheckFailed, EventCheck::CheckFailed},
           {"500", 500, Json(), EventCheck::CheckFailed, EventCheck::CheckFailed}}) {
    EXPECT_EQ(classify_google_event(c.status, c.body), c.google) << c.name;
    EXPECT_EQ(classify_graph_event(c.status, c.body), c.graph) << c.name;
  }
}

TEST_F(PushTest, AnOwnDeleteOfAnEventThatGainedGuestsIsDroppedUnsent) {
  link_google();
  add_entry("e1", "Soon a meeting", kMonday);
  add_entry("e2", "Taken over", kMonday + 3600);
  ASSERT_EQ(pushed(), 2u);
  const auto events = google_events();
  ASSERT_EQ(events.size(), 2u);
  const std::string met = events[0]["summary"] == "Soon a meeting" ? events[0]["id"] : events[1]["id"];
  const std::string other = met == events[0]["id"] ? events[1]["id"] : events[0]["id"];
  ASSERT_EQ(control(fmt::format("/control/google/events/{}/{}/guests", kGoogleCal, met),
                    {{"attendees", Json::array({{{"email", "bo@example.com"}}})}}),
            200);
  ASSERT_EQ(control(fmt::format("/control/google/events/{}/{}/organizer", kGoogleCal, other), {{"self", false}}), 200);
  sql("DELETE FROM calendar_entries");
  LogCapture log;
  EXPECT_EQ(pushed(), 0u);
  EXPECT_EQ(requests("DELETE /calendar/v3/calendars/{cal}/events/{id}")["count"], 0);
  EXPECT_EQ(google_events().size(), 2u);
  EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0");
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: delete of one of ours for {} dropped - not sent, its Google copy has guests", short_event_id(met))));
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: delete of one of ours for {} dropped - not sent, not the organiser in Google", short_event_id(other))));
}

TEST(PushBodies, TimesAndBodiesPerProvider) {
  // An all-day entry's day is read from its instant where it has no dates: in UTC here.
  zv::testing::ZoneScope zone("UTC");
  EXPECT_EQ(google_event_time(kMonday, false, std::string("America/New_York"), false),
            (Json{{"dateTime", "2024-03-04T09:00:00+00:00"}, {"timeZone", "America/New_York"}}));
  EXPECT_EQ(google_event_time(kMonday, true, std::nullopt, true),
            (Json{{"date", "2024-03-04"}, {"dateTime", nullptr}, {"timeZone", nullptr}}));
  EXPECT_EQ(google_event_time(kMonday, false, std::string("UTC"), true)["date"], nullptr);
  EXPECT_EQ(graph_utc_time(kMonday), (Json{{"dateTime", "2024-03-04T09:00:00"}, {"timeZone", "UTC"}}));
  EXPECT_EQ(graph_all_day_time(kMonday)["dateTime"], "2024-03-04T00:00:00");

  struct Case {
    const char* name;
    bool microsoft;
    int status;
    const char* text;
    bool read_only;
  };
  for (const auto& c : std::vector<Case>{{"google writer access", false, 403, "You need to have Writer Access", true},
                                         {"google level", false, 403, "reason: requiredAccessLevel", true},
                                         {"google 400", false, 400, "writer access", false},
                                         {"outlook", true, 400, "A READ-ONLY CALENDAR", true},
                                         {"outlook 403", true, 403, "read-only calendar", false},
                                         {"outlook other", true, 400, "bad", false}}) {
    EXPECT_EQ(is_read_only_refusal(c.microsoft, c.status, c.text), c.read_only) << c.name;
  }
}

TEST_F(PushTest, AnAllDayEntryWithoutAnEndIsSentAsOneDay) {
  link_google();
  sql(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, all_day, "
                  "created_by) VALUES ('d', 'A', '{}', 'event', 'Day', 1709510400, 1, 'A')",
                  kWs));
  EXPECT_EQ(pushed(), 1u);
  const auto e = google_events().at(0);
  EXPECT_EQ(e["start"], (Json{{"date", "2024-03-04"}}));
  EXPECT_EQ(e["end"], (Json{{"date", "2024-03-05"}}));
}

// The day after a day is the next date on the calendar, on the days the clocks change too
// (Denver's 23-hour 8 March and 25-hour 1 November 2026): an all-day event without an end
// and a task planned for the day go out as that one day to either provider.
TEST_F(PushTest, ADayWithoutAnEndEndsOnTheNextDateAcrossAClockChange) {
  zv::testing::ZoneScope zone("America/Denver");
  link_google(kWs);
  link_ms(kWs2);
  const struct {
    const char* day;
    const char* next;
  } days[] = {{"2026-03-08", "2026-03-09"}, {"2026-11-01", "2026-11-02"}};
  for (const auto& d : days) {
    for (const char* ws : {kWs, kWs2}) {
      sql(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, all_day, "
                      "created_by) VALUES ('e-{0}-{1}', 'A', '{1}', 'event', 'event {0}', {2}, 1, 'A')",
                      d.day, ws, *day_start_of(d.day)));
      sql(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, planned_date, "
                      "created_by) VALUES ('t-{0}-{1}', 'A', '{1}', 'task', 'task {0}', '{0}', 'A')",
                      d.day, ws));
    }
  }
  EXPECT_EQ(pushed(kWs), 4u);
  EXPECT_EQ(pushed(kWs2), 4u);
  const auto google = google_events();
  const auto outlook = graph_events();
  ASSERT_EQ(google.size(), 4u);
  ASSERT_EQ(outlook.size(), 4u);
  for (const auto& d : days) {
    for (const char* kind : {"event {}", "task {}"}) {
      const std::string title = fmt::format(fmt::runtime(kind), d.day);
      for (const auto& e : google) {
        if (e["summary"] != title) continue;
        EXPECT_EQ(e["start"], (Json{{"date", d.day}})) << title;
        EXPECT_EQ(e["end"], (Json{{"date", d.next}})) << title;
      }
      for (const auto& e : outlook) {
        if (e["subject"] != title) continue;
        EXPECT_EQ(e["start"]["dateTime"], std::string(d.day) + "T00:00:00.0000000") << title;
        EXPECT_EQ(e["end"]["dateTime"], std::string(d.next) + "T00:00:00.0000000") << title;
      }
    }
  }
}

// An all-day entry is the date it names on every road of a link: its first export and the
// import of the provider's copy that follows, in any zone. The members: a task planned for
// the day (a deal's next step), and all-day events kept with their dates whose instants are
// the midnights of the zone they were made in - this computer's, another computer's in
// Adelaide or Kiritimati, or UTC's as the earliest rows hold them.
TEST_F(PushTest, AnAllDayEntryIsItsDateOnTheLinksFirstExportAndImportInEveryZone) {
  link_google();
  const char* zones[] = {"Australia/Adelaide", "America/Sao_Paulo", "Pacific/Kiritimati", "UTC", "America/Denver"};
  const std::int64_t utc_midnight = 1800403200;  // 2027-01-20T00:00:00Z
  const struct {
    const char* name;
    std::int64_t offset;  // of the zone whose midnights the instants are
  } made_in[] = {{"adelaide", 10 * 3600 + 1800}, {"kiritimati", 14 * 3600}, {"utc", 0}};
  int round = 0;
  for (const char* zone : zones) {
    zv::testing::ZoneScope here(zone);
    ++round;
    const std::string tag = std::to_string(round);
    sql(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, planned_date, created_by) "
                    "VALUES ('task-{0}', 'A', '{1}', 'task', 'Send proposal {0}', '2027-01-20', 'A')",
                    tag, kWs));
    const auto local = day_start_of("2027-01-20");
    ASSERT_TRUE(local);
    sql(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, all_day, "
                    "start_date, end_date, created_by) VALUES ('here-{0}', 'A', '{1}', 'event', 'Offsite here {0}', {2}, "
                    "{3}, 1, '2027-01-20', '2027-01-21', 'A')",
                    tag, kWs, *local, *local + 86400));
    for (const auto& m : made_in)
      sql(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, "
                      "all_day, start_date, end_date, created_by) VALUES ('{0}-{1}', 'A', '{2}', 'event', 'Offsite {0} "
                      "{1}', {3}, {4}, 1, '2027-01-20', '2027-01-21', 'A')",
                      m.name, tag, kWs, utc_midnight - m.offset, utc_midnight - m.offset + 86400));
    EXPECT_EQ(pushed(), 5u) << zone;
    for (const auto& e : google_events()) {
      const std::string title = e["summary"];
      if (!title.ends_with(" " + tag)) continue;
      EXPECT_EQ(e["start"], (Json{{"date", "2027-01-20"}})) << zone << ": " << title;
      EXPECT_EQ(e["end"], (Json{{"date", "2027-01-21"}})) << zone << ": " << title;
    }
    pulled();
    // Then a change made there (its notes) comes back: the import that applies it keeps the day.
    for (auto e : google_events()) {
      if (!e["summary"].get<std::string>().ends_with(" " + tag)) continue;
      e["description"] = "Bring the deck";
      gput(e);
    }
    pulled();
    // Every row so far, those of the earlier zones too: the dates stay the ones named, and the
    // calendar reads them at this computer's midnights.
    const auto ids = text("SELECT group_concat(id, ' ') FROM calendar_entries");
    int rows = 0;
    for (std::size_t at = 0; at < ids.size();) {
      const auto next = std::min(ids.find(' ', at), ids.size());
      const std::string id = ids.substr(at, next - at);
      at = next + 1;
      ++rows;
      const auto field = [&](const char* column) -> std::optional<std::string> {
        const auto v = text(fmt::format("SELECT coalesce({}, '-') FROM calendar_entries WHERE id = '{}'", column, id));
        return v == "-" ? std::nullopt : std::optional(v);
      };
      const auto number = [&](const char* column) -> std::optional<std::int64_t> {
        const auto v = field(column);
        return v ? std::optional(std::stoll(*v)) : std::nullopt;
      };
      if (id.starts_with("task-")) {
        EXPECT_EQ(field("planned_date"), "2027-01-20") << zone << ": " << id;
        if (field("all_day") != "1") continue;
      }
      const auto start_date = field("start_date"), end_date = field("end_date");
      EXPECT_EQ(start_date, "2027-01-20") << zone << ": " << id;
      EXPECT_EQ(end_date, "2027-01-21") << zone << ": " << id;
      auto start = number("start_unix"), end = number("end_unix");
      calendar::place_all_day(true, start_date, end_date, start, end);
      EXPECT_EQ(start, local) << zone << ": " << id;
      EXPECT_EQ(end, day_start_of("2027-01-21")) << zone << ": " << id;
    }
    EXPECT_EQ(rows, 5 * round) << zone;
  }
}

TEST_F(PushTest, SyncNowPushesThenPullsOneWorkspace) {
  register_extcal_push_commands(*dispatcher);
  // Not linked: nothing to do.
  EXPECT_EQ(ok("extcal_sync_now", {{"workspaceId", kWs2}}), Json(0));
  EXPECT_FALSE(err("extcal_sync_now", {{"workspaceId", "not an id"}}).empty());

  link_google();
  add_entry("e1", "Made here", kMonday);
  gput(gtimed("there1", "Made there", "2024-03-05T09:00:00Z", "2024-03-05T10:00:00Z"));
  LogCapture log;
  const auto before = app->events("calendar-changed").size();
  EXPECT_EQ(ok("extcal_sync_now", {{"workspaceId", kWs}}), Json(2)) << "one created, one pulled; its own copy changes nothing";
  EXPECT_TRUE(log.contains(fmt::format("extcal: sync-now {}", kWs)));
  EXPECT_TRUE(log.contains("extcal: entry states \u2014 event/dirty=1"));
  EXPECT_EQ(app->events("calendar-changed").size(), before + 1);
  EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries"), "2");
  EXPECT_EQ(google_events().size(), 2u);

  // A failed push is logged and the pull still runs; a failed pull fails the command with
  // the plain reason the link keeps (the screens show it as it stands), the request's own
  // text going only to the log.
  add_entry("e2", "Second", kMonday + 86400);
  fault({{"route", "POST /calendar/v3/calendars/{cal}/events"}, {"status", 503}, {"cut", true}});
  fault({{"route", "GET /calendar/v3/calendars/{cal}/events"}, {"status", 500}, {"body", "down"}});
  const std::string why = err("extcal_sync_now", {{"workspaceId", kWs}});
  EXPECT_EQ(why, "Google Calendar was not available (HTTP 500)");
  EXPECT_TRUE(log.contains("extcal: sync-now push failed \u2014 "));
  EXPECT_TRUE(log.contains("extcal: sync-now pull failed \u2014 events HTTP 500: down"));
  EXPECT_FALSE(log.contains("syncToken="));
  EXPECT_FALSE(extcal_round_running(kWs));
}

TEST(PushNotes, TheNotesGuard) {
  struct Case {
    const char* name;
    std::optional<std::string> notes, sent, there;
    bool differ;
    NotesDecision::Kind kind;
  };
  using N = NotesDecision;
  const std::optional<std::string> none;
  for (const auto& c : std::vector<Case>{
           {"nothing ever", none, none, none, false, N::Nothing},
           {"white space only", std::string(" \n\u00a0"), none, none, false, N::Nothing},
           {"first notes", std::string(" Agenda "), none, none, true, N::Send},
           {"same but spacing and case", std::string("Bring  the\nPLAN"), std::string("bring the plan"), none, false,
            N::Nothing},
           {"changed, there as sent plus a link", std::string("New plan"), std::string("Bring the plan"),
            std::string("Bring the plan\nhttps://meet.example.com/abc"), true, N::Send},
           {"changed, their words changed", std::string("New plan"), std::string("Bring the plan"),
            std::string("Their words"), true, N::Guarded},
           {"changed, empty there", std::string("New plan"), std::string("Bring the plan"), std::string(""), true,
            N::Send},
           {"changed, not read", std::string("New plan"), std::string("Bring the plan"), none, true, N::Send}}) {
    EXPECT_EQ(notes_differ_from_sent(c.notes, c.sent), c.differ) << c.name;
    const auto d = notes_for_update(c.notes, c.sent, c.there);
    EXPECT_EQ(d.kind, c.kind) << c.name;
    if (d.kind == N::Send) {
      EXPECT_TRUE(d.text == "Agenda" || d.text == "New plan") << c.name << ": the trimmed notes, not " << d.text;
    }
  }
}

TEST_F(PushTest, NotesGoOnlyWhileTheDescriptionThereIsWhatWasSent) {
  link_google();
  add_entry("e1", "Planning", kMonday);
  ASSERT_EQ(pushed(), 1u);
  const std::string id = text("SELECT external_id FROM calendar_entries WHERE id = 'e1'");
  // The notes and the title changed here; the description there is as sent: both go.
  sql("UPDATE calendar_entries SET notes = 'Bring the new plan', title = 'Planning 2' WHERE id = 'e1'");
  LogCapture log;
  EXPECT_EQ(pushed(), 1u);
  Json there = google_events().at(0);
  EXPECT_EQ(there["description"], "Bring the new plan");
  EXPECT_EQ(text("SELECT prov_notes FROM calendar_entries WHERE id = 'e1'"), "Bring the new plan");
  EXPECT_TRUE(log.contains("CAL-NOTES: \"Planning 2\" - notes sent; the provider now holds \"Bring the new plan\""));

  // Someone rewrote the description there: the next notes stay here, the edit still goes.
  there["description"] = "Their own words";
  gput(there);
  sql("UPDATE calendar_entries SET notes = 'Mine again', title = 'Planning 3' WHERE id = 'e1'");
  EXPECT_EQ(pushed(), 1u);
  there = google_events().at(0);
  EXPECT_EQ(there["summary"], "Planning 3");
  EXPECT_EQ(there["description"], "Their own words");
  EXPECT_TRUE(log.contains("CAL-NOTES: \"Planning 3\" - notes not sent, the description was changed in Google Calendar "
                           "since Zorvane last sent it"));
  EXPECT_EQ(text("SELECT prov_notes FROM calendar_entries WHERE id = 'e1'"), "Bring the new plan");

  // The description cannot be read: the notes wait, the patch goes without them.
  sql("UPDATE calendar_entries SET notes = 'Third', title = 'Planning 4' WHERE id = 'e1'");
  fault({{"route", "GET /calendar/v3/calendars/{cal}/events/{id}"}, {"status", 404}, {"body", "{}"}});
  EXPECT_EQ(pushed(), 1u);
  EXPECT_TRUE(log.contains("CAL-NOTES: \"Planning 4\" - notes kept for the next push, the description there could not "
                           "be read (HTTP 404)"));
  EXPECT_EQ(google_events().at(0)["summary"], "Planning 4");
  EXPECT_EQ(id, google_events().at(0)["id"]);
}

TEST_F(PushTest, UpdateAnswersTakeTheirPaths) {
  link_google();
  add_entry("e1", "Planning", kMonday);
  ASSERT_EQ(pushed(), 1u);
  Json there = google_events().at(0);
  LogCapture log;
  // 412: the provider's copy is taken here.
  there["summary"] = "Renamed there";
  gput(there);
  sql("UPDATE calendar_entries SET title = 'Renamed here' WHERE id = 'e1'");
  fault({{"route", "PATCH /calendar/v3/calendars/{cal}/events/{id}"}, {"status", 412}, {"body", "{}"}});
  EXPECT_EQ(pushed(), 1u);
  EXPECT_TRUE(log.contains("extcal: 412 on \"Renamed here\" - the provider's version is taken"));
  EXPECT_EQ(text("SELECT title || '|' || sync_state FROM calendar_entries WHERE id = 'e1'"), "Renamed there|synced");

  struct Case {
    int status;
    const char* body;
    const char* state;
    const char* line;
    bool pause;
  };
  for (const auto& c : std::vector<Case>{
           {500, "down", "dirty", "extcal: patch failed HTTP 500 for \"Edit 500\" \u2014 down", false},
           {403, "Forbidden", "dirty", "extcal: patch failed HTTP 403 for \"Edit 403\" \u2014 Forbidden", false},
           {403, "User Rate Limit Exceeded", "dirty", "extcal: patch failed HTTP 403 for \"Edit 403\"", true},
           {400, "bad", "synced", "extcal: patch REFUSED HTTP 400 for \"Edit 400\" (all_day=false) - change abandoned - bad",
            false}}) {
    rate_limit_registry().clear_rate_limit(kWs);
    sql(fmt::format("UPDATE calendar_entries SET title = 'Edit {}', updated_at = updated_at + 1 WHERE id = 'e1'", c.status));
    fault({{"route", "PATCH /calendar/v3/calendars/{cal}/events/{id}"}, {"status", c.status}, {"body", c.body}});
    EXPECT_EQ(pushed(), 0u) << c.status;
    EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'e1'"), c.state) << c.status << c.body;
    EXPECT_TRUE(log.contains(c.line)) << c.line;
    EXPECT_EQ(rate_limit_registry().rate_limit_cooldown_left(kWs) > 0, c.pause) << c.status << c.body;
  }
  rate_limit_registry().clear_rate_limit(kWs);
}

TEST_F(PushTest, AnOutlookCopyWithGuestsOrASeriesIsNeverOverwritten) {
  link_ms();
  add_entry("e1", "Review", kMonday, 1);
  add_entry("e2", "Once", kMonday + 86400, 2);
  ASSERT_EQ(pushed(), 2u);
  const std::string cal = "ann@contoso.example";
  const std::string id1 = text("SELECT external_id FROM calendar_entries WHERE id = 'e1'");
  const Json guests = Json::array({{{"emailAddress", {{"address", "bo@example.com"}}}, {"type", "required"}}});
  ASSERT_EQ(control(fmt::format("/control/microsoft/events/{}/{}/guests", cal, id1), {{"attendees", guests}}), 200);
  sql("UPDATE calendar_entries SET title = 'Review moved' WHERE id = 'e1'");
  // A single event made to repeat: its copy is one event, so it becomes a series there.
  sql("UPDATE calendar_entries SET recurrence_rule = 'FREQ=DAILY;COUNT=3' WHERE id = 'e2'");
  LogCapture log;
  EXPECT_EQ(pushed(), 1u);
  EXPECT_TRUE(log.contains("CAL-WB: \"Review moved\" not sent - its Outlook copy is a meeting with guests - guarded"));
  EXPECT_EQ(text("SELECT attendee_emails || '|' || sync_state FROM calendar_entries WHERE id = 'e1'"),
            "[\"bo@example.com\"]|synced");
  EXPECT_TRUE(log.contains("extcal: \"Once\" now repeats in Outlook"));
  const std::string id2 = text("SELECT external_id FROM calendar_entries WHERE id = 'e2'");
  EXPECT_EQ(setting(kWs, "msseries"), Json::array({id2}).dump());
  // A later edit of the guarded one is not sent.
  sql("UPDATE calendar_entries SET title = 'Review again' WHERE id = 'e1'");
  EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = 'e1'"), "synced");
  EXPECT_EQ(requests("PATCH /v1.0/me/calendars/{cal}/events/{id}")["count"], 1);
}

TEST_F(PushTest, EarlierExportsAreConfirmedInTheBoundCalendarOrRememberedAsHeldElsewhere) {
  link_google();
  gput(gtimed("here1", "Here", "2024-03-05T09:00:00Z", "2024-03-05T10:00:00Z"));
  gput(gtimed("gone1", "Gone", "2024-03-05T11:00:00Z", "2024-03-05T12:00:00Z"));
  ASSERT_EQ(gdelete("gone1"), 200);
  for (const char* id : {"here1", "gone1", "elsewhere1"}) {
    sql(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, "
                    "created_by, external_provider, external_id, external_origin) VALUES ('{0}-e', 'A', '{1}', "
                    "'event', '{0}', 1, 2, 'A', 'google', '{0}', 'local')",
                    id, kWs));
  }
  sql("UPDATE calendar_entries SET sync_state = 'synced'");
  LogCapture log;
  EXPECT_EQ(pushed(), 0u);
  EXPECT_TRUE(log.contains(fmt::format(
      "CAL-WB: {} - 1 earlier export(s) confirmed in this calendar and stamped, 2 held by another", kWs)));
  EXPECT_EQ(text("SELECT GROUP_CONCAT(id) FROM calendar_entries WHERE external_calendar_id IS NOT NULL"), "here1-e");
  EXPECT_EQ(setting(kWs, "bfmiss"), fmt::format(R"({{"cal":"{}","ids":["elsewhere1","gone1"]}})", kGoogleCal));
  // Not asked again while the calendar stays bound.
  const auto asked = requests("GET /calendar/v3/calendars/{cal}/events/{id}")["count"].get<int>();
  EXPECT_EQ(pushed(), 0u);
  EXPECT_EQ(requests("GET /calendar/v3/calendars/{cal}/events/{id}")["count"].get<int>(), asked);
  // A list kept for another calendar counts for nothing.
  {
    auto l = state->lock("test");
    EXPECT_TRUE(missing_export_ids(**l, kWs, "other@example.com").empty());
    put_extcal_setting(**l, kWs, "bfmiss", "not json");
    EXPECT_TRUE(missing_export_ids(**l, kWs, kGoogleCal).empty());
    put_extcal_setting(**l, kWs, "bfmiss", fmt::format(R"({{"cal":"{}","ids":["a",1]}})", kGoogleCal));
    EXPECT_EQ(missing_export_ids(**l, kWs, kGoogleCal), (std::set<std::string>{"a"}));
    // At most the limit, the skipped ones left out.
    EXPECT_EQ(read_unconfirmed_exports(**l, kWs, "google", {"gone1"}, 20).size(), 1u);
    EXPECT_EQ(read_unconfirmed_exports(**l, kWs, "google", {}, 1).size(), 1u);
  }
}

TEST_F(PushTest, ARateLimitAtTheDeleteCheckKeepsTheRestAndItsRetryAfter) {
  link_google();
  for (int i = 0; i < 3; ++i) add_entry(fmt::format("e{}", i), fmt::format("E{}", i), kMonday + i * 3600, i);
  ASSERT_EQ(pushed(), 3u);
  sql("DELETE FROM calendar_entries");
  fault({{"route", "GET /calendar/v3/calendars/{cal}/events/{id}"},
         {"status", 429},
         {"body", "{}"},
         {"headers", {{"Retry-After", "30"}}}});
  LogCapture log;
  EXPECT_EQ(pushed(), 0u);
  EXPECT_TRUE(log.contains("CAL-WB: 2 delete(s) kept for the next round - rate limited"));
  EXPECT_EQ(requests("DELETE /calendar/v3/calendars/{cal}/events/{id}")["count"], 0);
  EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "3");
  // The strike's 60 s outlast the 30 asked for; the gate says so half-way.
  clock.advance_ms(30'200);
  EXPECT_EQ(pushed(), 0u);
  EXPECT_TRUE(log.contains(fmt::format("extcal: push {} skipped - rate-limit cooldown 30s left", kWs)));
  clock.advance_ms(30'000);
  EXPECT_EQ(pushed(), 3u);
  EXPECT_EQ(rate_limit_registry().strikes(kWs), 0u);

  // A delete queued as one of ours but gone from the queue is not sent.
  EXPECT_FALSE(tombstone_still_queued(*app, kWs, "google", "nothing", false));
  sql(fmt::format("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES "
                  "('google', 'x', '{}', 'provider', '{}')",
                  kWs, kGoogleCal));
  EXPECT_TRUE(tombstone_still_queued(*app, kWs, "google", "x", true));
  EXPECT_FALSE(tombstone_still_queued(*app, kWs, "google", "x", false));
  put(kWs, "writeback", "never");
  EXPECT_FALSE(tombstone_still_queued(*app, kWs, "google", "x", true)) << "never withdraws a consented delete";
}

// A delete the provider answers with a server error stays queued, and the next push sends
// it: an own entry's delete and a consented one, at Google and at Outlook.
TEST_F(PushTest, ADeleteAnsweredWithAServerErrorIsKeptAndSentWithTheNextPush) {
  link_google(kWs);
  link_ms(kWs2);
  struct Case {
    const char* ws;
    bool microsoft, consented;
  };
  const Case cases[] = {{kWs, false, false}, {kWs, false, true}, {kWs2, true, false}, {kWs2, true, true}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = fmt::format("e{}", ++n);
    SCOPED_TRACE(id);
    add_entry(id, "Doomed " + id, kMonday, 0, c.ws);
    ASSERT_EQ(pushed(c.ws), 1u);
    const std::string ext = text("SELECT external_id FROM calendar_entries WHERE id = '" + id + "'");
    if (c.consented) {
      sql("UPDATE calendar_entries SET external_origin = 'provider' WHERE id = '" + id + "'");
      sql("DELETE FROM calendar_entries WHERE id = '" + id + "'");
      sql(fmt::format("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES "
                      "('{}', '{}', '{}', 'provider', '{}')",
                      c.microsoft ? "ms" : "google", ext, c.ws, c.microsoft ? "ann@contoso.example" : kGoogleCal));
    } else {
      sql("DELETE FROM calendar_entries WHERE id = '" + id + "'");
    }
    ASSERT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "1");
    const char* route = c.microsoft ? "DELETE /v1.0/me/calendars/{cal}/events/{id}"
                                    : "DELETE /calendar/v3/calendars/{cal}/events/{id}";
    fault({{"route", route}, {"status", 503}, {"times", 1}, {"body", "busy"}});
    LogCapture log;
    const auto r = push(c.ws);
    EXPECT_EQ(r.count, 0u);
    EXPECT_TRUE(log.contains(fmt::format("CAL-WB: {} for {} kept for retry - HTTP 503",
                                         c.consented ? "consented delete" : "delete of one of ours", short_event_id(ext))));
    EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "1");
    EXPECT_EQ(pushed(c.ws), 1u);
    EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0");
    EXPECT_TRUE(c.microsoft ? graph_events().empty() : google_events().empty());
  }
}

TEST_F(PushTest, ASeriesMasterIsNeverDeletedOrChangedFromHere) {
  link_ms();
  auto seed = [&](const std::string& id, bool local_work) {
    sql(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, "
                    "created_by, external_provider, external_id, external_origin, priority) VALUES ('{0}', 'A', '{1}', "
                    "'event', 'Series', 1, 2, 'A', 'ms', 'M-{0}', 'provider', {2})",
                    id, kWs, local_work ? 3 : 1));
    sql(fmt::format("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES "
                    "('ms', 'M-{0}', '{1}', 'provider', 'ann@contoso.example')",
                    id, kWs));
    sql(fmt::format("INSERT INTO extcal_writeback (entry_id, workspace_id, provider, external_id, calendar_id, fields, "
                    "title, start_unix, end_unix, queued_at) VALUES ('{0}', '{1}', 'ms', 'M-{0}', "
                    "'ann@contoso.example', 'title', 'T', 1, 2, 0)",
                    id, kWs));
  };
  seed("plain", false);
  seed("kept", true);
  {
    auto l = state->lock("test");
    refuse_series_master_delete(**l, kWs, "ms", "M-plain");
    refuse_series_master_delete(**l, kWs, "ms", "M-kept");
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0");
  EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_writeback"), "0");
  EXPECT_EQ(text("SELECT GROUP_CONCAT(id) FROM calendar_entries"), "kept") << "what the user added keeps the copy";
  EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0");

  // Through the round: an Outlook series master met by a consented delete.
  add_entry("s1", "Weekly", kMonday);
  sql("UPDATE calendar_entries SET recurrence_rule = 'FREQ=WEEKLY;COUNT=4' WHERE id = 's1'");
  ASSERT_EQ(pushed(), 1u);
  const std::string master = text("SELECT external_id FROM calendar_entries WHERE id = 's1'");
  sql(fmt::format("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES "
                  "('ms', '{}', '{}', 'provider', 'ann@contoso.example')",
                  master, kWs));
  LogCapture log;
  EXPECT_EQ(pushed(), 0u);
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: consented delete for {} dropped - refused: series master",
                                       short_event_id(master))));
  EXPECT_EQ(requests("DELETE /v1.0/me/calendars/{cal}/events/{id}")["count"], 0);
  EXPECT_EQ(graph_events().size(), 1u);

  // A consented update of a series master is refused too; only the change goes.
  sql("UPDATE calendar_entries SET external_origin = 'provider' WHERE id = 's1'");
  sql(fmt::format("INSERT INTO extcal_writeback (entry_id, workspace_id, provider, external_id, calendar_id, fields, "
                  "title, start_unix, end_unix, queued_at) VALUES ('s1', '{}', 'ms', '{}', 'ann@contoso.example', "
                  "'title', 'Weekly (renamed)', 1, 2, 0)",
                  kWs, master));
  EXPECT_EQ(pushed(), 0u);
  EXPECT_TRUE(log.contains("CAL-WB: refused - series master (update for s1 dropped)"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_writeback"), "0");
  EXPECT_EQ(text("SELECT title FROM calendar_entries WHERE id = 's1'"), "Weekly") << "the user's entry stays";
  EXPECT_EQ(requests("PATCH /v1.0/me/calendars/{cal}/events/{id}")["count"], 0);
}

TEST_F(PushTest, ASeriesMadeHereIsHandedToItsOutlookSeriesAndKeepsItsHoursAcrossTheClockChange) {
  link_ms();
  add_entry("s1", "Standup", kMonday);  // Monday 4 March 2024, 09:00 in London
  sql("UPDATE calendar_entries SET recurrence_rule = 'FREQ=WEEKLY;COUNT=6' WHERE id = 's1'");
  ASSERT_EQ(pushed(), 1u);
  const std::string master = text("SELECT external_id FROM calendar_entries WHERE id = 's1'");
  EXPECT_EQ(setting(kWs, "msseries"), Json::array({master}).dump());
  pulled();
  // Pulled back, the series made here is handed to Outlook's dates: one entry a date, all
  // counted as ours, none waiting to go again, and still one series there.
  EXPECT_EQ(text("SELECT COUNT(*) || '|' || MIN(external_origin) || '|' || MAX(external_origin) FROM calendar_entries"),
            "6|local|local");
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE sync_state = 'dirty'"), 0);
  EXPECT_EQ(pushed(), 0u);
  EXPECT_EQ(graph_events().size(), 1u);
  // The dates after the clocks went forward (31 March) sit at 08:00Z, 09:00 in London.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(start_unix) FROM (SELECT start_unix FROM calendar_entries ORDER BY start_unix)"),
            fmt::format("{},{},{},{},{},{}", kMonday, kMonday + 7 * 86400, kMonday + 14 * 86400, kMonday + 21 * 86400,
                        kMonday + 28 * 86400 - 3600, kMonday + 35 * 86400 - 3600));
}

TEST_F(PushTest, OutlookRepeatingEntriesKeptHereAreQueuedOnceAndSeriesRemembered) {
  link_google(kWs2);
  for (const char* ws : {kWs, kWs2}) {
    for (int i = 0; i < 3; ++i) {
      sql(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, tz, "
                      "recurrence_rule, created_by) VALUES ('{0}-{1}', 'A', '{0}', 'event', 'R{1}', {2}, {3}, "
                      "'Europe/London', 'FREQ=WEEKLY;COUNT=2', 'A')",
                      ws, i, kMonday + i * 3600, kMonday + i * 3600 + 1800));
    }
  }
  sql("UPDATE calendar_entries SET sync_state = 'local_only'");
  link_ms();
  LogCapture log;
  EXPECT_EQ(pushed(), 3u);
  EXPECT_TRUE(log.contains(
      fmt::format("extcal: push {} - 3 repeating entr(ies) kept in Zorvane until now re-queued for Outlook", kWs)));
  EXPECT_EQ(setting(kWs, "msseriesfix"), "1");
  EXPECT_EQ(Json::parse(setting(kWs, "msseries").value_or("[]")).size(), 3u);
  // Once only.
  sql(fmt::format("UPDATE calendar_entries SET sync_state = 'local_only', external_id = NULL WHERE workspace_id = '{}'", kWs));
  EXPECT_EQ(pushed(kWs), 0u);
  // A Google link never runs it.
  EXPECT_EQ(pushed(kWs2), 0u);
  EXPECT_FALSE(setting(kWs2, "msseriesfix"));

  // The list keeps the 50 newest, each once.
  auto l = state->lock("test");
  store::Db& db = **l;
  delete_extcal_setting(db, kWs, "msseries");
  for (int i = 0; i < 51; ++i) remember_outlook_series(db, kWs, fmt::format("s{}", i));
  remember_outlook_series(db, kWs, "s50");
  const Json list = Json::parse(extcal_setting(db, kWs, "msseries").value());
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front(), "s1");
  EXPECT_EQ(list.back(), "s50");
}

}  // namespace
}  // namespace zv::extcal::testing

namespace zv::extcal::testing {
namespace {

TEST(GraphRecurrence, RulesAndTheirOutlookForms) {
  struct Case {
    const char* rule;
    const char* pattern;  // the pattern as JSON text, or "" for no equivalent
    const char* range;
  };
  // Start date: Wednesday 14 May 2025.
  for (const auto& c : std::vector<Case>{
           {"FREQ=DAILY", R"({"type":"daily","interval":1})", R"({"type":"noEnd","startDate":"2025-05-14"})"},
           {"RRULE:FREQ=DAILY;INTERVAL=3;COUNT=5", R"({"type":"daily","interval":3})",
            R"({"type":"numbered","startDate":"2025-05-14","numberOfOccurrences":5})"},
           {"FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR",
            R"({"type":"weekly","interval":1,"daysOfWeek":["monday","tuesday","wednesday","thursday","friday"],"firstDayOfWeek":"monday"})",
            R"({"type":"noEnd","startDate":"2025-05-14"})"},
           {"FREQ=DAILY;INTERVAL=2;BYDAY=MO", "", ""},
           {"FREQ=WEEKLY",
            R"({"type":"weekly","interval":1,"daysOfWeek":["wednesday"],"firstDayOfWeek":"monday"})",
            R"({"type":"noEnd","startDate":"2025-05-14"})"},
           {"freq=weekly;interval=2;byday=TU,TH,TU;WKST=SU",
            R"({"type":"weekly","interval":2,"daysOfWeek":["tuesday","thursday"],"firstDayOfWeek":"sunday"})",
            R"({"type":"noEnd","startDate":"2025-05-14"})"},
           {"FREQ=WEEKLY;BYDAY=1MO", "", ""},
           {"FREQ=MONTHLY", R"({"type":"absoluteMonthly","interval":1,"dayOfMonth":14})",
            R"({"type":"noEnd","startDate":"2025-05-14"})"},
           {"FREQ=MONTHLY;BYMONTHDAY=31", R"({"type":"absoluteMonthly","interval":1,"dayOfMonth":31})",
            R"({"type":"noEnd","startDate":"2025-05-14"})"},
           {"FREQ=MONTHLY;BYDAY=-1FR;UNTIL=20251231T000000Z",
            R"({"type":"relativeMonthly","interval":1,"daysOfWeek":["friday"],"index":"last"})",
            R"({"type":"endDate","startDate":"2025-05-14","endDate":"2025-12-31"})"},
           {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
            R"({"type":"relativeMonthly","interval":1,"daysOfWeek":["monday","tuesday","wednesday","thursday","friday"],"index":"last"})",
            R"({"type":"noEnd","startDate":"2025-05-14"})"},
           {"FREQ=YEARLY;BYMONTH=11;BYDAY=4TH",
            R"({"type":"relativeYearly","interval":1,"month":11,"daysOfWeek":["thursday"],"index":"fourth"})",
            R"({"type":"noEnd","startDate":"2025-05-14"})"},
           {"FREQ=YEARLY", R"({"type":"absoluteYearly","interval":1,"dayOfMonth":14,"month":5})",
            R"({"type":"noEnd","startDate":"2025-05-14"})"},
           {"FREQ=MONTHLY;BYDAY=5MO", "", ""},
           {"FREQ=MONTHLY;BYDAY=MO,TU", "", ""},
           {"FREQ=DAILY;COUNT=2;UNTIL=20250601", "", ""},
           {"FREQ=DAILY;UNTIL=20250513", "", ""},
           {"FREQ=DAILY;COUNT=0", "", ""},
           {"FREQ=DAILY;INTERVAL=-1", "", ""},
           {"FREQ=DAILY;BYHOUR=9", "", ""},
           {"FREQ=DAILY;freq=DAILY", "", ""},
           {"FREQ=HOURLY", "", ""},
           {"FREQ=WEEKLY;BYDAY=MO,,TU", "", ""},
           {"FREQ=MONTHLY;BYMONTHDAY=1,15", "", ""},
           {"rrule:FREQ=DAILY", "", ""},
           {"RRULE:", "", ""},
           {"FREQ=DAILY;;", R"({"type":"daily","interval":1})", R"({"type":"noEnd","startDate":"2025-05-14"})"}}) {
    const auto got = graph_recurrence(c.rule, "2025-05-14");
    if (std::string(c.pattern).empty()) {
      EXPECT_FALSE(got) << c.rule << " -> " << (got ? got->dump() : "");
      continue;
    }
    ASSERT_TRUE(got) << c.rule;
    EXPECT_EQ((*got)["pattern"], Json::parse(c.pattern)) << c.rule;
    EXPECT_EQ((*got)["range"], Json::parse(c.range)) << c.rule;
  }
}

TEST(GraphRecurrence, SeriesTimesInTheSeriesZone) {
  // 09:00 New York on Monday 5 May 2025 (13:00Z), weekly until the last instant of 31 May there.
  const auto t = graph_series_times("FREQ=WEEKLY;UNTIL=20250601T035959Z", 1746450000, 1746453600, false,
                                    std::string("America/New_York"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->start, (Json{{"dateTime", "2025-05-05T09:00:00"}, {"timeZone", "America/New_York"}}));
  EXPECT_EQ(t->end["dateTime"], "2025-05-05T10:00:00");
  EXPECT_EQ(t->recurrence["range"]["endDate"], "2025-05-31");
  EXPECT_EQ(t->recurrence["range"]["startDate"], "2025-05-05");
  // An unknown zone falls back; all-day series use their dates.
  const auto d = graph_series_times("FREQ=DAILY", 1746403200, 1746489600, true, std::string("Nowhere/Else"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->start["dateTime"], "2025-05-05T00:00:00");
  EXPECT_FALSE(graph_series_times("FREQ=SECONDLY", 1746450000, 1746453600, false, std::nullopt));
}

TEST(GraphRecurrence, ByDayItems) {
  struct Case {
    const char* item;
    bool ok;
    std::optional<std::int32_t> ordinal;
    const char* day;
  };
  for (const auto& c : std::vector<Case>{{"MO", true, std::nullopt, "monday"},
                                         {" -1FR ", true, -1, "friday"},
                                         {"+2SU", true, 2, "sunday"},
                                         {"2147483647TU", true, 2147483647, "tuesday"},
                                         {"2147483648TU", false, std::nullopt, ""},
                                         {"-SA", false, std::nullopt, ""},
                                         {"1 MO", false, std::nullopt, ""},
                                         {"mo", false, std::nullopt, ""},
                                         {"M", false, std::nullopt, ""},
                                         {"", false, std::nullopt, ""},
                                         {"1XX", false, std::nullopt, ""},
                                         {"\u00e91MO", false, std::nullopt, ""}}) {
    const auto got = parse_byday_item(c.item);
    ASSERT_EQ(got.has_value(), c.ok) << c.item;
    if (!got) continue;
    EXPECT_EQ(got->ordinal, c.ordinal) << c.item;
    EXPECT_EQ(got->day, c.day) << c.item;
  }
}

}  // namespace
}  // namespace zv::extcal::testing
