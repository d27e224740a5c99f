// The connection commands after real sign-ins at the fakes: the calendar list and choice,
// the overview, the three preferences and the disconnect.
#include "calendar/commands.h"
#include "core/test_support.h"
#include "extcal/commands.h"
#include "extcal/test_support.h"
#include "tabs/rows.h"

#include <regex>

namespace zv::extcal::testing {
namespace {

using zv::testing::LogCapture;

// Commands run by name through the helpers of ExtcalWorld, so their argument checks are tested
// along with their bodies. The tests start either from a real sign-in with connect or from rows
// written directly with bind and imported, which is enough where no provider is asked.
class CommandsTest : public ExtcalWorld {
 protected:
  Json list(const std::string& ws) { return ok("extcal_list_calendars", {{"workspaceId", ws}}); }
  // Hands back the whole Result, because the tests look at refused choices as well as at accepted
  // ones.
  Result<Json> select(const std::string& ws, const std::string& id, const std::string& name) {
    return call("extcal_select_calendar", {{"workspaceId", ws}, {"calendarId", id}, {"calendarName", name}});
  }
  // Writes just the two settings that make a Workspace count as bound. No provider, token or
  // calendar name is stored, so a test that needs one of them has to add it.
  void bind(const std::string& ws, const std::string& id) {
    put(ws, "status", "connected");
    put(ws, "calendar_id", id);
  }
  // One entry as a pull would leave it, with the external id "x" + id. created_by tells whose
  // import it is, and with_work gives it a project, which makes it an entry that carries data of
  // the program. external_calendar_id stays NULL, which the test of switching calendars relies on.
  void imported(const std::string& id, const std::string& ws, const std::string& created_by, bool with_work = false) {
    sql(fmt::format("INSERT INTO calendar_entries (id, type, title, workspace_id, external_provider, external_id, "
                    "external_origin, created_by, user_id, project_id) VALUES ('{}', 'event', 'e', '{}', 'google', "
                    "'{}', 'provider', '{}', 'A', {})",
                    id, ws, "x" + id, created_by, with_work ? "'p1'" : "NULL"));
  }
  // An SQL NULL comes back as "<null>", so an expectation can tell it from an empty string.
  std::string text(std::string_view q) {
    auto l = state->lock("test");
    return (*l)->query_value<std::string>(q).value().value_or("<null>");
  }
};

// The sign-in address opened by hand in a tab of the program (no browser took it) ends on
// the loopback page with a spent code: once a calendar is chosen that tab goes, and nothing
// of it is offered to reopen; other tabs, one at a longer address on the same port
// included, stay.
TEST_F(CommandsTest, TheProgramsSignInTabsGoOnceTheLinkIsMade) {
  {
    // The block gives the lock back before the sign-in and the inserts below need the database
    // themselves.
    auto l = state->lock("test");
    ASSERT_TRUE(tabs::create_tabs_table(**l));
  }
  connect(kWs, "google");
  std::smatch m;
  const std::string opened = opened_urls().back();
  // The redirect address sits percent-encoded inside the sign-in address, %3A for a colon and %2F
  // for a slash. The captured group is the port of the loopback page, which has to be read from
  // here to build the addresses of the tabs.
  ASSERT_TRUE(std::regex_search(opened, m, std::regex("redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A([0-9]+)%2Fcb")));
  const std::string address = "http://127.0.0.1:" + std::string(m[1]) + "/cb";
  // The first two tabs are the callback address with a query and without one. The last one is at
  // /cbx, which begins with the same characters as /cb: matching by bare prefix would close it
  // too.
  sql(fmt::format("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES"
                  " ('signin', '{0}', '{0}', '{1}?code=spent&state=s', 0, 1),"
                  " ('stripped', '{0}', '{0}', '{1}', 1, 0),"
                  " ('other', '{0}', '{0}', 'https://example.com/', 2, 0),"
                  " ('longer', '{0}', '{0}', '{1}x?y=1', 3, 0)",
                  kWs, address));
  ASSERT_TRUE(select(kWs, "ann@example.com", "Ann"));
  // The inner ORDER BY settles the order in which group_concat sees the rows; positions 2 and 3
  // are what is left.
  EXPECT_EQ(text("SELECT group_concat(id, ' ') FROM (SELECT id FROM tabs ORDER BY position)"), "other longer");
  EXPECT_EQ(text("SELECT COUNT(*) FROM closed_tabs WHERE url LIKE 'http://127.0.0.1:%'"), "0");
  // A later choice of another calendar closes nothing more.
  ASSERT_TRUE(select(kWs, "cal-1", "Calendar 1"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM tabs"), "2");
}

TEST_F(CommandsTest, GoogleCalendarsAreListedPrimaryFirstAndTheAccountIsRecorded) {
  connect(kWs, "google");
  const Json cals = list(kWs);
  ASSERT_EQ(cals.size(), 3u);
  EXPECT_EQ(cals[0]["id"], "ann@example.com");
  EXPECT_EQ(cals[0]["primary"], true);
  EXPECT_EQ(cals[1]["name"], "Calendar 1");
  EXPECT_EQ(cals[2]["readOnly"], true);
  EXPECT_EQ(setting(kWs, "account_email"), "ann@example.com");
  // Called directly to get at the raw text: the order of the keys shows there, while a parsed
  // value would compare equal in any order.
  auto raw = extcal_list_calendars(*app, kWs);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->text.starts_with(R"([{"id":"ann@example.com","name":"Calendar 0","primary":true,"readOnly":false},)"));
}

TEST_F(CommandsTest, ListsFollowTheirPagesAndOnlyGraphsNextLinks) {
  // 130 calendars are more than one page of either fake holds, so each full list below takes
  // exactly two requests.
  add_account("google", "ann@example.com", 130);
  add_account("microsoft", "ann@contoso.example", 130);
  connect(kWs, "google");
  EXPECT_EQ(list(kWs).size(), 130u);
  EXPECT_EQ(requests("GET /calendar/v3/users/me/calendarList")["count"], 2);
  connect(kWs2, "ms");
  EXPECT_EQ(list(kWs2).size(), 130u);
  EXPECT_EQ(setting(kWs2, "account_email"), "ann@contoso.example");
  EXPECT_EQ(requests("GET /v1.0/me/calendars")["count"], 2);
  // One usable calendar among three that must be skipped: a bare number, an object without an id
  // and one with an empty id. The next link points at a host and port other than the Graph address
  // in use, so following it would send the request, and its token, elsewhere.
  fault({{"route", "GET /v1.0/me/calendars"},
         {"status", 200},
         {"json", {{"value", Json::array({{{"id", "c"}, {"name", "C"}}, 5, {{"name", "no id"}}, {{"id", ""}}})},
                   {"@odata.nextLink", "http://127.0.0.2:9/v1.0/me/calendars?$skip=1"}}}});
  LogCapture log;
  const Json one = list(kWs2);
  ASSERT_EQ(one.size(), 1u);
  // The calendar came without any word on editing, and that counts as writable.
  EXPECT_EQ(one[0]["readOnly"], false);
  // The count runs on from the two pages above: one more request for the faulted reply and none
  // for its next link.
  EXPECT_EQ(requests("GET /v1.0/me/calendars")["count"], 3);
  EXPECT_TRUE(log.contains("a next page off Microsoft Graph was not followed"));
}

TEST_F(CommandsTest, AListWithoutItemsIsEmptyAndAFailedOneSaysWhy) {
  connect(kWs, "google");
  // A successful reply without a list of items is an empty list, not an error.
  fault({{"route", "GET /calendar/v3/users/me/calendarList"}, {"status", 200}, {"json", Json::object()}});
  EXPECT_EQ(list(kWs), Json::array());
  fault({{"route", "GET /calendar/v3/users/me/calendarList"}, {"status", 500}, {"body", "x"}});
  EXPECT_TRUE(err("extcal_list_calendars", {{"workspaceId", kWs}}).starts_with("HTTP status server error (500"));
  // The second Workspace never signed in, so the call fails on the missing token before any list
  // could be read.
  EXPECT_EQ(err("extcal_list_calendars", {{"workspaceId", kWs2}}), kNoRefreshToken);
}

TEST_F(CommandsTest, ChoosingACalendarBindsItAndRemembersTheWorkspace) {
  connect(kWs, "google");
  // Left over from an earlier calendar. The choice has to clear both: an old cursor belongs to
  // another calendar's changes, and the old read-only mark may not hold for the new one.
  put(kWs, "readonly", "Calendar 0");
  put(kWs, "sync_cursor", "c");
  LogCapture log;
  ASSERT_TRUE(select(kWs, "ann@example.com", "Calendar 0"));
  EXPECT_EQ(setting(kWs, "status"), "connected");
  EXPECT_EQ(setting(kWs, "calendar_name"), "Calendar 0");
  EXPECT_FALSE(setting(kWs, "readonly"));
  EXPECT_FALSE(setting(kWs, "sync_cursor"));
  EXPECT_TRUE(log.contains(fmt::format("extcal: status {} choose_calendar -> connected (calendar bound)", kWs)));
  // The history key holds the Workspace's name under the calendar's id. It lies outside the
  // "extcal." keys of the Workspace, which is why it can outlast a disconnect.
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'extcalhist.ann@example.com'"), "Clients");
  // The three answers in turn: the owner asking about its own calendar gets null, another
  // Workspace gets the owner's name, and a calendar that was never bound gives null.
  EXPECT_EQ(ok("extcal_previous_owner", {{"workspaceId", kWs}, {"calendarId", "ann@example.com"}}), nullptr);
  EXPECT_EQ(ok("extcal_previous_owner", {{"workspaceId", kWs2}, {"calendarId", "ann@example.com"}}), "Clients");
  EXPECT_EQ(ok("extcal_previous_owner", {{"workspaceId", kWs2}, {"calendarId", "never"}}), nullptr);
  const Json s = ok("extcal_status", {{"workspaceId", kWs}});
  EXPECT_EQ(s["calendarId"], "ann@example.com");
  EXPECT_FALSE(s["firstPullInFlight"].get<bool>());
}

TEST_F(CommandsTest, AConnectedHolderRefusesAndStaleHoldersGiveTheCalendarUp) {
  // The two kinds of stale holder differ in the workspaces table: the archived one has a row with
  // archived_at set, the deleted one has no row and just its settings remain.
  const std::string archived = "44444444-4444-4444-8444-444444444444";
  const std::string gone = "55555555-5555-4555-8555-555555555555";
  sql(fmt::format("INSERT INTO workspaces (id, name, archived_at) VALUES ('{}', 'Old', 5)", archived));
  bind(archived, "shared");
  bind(gone, "shared");
  bind(kWs2, "shared");
  LogCapture log;
  // The choice fails because Other is connected, yet the two stale holders are released in the
  // same call. A refused choice can therefore still change the links of other Workspaces.
  EXPECT_EQ(select(kWs, "shared", "Team").error().message,
            "Team is already connected to Other. A calendar can only be connected to one Workspace - its events already "
            "show on your Global calendar. Disconnect it there first if you want it here instead.");
  EXPECT_TRUE(log.contains(fmt::format("extcal: Team was held by the archived Workspace Old ({}) - link released", archived)));
  EXPECT_TRUE(log.contains(fmt::format("extcal: Team was held by a deleted Workspace ({}) - link released", gone)));
  EXPECT_FALSE(setting(archived, "status"));
  // Nothing is written for the Workspace that asked.
  EXPECT_FALSE(setting(kWs, "status"));
  put(kWs2, "status", "needs_reauth");
  EXPECT_TRUE(select(kWs, "shared", "Team")) << "a holder that is not connected does not refuse";
}

TEST_F(CommandsTest, SwitchingCalendarsRetiresTheOldImportsThatCarryNothing) {
  bind(kWs, "old");
  // Three fates on a switch: "plain" carries nothing and is removed, "worked" has a project and is
  // kept, and "foreign" was created by another account and is left alone. The log line counts the
  // first two only, hence 1 removed and 1 kept.
  imported("plain", kWs, "A");
  imported("worked", kWs, "A", true);
  imported("foreign", kWs, "B");
  LogCapture log;
  ASSERT_TRUE(select(kWs, "new", "New"));
  EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM calendar_entries ORDER BY id)"), "foreign,worked");
  // The kept entry had no calendar of its own and took it from the binding. It must be stamped
  // with the old id before the binding changes, or description_link would look for its event in
  // the new calendar.
  EXPECT_EQ(text("SELECT external_calendar_id FROM calendar_entries WHERE id = 'worked'"), "old");
  EXPECT_TRUE(log.contains(fmt::format("extcal: {} re-bound to another calendar - 1 import(s) of the old one removed, 1 "
                                       "kept (they carry Zorvane data)",
                                       kWs)));
  EXPECT_TRUE(log.contains("(calendar bound - a different one)"));
  EXPECT_EQ(number("SELECT count(*) FROM extcal_tombstones"), 0) << "nothing goes to the provider";
  // The control flag has to be down again after the removal.
  EXPECT_EQ(number("SELECT applying FROM extcal_ctl"), 0);
  // rfind with position 0 can match at the very start only, so a result of 0 means the message
  // begins with this text.
  EXPECT_EQ(err("extcal_select_calendar", {{"workspaceId", kWs}, {"calendarId", ""}, {"calendarName", "x"}}).rfind(
                "invalid args `calendarId`", 0),
            0u);
  // 1025 characters is one past the longest id taken.
  EXPECT_EQ(err("extcal_select_calendar",
                {{"workspaceId", kWs}, {"calendarId", std::string(1025, 'c')}, {"calendarName", "x"}})
                .rfind("invalid args `calendarId`", 0),
            0u);
}

TEST_F(CommandsTest, ConnectionsAreListedByNameWithTheirAges) {
  const std::string beta = "66666666-6666-4666-8666-666666666666";
  const std::string alpha = "77777777-7777-4777-8777-777777777777";
  const std::string old = "88888888-8888-4888-8888-888888888888";
  sql(fmt::format("UPDATE workspaces SET name = 'Alpha' WHERE id = '{}'", kWs));
  sql(fmt::format("INSERT INTO workspaces (id, name) VALUES ('{}', 'beta'), ('{}', 'alpha')", beta, alpha));
  sql(fmt::format("INSERT INTO workspaces (id, name, archived_at) VALUES ('{}', 'Archived', 1)", old));
  // Five Workspaces have a status but three are listed: one drops out for being archived although
  // connected, and one for a status that is not known.
  put(beta, "status", "connected");
  put(kWs, "status", "needs_reauth");
  put(alpha, "status", "choose_calendar");
  put(old, "status", "connected");
  put(kWs2, "status", "weird");
  // Ages are stored as text. "+12" reads as the whole number 12, while "12.5" is not a whole
  // number and gives null rather than a rounded 12.
  put(beta, "synced_at", "+12");
  put(alpha, "synced_at", "12.5");
  put(beta, "provider", "ms");
  put(alpha, "failed_at", "30");
  // The quotes inside the reason check that the text is escaped on its way into the JSON.
  put(alpha, "failed_why", "graph delta HTTP 503: \"down\"");
  auto raw = extcal_connections_all(*state);
  ASSERT_TRUE(raw);
  const Json rows = Json::parse(raw->text);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1]["failedAt"], 30);
  EXPECT_EQ(rows[1]["failedWhy"], "graph delta HTTP 503: \"down\"");
  EXPECT_EQ(rows[2]["failedAt"], nullptr);
  EXPECT_EQ(rows[2]["failedWhy"], nullptr);
  EXPECT_EQ(rows[0]["workspaceName"], "Alpha");
  EXPECT_EQ(rows[1]["workspaceName"], "alpha");
  EXPECT_EQ(rows[2]["workspaceName"], "beta");
  EXPECT_EQ(rows[2]["syncedAt"], 12);
  EXPECT_EQ(rows[1]["syncedAt"], nullptr);
  // The exact text pins the order of the keys and shows that absent values are written as null,
  // not left out.
  EXPECT_TRUE(raw->text.find(R"({"workspaceId":")" + beta +
                             R"(","workspaceName":"beta","provider":"ms","status":"connected","accountEmail":null,)"
                             R"("calendarName":null,"syncedAt":12,"failedAt":null,"failedWhy":null})") != std::string::npos)
      << raw->text;
  EXPECT_EQ(ok("extcal_connections_all", Json::object()).size(), 3u);
}

