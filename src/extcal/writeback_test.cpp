// The consent queue against a real database and the push's drain of it against the
// providers' fakes: what a Yes records, how later consents merge into a waiting one, how a
// No narrows it and a failed local change takes it back; then the agreed change sent
// against the agreed version, read again after a refusal, and given up when the provider
// changed the same fields.
#include "extcal/writeback.h"

#include "extcal/pull_test_support.h"
#include "extcal/push.h"

namespace zv::extcal::testing {
namespace {

using zv::testing::LogCapture;

// Runs the real commands and the real push against a fake provider. The helpers work on `entry`,
// so a test imports an event or sets that member before it calls queue() or row().
class WritebackTest : public PullWorld {
 protected:
  void SetUp() override {
    PullWorld::SetUp();
    register_writeback_commands(*dispatcher);
  }
  // One imported Google meeting, organised by the user, pulled in as "imp".
  std::string import_google(const std::string& summary = "Board meeting") {
    Json e = gtimed("", summary, "2024-03-05T09:00:00Z", "2024-03-05T10:00:00Z");
    e.erase("id");
    e["id"] = "meeting1";
    // Marked as the user's own event; otherwise queue_writeback would refuse it as not organised
    // here.
    e["organizer"] = {{"email", kGoogleCal}, {"self", true}};
    // One guest who has not answered. Later tests change this reply to get a new version with the
    // title and times untouched.
    e["attendees"] = Json::array({{{"email", "bo@example.com"}, {"responseStatus", "needsAction"}}});
    gput(e);
    pulled();
    // The local id is made during the pull, so it is looked up by the provider's id. It reads
    // "<null>" when nothing was imported.
    entry = text("SELECT id FROM calendar_entries WHERE external_id = 'meeting1'");
    return entry;
  }
  // A null base is left out of the arguments, so the command sees it as absent.
  Result<Json> queue(const std::string& action, const Json& fields, const Json& base = nullptr) {
    Json args = {{"entryId", entry}, {"action", action}, {"fields", fields}};
    if (!base.is_null()) args["base"] = base;
    return call("extcal_writeback_queue", args);
  }
  // Takes any SQL expression over the waiting row, such as several columns joined with '|' or
  // COUNT(*), which gives "0" once the row is gone.
  std::string row(const char* cols = "fields") {
    return text(fmt::format("SELECT {} FROM extcal_writeback WHERE entry_id = '{}'", cols, entry));
  }
  sync::ExtcalPushOutcome push() { return extcal_push(*app, kWs); }
  // Reads the event from the fake provider itself and not from the local entry, so it shows what
  // really arrived there. Null when it is not listed.
  Json google_event(const std::string& id = "meeting1") {
    const Json listed = control_get("/control/google/events?calendarId=" + std::string(kGoogleCal));
    for (const auto& e : listed["events"]) {
      if (e["event"]["id"] == id) return e["event"];
    }
    return Json();
  }
  std::string entry;
};

TEST_F(WritebackTest, QueueArgumentsAndRefusals) {
  link_google();
  import_google();
  ASSERT_NE(entry, "<null>");
  // Both arguments are wrong here; the error is about the action because that is checked before
  // the fields.
  EXPECT_EQ(err("extcal_writeback_queue", {{"entryId", entry}, {"action", "Update"}, {"fields", 5}}),
            "Unknown calendar write-back action.");
  struct Case {
    const char* name;
    Json fields, base;
    const char* key;  // the argument the error names
  };
  // All these are errors about an argument, not refusals. The array of three misses its fourth
  // element, 1.5 is no integer, and 18446744073709551615 does not fit a signed 64-bit time.
  for (const auto& c : std::vector<Case>{{"fields a text", "title", nullptr, "fields"},
                                         {"fields with a number", Json::array({"title", 1}), nullptr, "fields"},
                                         {"base a text", Json::array({"title"}), "x", "base"},
                                         {"base of three", Json::array({"title"}), Json::array({nullptr, 1, 2}), "base"},
                                         {"fractional time", Json::array({"title"}), {{"startUnix", 1.5}}, "base"},
                                         {"time out of range", Json::array({"title"}),
                                          {{"endUnix", 18446744073709551615ULL}}, "base"},
                                         {"title a number", Json::array({"title"}), {{"title", 3}}, "base"},
                                         {"allDay a text", Json::array({"title"}), Json::array({nullptr, 1, 2, "no"}),
                                          "base"}}) {
    auto r = queue("update", c.fields, c.base);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().message.starts_with(fmt::format("invalid args `{}` for command `extcal_writeback_queue`", c.key)))
        << c.name << ": " << r.error().message;
  }
  EXPECT_EQ(row("COUNT(*)"), "0") << "bad input writes nothing";

  // Refusals answer false with their line.
  LogCapture log;
  // From here each refusal is reached by changing one thing. Since the first failing check decides
  // the line, earlier causes must be undone before the next one is tried.
  sql("UPDATE calendar_entries SET is_organizer = 0 WHERE id = '" + entry + "'");
  EXPECT_EQ(*queue("update", {"title"}), Json(false));
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: update of {} kept in Zorvane - not the organiser", entry)));
  // Null means the organiser is unknown, which passes that check and lets the call get as far as
  // the preference.
  sql("UPDATE calendar_entries SET is_organizer = NULL WHERE id = '" + entry + "'");
  put(kWs, "writeback", "never");
  EXPECT_EQ(*queue("delete", Json::array()), Json(false));
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: delete of {} not queued - write-back is set to never", entry)));
  put(kWs, "writeback", "Never");
  // The account is checked before the database is read, so the line is about the missing account
  // whatever the preference says.
  sign_in(std::nullopt);
  EXPECT_EQ(*queue("update", {"title"}), Json(false));
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: update of {} not queued - no signed-in account", entry)));
  sign_in("A");
  // An entry made here and never exported is no candidate.
  sql(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, "
                  "created_by) VALUES ('mine', 'A', '{}', 'event', 'Mine', 1, 2, 'A')",
                  kWs));
  // The entry has no provider id, so the candidate query does not find it and the refusal reads
  // like one for a missing row.
  EXPECT_EQ(ok("extcal_writeback_queue", {{"entryId", "mine"}, {"action", "update"}, {"fields", {"title"}}}), Json(false));
  EXPECT_TRUE(log.contains("CAL-WB: update of mine not queued - row not found or not an import"));
  // Fields of other names are ignored; nothing left answers false without a line.
  EXPECT_EQ(*queue("update", Json::array({"colour"})), Json(false));
  EXPECT_EQ(row("COUNT(*)"), "0");
}

TEST_F(WritebackTest, ConsentsMergeKeepTheirFirstVersionAndBases) {
  link_google();
  import_google();
  const std::string etag = text("SELECT etag FROM calendar_entries WHERE id = '" + entry + "'");
  // The time moved first: agreed against the version pulled, with its base from the snapshot.
  sql("UPDATE calendar_entries SET start_unix = start_unix + 3600, end_unix = end_unix + 3600 WHERE id = '" + entry + "'");
  // The caller's base of 1, 2 and true is ignored, because the snapshot belongs to the same
  // version. The row therefore holds the new start 1709632800 (10:00 UTC) and the base 1709629200
  // (09:00 UTC).
  EXPECT_EQ(*queue("update", {"start", "end", "all_day"}, {{"startUnix", 1}, {"endUnix", 2}, {"allDay", true}}), Json(true));
  EXPECT_EQ(row("fields || '|' || etag || '|' || start_unix || '|' || base_start || '|' || base_all_day"),
            fmt::format("start,end,all_day|{}|1709632800|1709629200|0", etag));
  // The provider moved on (a guest answered): a later title consent keeps the first version.
  sql("UPDATE calendar_entries SET etag = 'newer', title = 'Board (moved)' WHERE id = '" + entry + "'");
  // The repeated and the unknown name disappear, and the new title is placed before the waiting
  // time fields.
  EXPECT_EQ(*queue("update", {"title", "title", "colour"}, Json::array({"Board meeting", nullptr, nullptr, nullptr})),
            Json(true));
  // The first etag is kept although the entry now says 'newer'. The snapshot still belongs to that
  // first version, so it supplies the title's base, and the time base stays as it was.
  EXPECT_EQ(row("fields || '|' || etag || '|' || title || '|' || base_title || '|' || base_start"),
            fmt::format("title,start,end,all_day|{}|Board (moved)|Board meeting|1709629200", etag));
  // A second title: the agreed title moves, its base stays the first consent's.
  sql("UPDATE calendar_entries SET title = 'Board (final)' WHERE id = '" + entry + "'");
  // The title is already waiting, so the base passed here is not used. The agreed title is
  // replaced all the same.
  EXPECT_EQ(*queue("update", {"title"}, {{"title", "Board (moved)"}}), Json(true));
  EXPECT_EQ(row("title || '|' || base_title"), "Board (final)|Board meeting");

  // Withdraw by group: "end" takes the whole time group; then the title.
  LogCapture log;
  EXPECT_EQ(ok("extcal_writeback_withdraw", {{"entryId", entry}, {"fields", {"end"}}}), Json(true));
  EXPECT_EQ(row(), "title");
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: waiting change for {} withdrawn (title still goes) - kept in Zorvane", entry)));
  // The time group went with "end" before, so there is no start left to take out and the row stays
  // as it is.
  EXPECT_EQ(ok("extcal_writeback_withdraw", {{"entryId", entry}, {"fields", {"start"}}}), Json(false));
  EXPECT_EQ(ok("extcal_writeback_withdraw", {{"entryId", entry}, {"fields", {"title"}}}), Json(true));
  EXPECT_EQ(row("COUNT(*)"), "0");
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: waiting change for {} withdrawn (all of it) - kept in Zorvane", entry)));
  // No row waits any more; that answers false and is not an error.
  EXPECT_EQ(ok("extcal_writeback_withdraw", {{"entryId", entry}, {"fields", {"title"}}}), Json(false));
}