TEST_F(CommandsTest, ConnectionsWithNamesThatAreNotUtf8AreStillListed) {
  // A peer's name with a stray byte: the list shows it with a replacement character
  // instead of failing the whole settings section.
  sql(fmt::format("UPDATE workspaces SET name = CAST(X'4163E96D65' AS TEXT) WHERE id = '{}'", kWs));
  put(kWs, "status", "connected");
  // The second bad byte goes through a setting, so both sources of text in a row are covered.
  put(kWs, "calendar_name", "Team \xff");
  auto raw = extcal_connections_all(*state);
  ASSERT_TRUE(raw) << raw.error().message;
  const Json rows = Json::parse(raw->text);
  ASSERT_EQ(rows.size(), 1u);
  // Just the bad byte is replaced; the letters on both sides of it stay.
  EXPECT_EQ(rows[0]["workspaceName"], "Ac\uFFFDme");
  EXPECT_EQ(rows[0]["calendarName"], "Team \uFFFD");
}

TEST_F(CommandsTest, BlockingTimeRewritesImportedEntriesOnce) {
  bind(kWs, "c");
  imported("i1", kWs, "A");
  // An entry made here, not imported: no call below may touch its attendees.
  sql("INSERT INTO calendar_entries (id, type, title, workspace_id, external_origin, created_by, user_id) VALUES "
      "('here', 'event', 'h', '" + std::string(kWs) + "', 'local', 'A', 'A')");
  LogCapture log;
  // Without applyExisting the preference is saved and no entry is rewritten.
  EXPECT_EQ(ok("extcal_set_blocks_time", {{"workspaceId", kWs}, {"blocks", false}, {"applyExisting", false}}), 0);
  EXPECT_EQ(setting(kWs, "blocks_time"), "0");
  // Blocking names the signed-in account as attendee, so i1 goes from NULL to ["A"] and counts as
  // 1. The same call again finds that value in place and counts 0.
  EXPECT_EQ(ok("extcal_set_blocks_time", {{"workspaceId", kWs}, {"blocks", true}, {"applyExisting", true}}), 1);
  EXPECT_EQ(text("SELECT attendees FROM calendar_entries WHERE id = 'i1'"), R"(["A"])");
  EXPECT_EQ(ok("extcal_set_blocks_time", {{"workspaceId", kWs}, {"blocks", true}, {"applyExisting", true}}), 0);
  EXPECT_EQ(text("SELECT attendees FROM calendar_entries WHERE id = 'here'"), "<null>");
  // With nobody signed in there is no account to name. Turning blocking off still changes i1, and
  // turning it on changes it again, this time to NULL.
  sign_in(std::nullopt);
  EXPECT_EQ(ok("extcal_set_blocks_time", {{"workspaceId", kWs}, {"blocks", false}, {"applyExisting", true}}), 1);
  EXPECT_EQ(ok("extcal_set_blocks_time", {{"workspaceId", kWs}, {"blocks", true}, {"applyExisting", true}}), 1);
  EXPECT_EQ(text("SELECT attendees FROM calendar_entries WHERE id = 'i1'"), "<null>") << "it blocks nobody";
  EXPECT_TRUE(log.contains(fmt::format("CAL-FYI ws={} blocks=false rewrote=0", kWs)));
  // One event for each of the five calls, those that rewrote nothing included.
  EXPECT_EQ(app->events("calendar-changed-" + std::string(kWs)).size(), 5u);
  // The rewrite stays local: the imported entry is not marked as changed.
  EXPECT_EQ(number("SELECT count(*) FROM calendar_entries WHERE sync_state = 'dirty' AND id = 'i1'"), 0);
}