TEST_F(WritebackTest, ADeleteConsentReplacesALocalTombstoneAndCancelTakesItBack) {
  link_google();
  import_google();
  EXPECT_EQ(*queue("update", {"title"}), Json(true));
  // Stands for a delete of local origin that was already recorded for the same event.
  sql("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES "
      "('google', 'meeting1', '" + std::string(kWs) + "', 'local', '" + kGoogleCal + "')");
  LogCapture log;
  EXPECT_EQ(*queue("delete", Json::array()), Json(true));
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: consented delete queued for {} (google meeting1)", entry)));
  // One tombstone is left, now with the origin 'provider' and the Workspace's chosen calendar.
  EXPECT_EQ(text("SELECT origin || '|' || calendar_id FROM extcal_tombstones"), std::string("provider|") + kGoogleCal);
  EXPECT_EQ(row("COUNT(*)"), "0") << "the waiting update went with the delete consent";
  EXPECT_EQ(ok("extcal_writeback_cancel", {{"entryId", entry}}), Json(true));
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: consented write-back for {} taken back (the local change failed)", entry)));
  EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0");
  // The first cancel removed everything there was, so the second one has nothing to report.
  EXPECT_EQ(ok("extcal_writeback_cancel", {{"entryId", entry}}), Json(false));
  // A delete of one of ours is never the consent's to take back.
  sql("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES "
      "('google', 'meeting1', '" + std::string(kWs) + "', 'local', '" + kGoogleCal + "')");
  // The tombstone has the same provider, event and workspace as before; its 'local' origin alone
  // protects it.
  EXPECT_EQ(ok("extcal_writeback_cancel", {{"entryId", entry}}), Json(false));
  EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "1");
}

TEST(WritebackPieces, ShortIdsPatchesAndReads) {
  // An all-day entry's day is read from its instant where it has no dates: in UTC here.
  zv::testing::ZoneScope zone("UTC");
  // 32 characters is the longest id that is left whole.
  EXPECT_EQ(short_event_id(std::string(32, 'a')), std::string(32, 'a'));
  // 6 + 13 + 14 characters. Cutting at the first 6 and the last 14 removes exactly the thirteen
  // x's in the middle.
  const std::string long_id = "abcdef" + std::string(13, 'x') + "0123456789ABCD";  // 33 characters
  EXPECT_EQ(short_event_id(long_id), "abcdef...0123456789ABCD");
  // Characters, not bytes: 33 two-byte letters cut whole.
  std::string wide;
  for (int i = 0; i < 33; ++i) wide += "\u00e9";
  // Each letter takes two bytes, so the first 6 characters are 12 bytes and the last 14 are 28.
  EXPECT_EQ(short_event_id(wide), wide.substr(0, 12) + "..." + wide.substr(wide.size() - 28));

  WritebackRow w;
  w.title = "T";
  w.start_unix = 1709629200;
  w.end_unix = 1709632800;
  w.tz = "Europe/London";
  w.fields = {"title"};
  // The second argument selects the Microsoft form, where the title is "subject"; Google's is
  // "summary". The times are set in the row but not listed in its fields, so they must not be
  // sent.
  EXPECT_EQ(build_writeback_patch(w, true), (Json{{"subject", "T"}}));
  EXPECT_EQ(build_writeback_patch(w, false), (Json{{"summary", "T"}}));
  // Naming all_day alone must still send the start, since the day cannot be changed without it.
  w.fields = {"all_day"};
  w.all_day = true;
  EXPECT_EQ(build_writeback_patch(w, true)["isAllDay"], true);
  // 1709629200 is 09:00 UTC on 5 March 2024; for an all-day event it becomes midnight of that day.
  // Google gets a plain date instead, with the timed members set to null.
  EXPECT_EQ(build_writeback_patch(w, true)["start"]["dateTime"], "2024-03-05T00:00:00");
  EXPECT_EQ(build_writeback_patch(w, false)["start"], (Json{{"date", "2024-03-05"}, {"dateTime", nullptr}, {"timeZone", nullptr}}));
  w.fields = {};
  // A row without fields gives an empty object and not null.
  EXPECT_EQ(build_writeback_patch(w, false), Json::object());
}

TEST(WritebackPieces, RecheckVerdicts) {
  using K = WritebackRecheckKind;
  WritebackRow w;
  w.fields = {"title"};
  // The blanks around this title are deliberate: the comparison has to ignore them.
  w.base.title = "  Board ";
  w.base.start = 1709629200;
  w.base.end = 1709632800;
  w.base.all_day = false;
  // Matches the base once a check mark followed by a space is taken off the title. It has no
  // all-day member, and its start and end are the base's 09:00 and 10:00 UTC.
  const std::string google_ok =
      R"({"etag":"\"9\"","summary":"\u2713 Board","start":{"dateTime":"2024-03-05T09:00:00Z"},"end":{"dateTime":"2024-03-05T10:00:00Z"}})";
  struct Case {
    const char* name;
    // No status stands for a request that got no answer at all.
    std::optional<int> status;
    std::string body;
    bool microsoft;
    std::vector<std::string> fields;
    K want;
  };
  // The less obvious rules in this table: a moved start is a conflict even if only "end" was
  // agreed, an answer without an etag counts as changed though the title matches, a cancelled
  // event is gone despite its 200, and a 403 is a rate limit only when its body says so. An
  // undecided check gives CheckFailed.
  for (const auto& c : std::vector<Case>{
           {"no answer", std::nullopt, "", false, {"title"}, K::CheckFailed},
           {"not an object", 200, "[1]", false, {"title"}, K::CheckFailed},
           {"checked title", 200, google_ok, false, {"title"}, K::FieldsUntouched},
           {"check mark without space", 200, R"({"etag":"1","summary":"\u2713Board"})", false, {"title"}, K::SameFieldsChanged},
           {"times untouched", 200, google_ok, false, {"start", "end"}, K::FieldsUntouched},
           {"start moved", 200,
            R"({"etag":"1","summary":"Board","start":{"dateTime":"2024-03-05T09:30:00Z"},"end":{"dateTime":"2024-03-05T10:00:00Z"}})",
            false, {"end"}, K::SameFieldsChanged},
           {"no etag", 200, R"({"summary":"Board"})", false, {"title"}, K::SameFieldsChanged},
           {"cancelled", 200, R"({"status":"cancelled","etag":"1"})", false, {"title"}, K::Gone},
           {"graph untouched", 200,
            R"({"@odata.etag":"W/1","subject":"Board","start":{"dateTime":"2024-03-05T09:00:00.0000000"},"end":{"dateTime":"2024-03-05T10:00:00.0000000"},"isAllDay":false})",
            true, {"title", "start"}, K::FieldsUntouched},
           {"graph title changed", 200, R"({"@odata.etag":"W/1","subject":"Other"})", true, {"title"}, K::SameFieldsChanged},
           {"quota 403", 403, "Quota exceeded", false, {"title"}, K::RateLimited},
           {"other 403", 403, "Forbidden", false, {"title"}, K::CheckFailed},
           {"404", 404, "", true, {"title"}, K::Gone},
           {"410", 410, "", false, {"title"}, K::Gone},
           {"429", 429, "", true, {"title"}, K::RateLimited},
           {"500", 500, "", false, {"title"}, K::CheckFailed}}) {
    w.fields = c.fields;
    const auto got = classify_writeback_recheck(c.status, c.body, c.microsoft, w);
    EXPECT_EQ(got.kind, c.want) << c.name;
    // The update is sent again against the version just read, so this verdict is useless without
    // an etag.
    if (c.want == K::FieldsUntouched) {
      EXPECT_FALSE(got.etag.empty()) << c.name;
    }
  }
  // A base that cannot be compared gives way.
  w.fields = {"title"};
  // The same answer was accepted with a base title. Without one there is no proof that the title
  // is untouched, so the provider's value is kept.
  w.base.title.reset();
  EXPECT_EQ(classify_writeback_recheck(200, google_ok, false, w).kind, K::SameFieldsChanged);
}