TEST_F(CommandsTest, WriteBackAndExportPreferences) {
  bind(kWs, "c");
  // The value is matched by exact case, and a refused one leaves the setting unwritten.
  EXPECT_EQ(err("extcal_set_writeback_pref", {{"workspaceId", kWs}, {"pref", "Never"}}),
            "Unknown calendar write-back preference.");
  EXPECT_FALSE(setting(kWs, "writeback"));
  // One waiting deletion of each origin. Write-back "never" drops the one that came from the
  // provider, and turning exports off settles the local one, so each log line counts 1 and the
  // table ends up empty.
  sql(fmt::format("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES "
                  "('google', 'p', '{0}', 'provider', 'c'), ('google', 'l', '{0}', 'local', 'c')",
                  kWs));
  LogCapture log;
  ok("extcal_set_writeback_pref", {{"workspaceId", kWs}, {"pref", "never"}});
  EXPECT_EQ(setting(kWs, "writeback"), "never");
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: write-back set to never for {} - 1 waiting change(s) dropped", kWs)));
  ok("extcal_set_export_local", {{"workspaceId", kWs}, {"on", false}});
  EXPECT_EQ(setting(kWs, "export_local"), "0");
  EXPECT_TRUE(log.contains(fmt::format("CAL-WB: exports off for {} - 1 pending export(s) settled", kWs)));
  EXPECT_EQ(number("SELECT count(*) FROM extcal_tombstones"), 0);
  EXPECT_EQ(setting(kWs, "roam_dirty"), "1");
}