TEST_F(WritebackTest, AConsentedEditGoesAgainstItsVersionAndIsPulledBackSettled) {
  link_google();
  import_google();
  // Taken before the push, because the entry gets a new etag once the change has been sent.
  const std::string etag = text("SELECT etag FROM calendar_entries WHERE id = '" + entry + "'");
  sql("UPDATE calendar_entries SET title = 'Board (moved)', start_unix = start_unix + 3600, end_unix = end_unix + 3600 "
      "WHERE id = '" + entry + "'");
  EXPECT_EQ(text("SELECT sync_state FROM calendar_entries WHERE id = '" + entry + "'"), "synced")
      << "an imported event never goes out by a dirty mark";
  // No base is passed; it comes from the snapshot that the import stored for this version.
  ASSERT_EQ(*queue("update", {"title", "start", "end"}), Json(true));
  LogCapture log;
  auto r = push();
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.count, 1u);
  EXPECT_TRUE(log.contains(fmt::format("extcal: push {} - 0 dirty, 0 tombstones, 1 consented", kWs)));
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: consented update sent for {}", entry)));
  const auto patch = requests("PATCH /calendar/v3/calendars/{cal}/events/{id}")["requests"][0];
  // If-Match carries the etag the consent was given for, so the provider refuses the change if the
  // event has moved on since.
  EXPECT_EQ(patch["headers"].value("if-match", ""), etag);
  // Asks Google to tell the guests about the change.
  EXPECT_NE(patch["target"].get<std::string>().find("sendUpdates=all"), std::string::npos) << patch.dump();
  const Json there = google_event();
  EXPECT_EQ(there["summary"], "Board (moved)");
  EXPECT_EQ(there["start"]["dateTime"], "2024-03-05T10:00:00+00:00");
  EXPECT_EQ(row("COUNT(*)"), "0");
  // After the send the entry and its snapshot both carry the provider's new etag, and the snapshot
  // holds the title that was sent. The next pull therefore finds a version it already knows.
  EXPECT_EQ(text("SELECT etag || '|' || prov_etag || '|' || prov_title FROM calendar_entries WHERE id = '" + entry + "'"),
            there["etag"].get<std::string>() + "|" + there["etag"].get<std::string>() + "|Board (moved)");
  // Pulled back: the same entry, nothing more to send.
  pulled();
  EXPECT_EQ(text("SELECT COUNT(*) || '|' || MIN(title) || '|' || MIN(sync_state) FROM calendar_entries"),
            "1|Board (moved)|synced");
  // The queue row went with the successful send, and the pull must not have marked the entry for
  // sending again.
  EXPECT_EQ(push().count, 0u);
  EXPECT_FALSE(log.contains("ya29.")) << "a Google access token was logged";
}

TEST_F(WritebackTest, AGuestsAnswerIsNoConflictButTheSameFieldChangedWins) {
  link_google();
  import_google();
  sql("UPDATE calendar_entries SET title = 'Board (moved)' WHERE id = '" + entry + "'");
  // The consent records the etag from before the guest's reply, which is what makes the first
  // PATCH fail with 412.
  ASSERT_EQ(*queue("update", {"title"}), Json(true));
  // A guest answered after the consent: a new version, the title untouched.
  ASSERT_EQ(control(fmt::format("/control/google/events/{}/meeting1/guests", kGoogleCal),
                    {{"attendees", Json::array({{{"email", "bo@example.com"}, {"responseStatus", "accepted"}}})}}),
            200);
  LogCapture log;
  // The count is of updates that arrived, not of requests: two PATCH calls were made, the refused
  // one and the one sent again with the new etag.
  EXPECT_EQ(push().count, 1u);
  EXPECT_TRUE(log.contains(fmt::format(
      "CAL-WB: consented update for {} - HTTP 412, but not in its fields (a reply, a description) - sent again", entry)));
  EXPECT_EQ(google_event()["summary"], "Board (moved)");
  EXPECT_EQ(requests("PATCH /calendar/v3/calendars/{cal}/events/{id}")["count"], 2);
  EXPECT_EQ(row("COUNT(*)"), "0");

  // Someone renamed it there after the next consent: the provider wins, nothing is sent.
  sql("UPDATE calendar_entries SET title = 'Board (mine)' WHERE id = '" + entry + "'");
  ASSERT_EQ(*queue("update", {"title"}), Json(true));
  // Renames the event directly at the fake provider after the consent, so the recheck finds the
  // title different from its base.
  Json theirs = google_event();
  theirs["summary"] = "Board (theirs)";
  gput(theirs);
  // The local wish is given up: nothing is sent and the row is dropped, not kept for another try.
  EXPECT_EQ(push().count, 0u);
  EXPECT_TRUE(log.contains(
      fmt::format("CAL-WB: consented update for {} dropped - the provider changed the same fields since (it wins)", entry)));
  EXPECT_EQ(google_event()["summary"], "Board (theirs)");
  EXPECT_EQ(row("COUNT(*)"), "0");
  pulled();
  // With no consent waiting any more, the pull is free to overwrite the local title.
  EXPECT_EQ(text("SELECT title FROM calendar_entries WHERE id = '" + entry + "'"), "Board (theirs)");
}

TEST_F(WritebackTest, AConsentedDeleteTellsTheGuests) {
  link_google();
  import_google();
  ASSERT_EQ(*queue("delete", Json::array()), Json(true));
  // The entry itself is gone before the push runs, so the tombstone alone must carry what the
  // delete needs.
  sql("DELETE FROM calendar_entries WHERE id = '" + entry + "'");
  LogCapture log;
  EXPECT_EQ(push().count, 1u);
  EXPECT_TRUE(log.contains("CAL-WB: consented delete sent for meeting1 (HTTP 204)") ||
              log.contains("CAL-WB: consented delete sent for meeting1 (HTTP 200)"));
  const auto del = requests("DELETE /calendar/v3/calendars/{cal}/events/{id}")["requests"][0];
  EXPECT_NE(del["target"].get<std::string>().find("sendUpdates=all"), std::string::npos);
  // A deleted event may be missing from the list or still be there as cancelled; both count as
  // deleted.
  EXPECT_TRUE(google_event().is_null() || google_event().value("status", "") == "cancelled");
  EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0");
}

TEST_F(WritebackTest, ChecksThatEndAConsentAndRefusalsOfThePatch) {
  link_google();
  import_google();
  LogCapture log;
  // Not organised here any more: dropped, and the entry says so without a journal entry.
  sql("UPDATE calendar_entries SET title = 'Board (moved)' WHERE id = '" + entry + "'");
  ASSERT_EQ(*queue("update", {"title"}), Json(true));
  // Changed after the consent was queued, so the queue command could not have refused it. The push
  // has to find out by asking the provider.
  ASSERT_EQ(control(fmt::format("/control/google/events/{}/meeting1/organizer", kGoogleCal), {{"self", false}}), 200);
  // The dropped consent writes is_organizer = 0 into the entry. Comparing the outbox before and
  // after shows that this write is not journalled for sync.
  const auto journal_before = number("SELECT COUNT(*) FROM sync_outbox");
  EXPECT_EQ(push().count, 0u);
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: consented update for {} dropped - not the organiser", entry)));
  EXPECT_EQ(text("SELECT is_organizer || '|' || sync_state FROM calendar_entries WHERE id = '" + entry + "'"), "0|synced");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), journal_before);
  // The check comes before the PATCH, so nothing was sent to an event that others organise.
  EXPECT_EQ(requests("PATCH /calendar/v3/calendars/{cal}/events/{id}")["count"], 0);

  // Organised again; the PATCH answers are the table's.
  ASSERT_EQ(control(fmt::format("/control/google/events/{}/meeting1/organizer", kGoogleCal), {{"self", true}}), 200);
  // The drop above left a 0 here, and queue_writeback would refuse the entry because of it.
  sql("UPDATE calendar_entries SET is_organizer = NULL WHERE id = '" + entry + "'");
  struct Case {
    int status;
    const char* body;
    bool kept;
    const char* line;
  };
  // A busy server, a refused login and a rate limit may pass, so the consent waits for another
  // try. A 404 or a 400 would not get better by repeating, so the row is dropped and the answer's
  // text is logged.
  for (const auto& c : std::vector<Case>{{503, "busy", true, "kept - HTTP 503"},
                                         {401, "no", true, "kept - HTTP 401"},
                                         {403, "Rate Limit Exceeded", true, "kept for retry - rate limited (HTTP 403)"},
                                         {404, "not there", false, "dropped - HTTP 404 - not there"},
                                         {400, "bad", false, "dropped - HTTP 400 - bad"}}) {
    // The 403 case starts a pause for this Workspace; left in place, it would keep the following
    // cases from being pushed.
    rate_limit_registry().clear_rate_limit(kWs);
    (void)call("extcal_writeback_cancel", {{"entryId", entry}});
    sql("DELETE FROM extcal_writeback");
    ASSERT_EQ(*queue("update", {"title"}), Json(true));
    // The fake gives this answer to the PATCH alone, so the check before it still succeeds.
    fault({{"route", "PATCH /calendar/v3/calendars/{cal}/events/{id}"}, {"status", c.status}, {"body", c.body}});
    EXPECT_EQ(push().count, 0u) << c.status;
    EXPECT_TRUE(log.contains(fmt::format("CAL-WB: consented update for {} {}", entry, c.line))) << c.status;
    EXPECT_EQ(row("COUNT(*)"), c.kept ? "1" : "0") << c.status;
    // Of these answers only the rate limit may start a pause; a 503 or a 401 keeps the row without
    // one.
    EXPECT_EQ(rate_limit_registry().rate_limit_cooldown_left(kWs) > 0, c.status == 403) << c.status;
  }
  // The registry is not part of the fixture, so a pause left behind could reach other tests.
  rate_limit_registry().clear_rate_limit(kWs);
}