TEST_F(CommandsTest, AReadOnlyCalendarRefusesEveryChangeOfItsLink) {
  bind(kWs, "c");
  // With a token stored, a disconnect that got past the permission check would have something to
  // revoke, which gives the count of 0 at the end its meaning.
  put_secret(kWs, "refresh_token", "r");
  // The doubled braces are literal ones for fmt. The stored value maps the Workspace id to a
  // "none" level for its calendar.
  sql(fmt::format(R"(INSERT INTO sync_state (key, value) VALUES ('perm_levels', '{{"{}":{{"calendar":"none"}}}}'))", kWs));
  const std::pair<const char*, Json> calls[] = {
      {"extcal_select_calendar", {{"workspaceId", kWs}, {"calendarId", "x"}, {"calendarName", "X"}}},
      {"extcal_set_blocks_time", {{"workspaceId", kWs}, {"blocks", false}, {"applyExisting", true}}},
      {"extcal_set_writeback_pref", {{"workspaceId", kWs}, {"pref", "never"}}},
      {"extcal_set_export_local", {{"workspaceId", kWs}, {"on", false}}},
      {"extcal_disconnect", {{"workspaceId", kWs}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(err(name, args), calendar::kReadOnlyCalendar) << name;
  // The refusal comes before any write: the binding is as it was, and neither the preference nor
  // the roaming mark appeared.
  EXPECT_EQ(setting(kWs, "calendar_id"), "c");
  EXPECT_FALSE(setting(kWs, "blocks_time"));
  EXPECT_FALSE(setting(kWs, "roam_dirty"));
  EXPECT_EQ(requests("POST /revoke")["count"], 0);
}

TEST_F(CommandsTest, AWorkspaceNotOnThisComputerIsRefusedByEveryLinkCommand) {
  const std::string gone = "99999999-9999-4999-8999-999999999999";
  // Unlike the read-only case, starting a sign-in and listing calendars are refused here too,
  // since there is no Workspace to link.
  const std::pair<const char*, Json> calls[] = {
      {"extcal_connect_start", {{"workspaceId", gone}, {"provider", "google"}}},
      {"extcal_select_calendar", {{"workspaceId", gone}, {"calendarId", "x"}, {"calendarName", "X"}}},
      {"extcal_set_blocks_time", {{"workspaceId", gone}, {"blocks", false}, {"applyExisting", true}}},
      {"extcal_set_writeback_pref", {{"workspaceId", gone}, {"pref", "never"}}},
      {"extcal_set_export_local", {{"workspaceId", gone}, {"on", false}}},
      {"extcal_list_calendars", {{"workspaceId", gone}}},
      {"extcal_disconnect", {{"workspaceId", gone}}},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(err(name, args), "That Workspace is not on this computer - its calendar cannot be linked or changed here.")
        << name;
  }
  // No setting may be left behind for an unknown Workspace, not even by a call that failed.
  EXPECT_EQ(number(fmt::format("SELECT count(*) FROM app_settings WHERE key LIKE 'extcal.{}.%'", gone)), 0);
  {
    // The list of opened addresses is shared, so it is read under its mutex.
    std::lock_guard l(opened_mutex);
    EXPECT_TRUE(opened.empty()) << "no sign-in was started";
  }
  // Reading the status is the exception: it answers with null instead of refusing.
  EXPECT_EQ(ok("extcal_status", {{"workspaceId", gone}})["status"], nullptr);
}

TEST_F(CommandsTest, CalendarNamesAreKeptToTheLengthOfTheIds) {
  connect(kWs, "google");
  // The caller's name: refused past the limit, nothing bound.
  EXPECT_EQ(err("extcal_select_calendar",
                {{"workspaceId", kWs}, {"calendarId", "ann@example.com"}, {"calendarName", std::string(1025, 'n')}})
                .rfind("invalid args `calendarName`", 0),
            0u);
  EXPECT_FALSE(setting(kWs, "calendar_id"));
  // 1024 bytes is the longest name taken whole; the call above was one byte over.
  ASSERT_TRUE(select(kWs, "ann@example.com", std::string(1024, 'n')));
  EXPECT_EQ(setting(kWs, "calendar_name")->size(), 1024u);
  // The provider's: cut between two characters (three-byte ones here, 1023 bytes kept).
  std::string euros;
  // 400 characters of three bytes make 1200 bytes, over the limit of 1024. 341 of them fit (341 *
  // 3 = 1023), and the next would need bytes 1024 to 1026, so the cut falls at 1023.
  for (int i = 0; i < 400; ++i) euros += "\u20ac";
  ASSERT_EQ(control("/control/google/account",
                    {{"email", "ann@example.com"},
                     {"calendars", Json::array({{{"id", "ann@example.com"}, {"name", "Calendar 0"}, {"primary", true}},
                                                {{"id", "long-one"}, {"name", euros}}})}}),
            200);
  const Json listed = ok("extcal_list_calendars", {{"workspaceId", kWs}});
  // Without this flag the test would pass when the long calendar is missing from the list, as the
  // loop would then check nothing.
  bool seen = false;
  for (const auto& c : listed) {
    if (c["id"] != "long-one") continue;
    seen = true;
    EXPECT_EQ(c["name"].get<std::string>(), euros.substr(0, 1023));
  }
  EXPECT_TRUE(seen);
}

TEST_F(CommandsTest, DisconnectRevokesAtGoogleOnlyAndForgetsTheLink) {
  connect(kWs, "google");
  connect(kWs2, "ms");
  ASSERT_TRUE(select(kWs, "ann@example.com", "Calendar 0"));
  imported("mine", kWs, "A");
  imported("theirs", kWs, "B");
  // Two entries are imported but one is counted: "theirs" was created by another account, and the
  // disconnect leaves it in place as well.
  EXPECT_EQ(ok("extcal_status", {{"workspaceId", kWs}})["importedCount"], 1) << "what the question names";
  LogCapture log;
  EXPECT_EQ(ok("extcal_disconnect", {{"workspaceId", kWs}}), nullptr);
  EXPECT_EQ(requests("POST /revoke")["count"], 1);
  EXPECT_TRUE(log.contains(fmt::format("extcal: status {} connected -> none (disconnect)", kWs)));
  // Every setting of the link goes, tokens and preferences alike, while the history of who held
  // the calendar stays.
  EXPECT_EQ(number(fmt::format("SELECT count(*) FROM app_settings WHERE key LIKE 'extcal.{}.%'", kWs)), 0);
  EXPECT_EQ(text("SELECT group_concat(id) FROM calendar_entries"), "theirs");
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'extcalhist.ann@example.com'"), "Clients");
  ok("extcal_disconnect", {{"workspaceId", kWs2}});
  EXPECT_EQ(requests("POST /revoke")["count"], 1) << "Microsoft has nothing to revoke";
  // A revoke endpoint that fails must not matter here, because the first Workspace has already
  // lost its link.
  fault({{"route", "POST /revoke"}, {"status", 400}, {"body", "no"}});
  EXPECT_EQ(ok("extcal_disconnect", {{"workspaceId", kWs}}), nullptr) << "no link at all";
  EXPECT_GE(app->events("calendar-changed").size(), 3u);
  // The revoke goes to an outside service, so no header of the program's own may travel with it.
  for (const auto& r : requests("POST /revoke")["requests"]) {
    for (const auto& [k, v] : r["headers"].items()) EXPECT_FALSE(k.starts_with("x-zorvane")) << k;
  }
}

TEST_F(CommandsTest, NoSecretReachesTheLogTheEventsOrAnError) {
  // Capturing starts before the sign-in, so the lines of the whole life of the link are searched.
  LogCapture log;
  connect(kWs, "google");
  // Copied now, because the disconnect below deletes the stored tokens.
  const auto refresh = *secret(kWs, "refresh_token");
  // An expiry of 0 is long past and forces a refresh; the access token read afterwards is the one
  // that refresh brought.
  put(kWs, "expires_at", "0");
  ASSERT_TRUE(extcal_access_token(*app, kWs));
  const auto access = *secret(kWs, "access_token");
  ASSERT_TRUE(call("extcal_list_calendars", {{"workspaceId", kWs}}));
  ok("extcal_disconnect", {{"workspaceId", kWs}});
  auto built = config::provider_origins();
  std::vector<std::string> texts = log.lines();
  app->events("");
  // Events leave the program's core as well, so their names and full payloads are searched like
  // the log lines.
  for (const auto& e : app->shell_.all_events()) texts.push_back(e.name + " " + e.payload.dump());
  for (const auto& t : texts) {
    EXPECT_EQ(t.find(refresh), std::string::npos) << t;
    EXPECT_EQ(t.find(access), std::string::npos) << t;
    EXPECT_EQ(t.find(built->google_client_secret), std::string::npos) << t;
    EXPECT_EQ(t.find("code_verifier"), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace zv::extcal::testing