TEST_F(WritebackTest, ARateLimitAtTheCheckWaitsAsLongAsAsked) {
  link_google();
  import_google();
  sql("UPDATE calendar_entries SET title = 'Board (moved)' WHERE id = '" + entry + "'");
  ASSERT_EQ(*queue("update", {"title"}), Json(true));
  // The limit hits the reading of the event, before any change is sent.
  fault({{"route", "GET /calendar/v3/calendars/{cal}/events/{id}"},
         {"status", 429},
         {"body", "slow down"},
         {"headers", {{"Retry-After", "600"}}}});
  LogCapture log;
  EXPECT_EQ(push().count, 0u);
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: consented update for {} kept for retry - rate limited at the check", entry)));
  // The pause is the 600 seconds of the Retry-After header.
  EXPECT_TRUE(log.contains(fmt::format("extcal: rate limited - pushes for {} paused 600s (strike 1)", kWs)));
  EXPECT_EQ(row("COUNT(*)"), "1");
  // The consent must not be sent blind when the check before it was refused; it stays queued
  // instead.
  EXPECT_EQ(requests("PATCH /calendar/v3/calendars/{cal}/events/{id}")["count"], 0);
  rate_limit_registry().clear_rate_limit(kWs);
}

TEST_F(WritebackTest, OutlookConsentsGoWithoutQueryOrPreferExceptTheRecheck) {
  connect(kWs, "ms");
  ASSERT_TRUE(call("extcal_select_calendar",
                   {{"workspaceId", kWs}, {"calendarId", "ann@contoso.example"}, {"calendarName", "Work"}}));
  // An entry made here and pushed once is the short way to an event that exists at Outlook and has
  // an external id.
  sql(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, "
                  "created_by) VALUES ('o1', 'A', '{}', 'event', 'Review', 1709629200, 1709632800, 'A')",
                  kWs));
  ASSERT_EQ(push().count, 1u);
  // Taken as if it had come from Outlook.
  sql("UPDATE calendar_entries SET external_origin = 'provider' WHERE id = 'o1'");
  entry = "o1";
  const std::string id = text("SELECT external_id FROM calendar_entries WHERE id = 'o1'");
  sql("UPDATE calendar_entries SET title = 'Review (moved)' WHERE id = 'o1'");
  // The base title is given here because this entry was not pulled; it is what the recheck
  // compares if no matching snapshot exists.
  ASSERT_EQ(*queue("update", {"title"}, {{"title", "Review"}}), Json(true));
  // Adding a guest gives the event a new version without touching its subject, so the consented
  // update first meets a 412.
  const Json guests = Json::array({{{"emailAddress", {{"address", "bo@example.com"}}}, {"type", "required"}}});
  ASSERT_EQ(control(fmt::format("/control/microsoft/events/ann@contoso.example/{}/guests", id), {{"attendees", guests}}),
            200);
  LogCapture log;
  EXPECT_EQ(push().count, 1u);
  EXPECT_TRUE(log.contains(fmt::format(
      "CAL-WB: consented update for o1 - HTTP 412, but not in its fields (a reply, a description) - sent again")));
  const Json patches = requests("PATCH /v1.0/me/calendars/{cal}/events/{id}")["requests"];
  ASSERT_EQ(patches.size(), 2u) << "the refused one and the one sent again";
  // Both the refused and the repeated PATCH are checked: no query, no Prefer header, and a body
  // with the subject and nothing else.
  for (std::size_t i = 0; i < patches.size(); ++i) {
    EXPECT_EQ(patches[i]["target"].get<std::string>().find('?'), std::string::npos);
    EXPECT_FALSE(patches[i]["headers"].contains("prefer"));
    EXPECT_EQ(Json::parse(patches[i]["body"].get<std::string>()), (Json{{"subject", "Review (moved)"}}));
  }
  const Json gets = requests("GET /v1.0/me/calendars/{cal}/events/{id}")["requests"];
  // Starts as false, so the test also fails when no recheck was made at all.
  bool recheck_prefers_utc = false;
  for (const auto& g : gets) {
    // The recheck is known by its $select. It asks for times in UTC, as the base is kept in Unix
    // time; the other reads must not send the header.
    const bool recheck = g["target"].get<std::string>().find("$select=subject") != std::string::npos;
    if (recheck) recheck_prefers_utc = g["headers"].value("prefer", "") == "outlook.timezone=\"UTC\"";
    else EXPECT_FALSE(g["headers"].contains("prefer")) << g.dump();
  }
  EXPECT_TRUE(recheck_prefers_utc);
  EXPECT_EQ(row("COUNT(*)"), "0");
}

TEST_F(WritebackTest, TheSnapshotMovesOnlyAlongAKnownChainAndANewerConsentIsRebased) {
  link_google();
  import_google();
  // The entry and its snapshot are both put at 'v1', so a change sent against 'v1' continues a
  // known chain.
  sql("UPDATE calendar_entries SET etag = 'v1', prov_etag = 'v1', prov_title = 'Old' WHERE id = '" + entry + "'");
  // The change as it was when the push read it from the queue, with the title "A".
  WritebackRow sent;
  sent.entry_id = entry;
  sent.external_id = "meeting1";
  sent.etag = "v1";
  sent.fields = {"title"};
  sent.title = "A";
  sent.start_unix = 1;
  sent.end_unix = 2;
  // A newer consent for the same entry was queued while "A" was in flight.
  sql(fmt::format("INSERT INTO extcal_writeback (entry_id, workspace_id, provider, external_id, calendar_id, etag, "
                  "fields, title, start_unix, end_unix, queued_at, base_title) VALUES ('{}', '{}', 'google', "
                  "'meeting1', '{}', 'v1', 'title', 'B', 1, 2, 0, 'Old')",
                  entry, kWs, kGoogleCal));
  {
    // Both functions take the Db directly, so the lock is held here; the block ends it before the
    // next one asks for it again.
    auto l = state->lock("test");
    // The change went out against 'v1', which is the snapshot's version. So the snapshot may move
    // to 'v2' and take over the title "A".
    record_writeback_sent(**l, sent, std::string("v2"), std::string("v1"));
    // The newer consent was also agreed against 'v1'. It moves to 'v2', and its base becomes "A",
    // the title the provider now has; its own wish "B" is untouched. The answer 1 is that one row.
    EXPECT_EQ(rebase_queued_writeback(**l, sent, "v2", std::string("v1")), 1);
    // Its exact copy is gone from the queue only when it is the one that was sent.
  }
  EXPECT_EQ(text("SELECT etag || '|' || prov_etag || '|' || prov_title FROM calendar_entries WHERE id = '" + entry + "'"),
            "v2|v2|A");
  EXPECT_EQ(row("etag || '|' || base_title || '|' || title"), "v2|A|B");
  // Sent without a known version: the etag moves, the snapshot stays.
  {
    auto l = state->lock("test");
    // Without the version it was sent against, other changes could lie in between, so the snapshot
    // must not claim to describe 'v3'.
    record_writeback_sent(**l, sent, std::string("v3"), std::nullopt);
    // The waiting row is at 'v2' by now and not at "other", so it does not belong to this chain
    // and is left alone.
    EXPECT_EQ(rebase_queued_writeback(**l, sent, "v9", std::string("other")), 0);
  }
  EXPECT_EQ(text("SELECT etag || '|' || prov_etag FROM calendar_entries WHERE id = '" + entry + "'"), "v3|v2");
}

}  // namespace
}  // namespace zv::extcal::testing
