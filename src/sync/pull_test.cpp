// Pulling into a signed-in account's real database from the stand-in: pages, the cursor,
// conflicts, the membership check, failures, the workspace backfill and the commands.
#include "sync/pull.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "core/test_support.h"
#include "notices/alerts.h"
#include "platform/headless/headless_platform.h"
#include "store/workspaces.h"
#include "sync/account_test_support.h"
#include "sync/journal.h"
#include "sync/push.h"
#include "sync/recovery.h"
#include "sync/recovery_files.h"
#include "sync/replaced.h"
#include "sync/round.h"
#include "sync/workspace_loss.h"
#include "sync/runs.h"
#include "tabs/rows.h"
#include "workspaces/window_registry.h"

namespace zv::sync {
namespace {

using ::zv::testing::LogCapture;

class PullTest : public testing::SyncWorld {
 protected:
  // Also forgets the pull's own state, so each test starts from the first pull.
  std::string sign_in_as(const std::string& email) {
    auto id = SyncWorld::sign_in_as(email);
    if (!id.empty()) sql("DELETE FROM sync_state WHERE key IN ('cursor', 'first_pull', 'memberships')");
    return id;
  }
  // A teammate renames the team's sticky while its pushes fail, and is removed before any
  // goes through: the edit is kept in a file.
  void keep_a_removed_members_edit(const std::string& domain, std::string& owner, Json& membership) {
    owner = make_account("owner@" + domain + ".test", "password1");
    const std::string me = sign_in_as("member@" + domain + ".test");
    remote(owner, {workspace("T", "Team", 1), sticky("ts", "T", "Shared", 1)});
    membership = {{"workspaceId", "T"}, {"accountId", me}, {"role", "member"}};
    control("PUT", "/control/teams/members", membership);
    ASSERT_EQ(pull().value(), 2u);
    fault({{"route", "POST /v1/sync/push"}, {"status", 503}, {"times", 1000}});
    sql("UPDATE stickies SET name = 'Kept edit' WHERE id = 'ts'");
    control("DELETE", "/control/teams/members?workspaceId=T&accountId=" + me);
    for (int round = 0; round < 2; ++round) {
      begin_round_mark();
      ASSERT_TRUE(pull());
    }
  }
  std::string text(const std::string& q) {
    auto l = db_state().lock("test");
    return (*l)->query_value<std::string>(q).value().value_or("<none>");
  }
  std::optional<std::string> state(const std::string& key) {
    auto l = db_state().lock("test");
    return sync_state_get(**l, key);
  }
  Result<std::uint64_t> pull() { return pull_changes(*app, db_state(), app->states().get<SyncSession>()); }
  // Another computer of the account (or a team member) pushes.
  void remote(const std::string& account, const std::vector<Json>& changes) {
    auto r = control("POST", "/control/sync/changes", {{"accountId", account}, {"changes", Json(changes)}});
    ASSERT_TRUE(r["rejected"].empty()) << r.dump();
  }
  static Json sticky(const std::string& id, const std::string& ws, const std::string& name, std::int64_t at) {
    return {{"collection", "stickies"}, {"id", id}, {"workspaceId", ws}, {"updatedAt", at}, {"deleted", false},
            {"payload", {{"id", id}, {"workspace_id", ws}, {"name", name}, {"url", "https://x/"}}}};
  }
  static Json workspace(const std::string& id, const std::string& name, std::int64_t at) {
    return {{"collection", "workspaces"}, {"id", id}, {"workspaceId", id}, {"updatedAt", at}, {"deleted", false},
            {"payload", {{"id", id}, {"name", name}}}};
  }
  void seed(const Json& body) { control("POST", "/control/sync/seed", body); }
  Json records(const std::string& query = "") { return control("GET", "/control/sync/records" + query)["records"]; }
  // The desktop alerts the program raises from here on.
  std::shared_ptr<platform::HeadlessNotifier> alerts() {
    auto n = std::make_shared<platform::HeadlessNotifier>();
    app->states().manage<platform::Notifier>(n);
    return n;
  }
  std::vector<std::string> pull_targets() {
    std::vector<std::string> out;
    for (const auto& r : requests("GET /v1/sync/pull")) out.push_back(r["target"]);
    return out;
  }
  template <typename F>
  bool eventually(F f) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!f()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

TEST_F(PullTest, SignedOutPullsNothing) {
  auto r = call("sync_pull");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(pull().value(), 0u);
  EXPECT_EQ(count("GET /v1/sync/pull"), 0u);
  EXPECT_EQ(count("GET /v1/teams/memberships"), 0u);
}

TEST_F(PullTest, AnotherComputersChangesArriveWithoutEcho) {
  const std::string me = sign_in_as("ann@pull.test");
  remote(me, {workspace("W", "Acme", 1000), sticky("s1", "W", "Docs", 1000),
              {{"collection", "account_prefs"}, {"id", "theme"}, {"workspaceId", nullptr}, {"updatedAt", 1},
               {"deleted", false}, {"payload", {{"key", "theme"}, {"value", "dark"}}}},
              {{"collection", "timer_integrity"}, {"id", "g"}, {"workspaceId", nullptr}, {"updatedAt", 1}, {"deleted", false},
               {"payload", Json::object()}}});
  LogCapture log;
  auto r = call("sync_pull");
  ASSERT_TRUE(r) << r.error().message;
  // 4 changes, the membership check finds W new (cursor 0: nothing else happens)
  EXPECT_EQ(*r, 4);
  EXPECT_EQ(text("SELECT name FROM workspaces WHERE id = 'W'"), "Acme");
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 's1'"), "Docs");
  EXPECT_EQ(text("SELECT value FROM account_prefs WHERE key = 'theme'"), "dark");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);
  EXPECT_EQ(number("SELECT applying FROM sync_ctl"), 0);
  EXPECT_EQ(app->wait_events("sync-pulling", 1), (std::vector<Json>{4}));
  EXPECT_EQ(state("first_pull"), "had-data");
  EXPECT_TRUE(log.contains("sync: first pull on this computer - the cloud already holds this account"));
  EXPECT_EQ(log.count("sync: ignoring records of collection timer_integrity"), 1);
  const auto cursor = state("cursor");
  ASSERT_TRUE(cursor);
  EXPECT_EQ(pull_targets().back(), "/v1/sync/pull?since=0&limit=1000");

  // The next pull asks from the stored cursor; a deletion removes the row.
  remote(me, {{{"collection", "stickies"}, {"id", "s1"}, {"workspaceId", "W"}, {"updatedAt", 2000}, {"deleted", true},
               {"payload", nullptr}},
              {{"collection", "timer_integrity"}, {"id", "g2"}, {"workspaceId", nullptr}, {"updatedAt", 1}, {"deleted", false},
               {"payload", Json::object()}}});
  EXPECT_EQ(pull().value(), 2u);
  EXPECT_EQ(pull_targets().back(), "/v1/sync/pull?since=" + *cursor + "&limit=1000");
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies"), 0);
  EXPECT_EQ(log.count("sync: ignoring records of collection timer_integrity"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);
}

TEST_F(PullTest, PagesOf1000AndTheRest) {
  const std::string me = sign_in_as("pages@pull.test");
  remote(me, {workspace("W", "Acme", 1)});
  seed({{"workspaceId", "W"}, {"collection", "stickies"}, {"count", 1002}});
  // Each page is a recent action, for the watchdog's report of a stalled main thread.
  std::vector<std::string> noted;
  workspaces::windows_config(app->states()).note_recent_action = [&](std::string t) { noted.push_back(std::move(t)); };
  auto r = pull();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, 1003u);
  EXPECT_EQ(app->wait_events("sync-pulling", 2), (std::vector<Json>{1000, 3}));
  EXPECT_EQ(noted, (std::vector<std::string>{"sync apply 1000 changes", "sync apply 3 changes"}));
  ASSERT_EQ(pull_targets().size(), 2u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies"), 1002);
  const auto max = control("GET", "/control/sync/records?collection=workspaces")["maxSeq"];
  EXPECT_EQ(state("cursor"), max.dump());
  // Nothing new: one empty page, no event.
  EXPECT_EQ(pull().value(), 0u);
  EXPECT_EQ(app->events("sync-pulling").size(), 2u);
}

TEST_F(PullTest, ACursorAheadOfTheServerStartsOver) {
  const std::string me = sign_in_as("ahead@pull.test");
  remote(me, {workspace("W", "Acme", 1)});
  ASSERT_EQ(pull().value(), 1u);
  sql("UPDATE sync_ctl SET applying = 1; DELETE FROM workspaces; UPDATE sync_ctl SET applying = 0;"
      "UPDATE sync_state SET value = '999999' WHERE key = 'cursor'");
  LogCapture log;
  EXPECT_EQ(pull().value(), 1u);
  EXPECT_TRUE(log.contains("sync: cursor 999999 is AHEAD of the server's"));
  EXPECT_TRUE(log.contains("- resetting to 0 for a full re-pull"));
  EXPECT_EQ(text("SELECT name FROM workspaces"), "Acme");
  auto targets = pull_targets();
  EXPECT_EQ(targets[targets.size() - 2], "/v1/sync/pull?since=999999&limit=1000");
  EXPECT_EQ(targets.back(), "/v1/sync/pull?since=0&limit=1000");

  // A cursor that cannot be stored: the call goes on from 0 in memory, once.
  sql("UPDATE sync_state SET value = '999999' WHERE key = 'cursor';"
      "CREATE TRIGGER no_reset BEFORE UPDATE ON sync_state WHEN NEW.value = '0' BEGIN SELECT RAISE(ABORT, 'read-only'); END");
  LogCapture again;
  EXPECT_EQ(pull().value(), 1u);
  EXPECT_EQ(again.count("is AHEAD of the server's"), 1);
  EXPECT_TRUE(again.contains("going on from 0"));
}

TEST_F(PullTest, AFailedPageWritesNothingAndKeepsTheCursor) {
  const std::string me = sign_in_as("fail@pull.test");
  remote(me, {workspace("W", "Acme", 1)});
  ASSERT_EQ(pull().value(), 1u);
  const auto cursor = state("cursor");
  remote(me, {sticky("s", "W", "n", 5)});
  struct Case {
    Json fault;
    std::string text;
    bool exact;
  };
  const Case cases[] = {
      {{{"status", 401}}, kPullAuthText, true},
      {{{"status", 426}}, kPullUpgradeText, true},
      {{{"status", 500}}, "HTTP status server error (500", false},
      {{{"cut", true}}, "error sending request", false},
      {{{"status", 200}, {"body", R"({"changes":[],"cursor":1.5,"hasMore":false})"}}, "floating point", false},
      {{{"status", 200}, {"body", R"({"changes":[],"cursor":1,"cursor":2,"hasMore":false})"}}, "duplicate field", false},
      {{{"status", 200}, {"body", R"({"changes":[],"cursor":1,"hasMore":false}{})"}}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Json f = c.fault;
    f["route"] = "GET /v1/sync/pull";
    fault(f);
    auto r = pull();
    ASSERT_FALSE(r);
    if (c.exact) {
      EXPECT_EQ(r.error().message, c.text);
    } else {
      EXPECT_NE(r.error().message.find(c.text), std::string::npos) << r.error().message;
    }
    EXPECT_EQ(state("cursor"), cursor);
    EXPECT_EQ(number("SELECT COUNT(*) FROM stickies"), 0);
  }
  // A second page that fails keeps the first.
  seed({{"workspaceId", "W"}, {"collection", "stickies"}, {"count", 1500}});
  fault({{"route", "GET /v1/sync/pull"}, {"delayMs", 1}});
  fault({{"route", "GET /v1/sync/pull"}, {"status", 500}});
  ASSERT_FALSE(pull());
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies"), 1000);
  EXPECT_NE(state("cursor"), cursor);
  EXPECT_EQ(pull().value(), 501u);
  // A failing memberships request changes nothing and does not stop the pull.
  fault({{"route", "GET /v1/teams/memberships"}, {"status", 500}});
  EXPECT_EQ(pull().value(), 0u);
  EXPECT_EQ(text("SELECT value FROM sync_state WHERE key = 'memberships'"), "W");
}

TEST_F(PullTest, PendingLocalEditsWinTheirSecond) {
  const std::string me = sign_in_as("edit@pull.test");
  remote(me, {workspace("W", "Acme", 1), sticky("s", "W", "server", 1)});
  ASSERT_EQ(pull().value(), 2u);
  sql("UPDATE stickies SET name = 'mine' WHERE id = 's'");
  const auto stamp = number("SELECT stamp_ms FROM sync_outbox WHERE id = 's'");
  LogCapture log;
  remote(me, {sticky("s", "W", "theirs-earlier", stamp)});
  EXPECT_EQ(pull().value(), 1u);
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 's'"), "mine");
  EXPECT_TRUE(log.contains("sync: kept local stickies:s - an unsynced edit here is newer than the pulled copy"));
  remote(me, {sticky("s", "W", "theirs-later", stamp + 1)});
  EXPECT_EQ(pull().value(), 1u);
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 's'"), "theirs-later");
}

TEST_F(PullTest, AWaitingChangeThatANewerPulledCopyReplacesIsToldOfAndGoesNoFurther) {
  const std::string me = sign_in_as("lost@pull.test");
  auto shown = alerts();
  remote(me, {workspace("W", "Acme", 1), sticky("s1", "W", "one", 1), sticky("s2", "W", "two", 1),
              sticky("s3", "W", "three", 1), sticky("s4", "W", "four", 1)});
  ASSERT_EQ(pull().value(), 5u);
  sql("UPDATE stickies SET name = 'Mine' WHERE id = 's1'; UPDATE stickies SET name = 'Kept' WHERE id = 's2';"
      "UPDATE stickies SET name = 'Doomed' WHERE id = 's3'; DELETE FROM stickies WHERE id = 's4'");
  auto stamp = [&](const char* id) { return number(std::string("SELECT stamp_ms FROM sync_outbox WHERE id = '") + id + "'"); };
  // Another computer: later edits of s1 and s4, a later deletion of s3, an edit of s2 as old as ours.
  remote(me, {sticky("s1", "W", "From B", stamp("s1") + 1), sticky("s2", "W", "Older", stamp("s2")),
              {{"collection", "stickies"}, {"id", "s3"}, {"workspaceId", "W"}, {"updatedAt", stamp("s3") + 1},
               {"deleted", true}, {"payload", nullptr}},
              sticky("s4", "W", "four from B", stamp("s4") + 1)});
  // During a focus block the alert waits in the held list, under its workspace's name.
  notices::clear_held_alerts();
  notices::focus_block_active() = true;
  LogCapture log;
  ASSERT_TRUE(pull());
  notices::focus_block_active() = false;
  const auto held = notices::held_alerts();
  notices::clear_held_alerts();

  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 's1'"), "From B");
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 's2'"), "Kept");
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies WHERE id = 's3'"), 0);
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 's4'"), "four from B");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].workspace, "Acme");
  EXPECT_EQ(held[0].title, "Sync");
  EXPECT_EQ(held[0].body,
            "Your changes to Mine, Doomed and four from B made on this computer were replaced by newer changes from "
            "another computer. Your versions are kept on this computer: \"Keep mine\" on Home sends them again.");
  EXPECT_TRUE(shown->alerts().empty());
  EXPECT_EQ(log.count("sync: 3 changes made here replaced by newer ones from another computer - stickies:s1 (newer "
                      "copy pulled), stickies:s3 (newer copy pulled), stickies:s4 (newer copy pulled)"),
            1);
  EXPECT_TRUE(log.contains("sync: kept local stickies:s2"));

  // The replaced changes left the outbox: the next push sends only the one that won, and
  // nothing comes back stale to be told twice.
  EXPECT_EQ(text("SELECT group_concat(id) FROM sync_outbox"), "s2");
  ASSERT_EQ(call("sync_push").value(), 1);
  const auto pushes = requests("POST /v1/sync/push");
  const Json sent = Json::parse(pushes.back()["body"].get<std::string>())["changes"];
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["id"], "s2");
  EXPECT_TRUE(shown->alerts().empty());
  EXPECT_TRUE(notices::held_alerts().empty());
}

// This computer's version that lost is kept here, the notice names the fields it lost (never
// their values), and "Keep mine" sends them again as the latest change; a field only this
// computer changed is no loss and goes out merged. The offer lasts through later changes of
// the record until the user chooses, or for 30 days.
TEST_F(PullTest, ALostVersionIsKeptAndKeepMineSendsItAgain) {
  const std::string me = sign_in_as("keep@pull.test");
  auto shown = alerts();
  remote(me, {workspace("W", "Acme", 1), sticky("s1", "W", "Carol Client", 1), sticky("s2", "W", "Dan", 1)});
  ASSERT_EQ(pull().value(), 3u);
  // Offline here: name and address changed; the other computer changed only the name, later.
  sql("UPDATE stickies SET name = 'Carol C. (secret)', url = 'https://mine.example/' WHERE id = 's1'");
  // Later by a millisecond: "Keep mine", a few calls on, is later still and wins.
  const auto later = number("SELECT stamp_ms FROM sync_outbox WHERE id = 's1'") + 1;
  remote(me, {sticky("s1", "W", "Carol Client (B)", later)});
  // A round: the push comes back stale, the pull brings the newer copy, one notice at the end.
  begin_round_mark();
  ReplacedChanges round;
  ASSERT_TRUE(push_outbox(*app, db_state(), app->states().get<SyncSession>()));
  ASSERT_TRUE(pull_changes(*app, db_state(), app->states().get<SyncSession>(), &round));
  announce_replaced(*app, round);
  ASSERT_EQ(shown->alerts().size(), 1u);
  const std::string body = shown->alerts()[0].body;
  EXPECT_EQ(body,
            "Your change to Carol C. (secret) made on this computer was replaced by a newer change from another "
            "computer. Your version of name is kept on this computer: \"Keep mine\" on Home sends it again.");
  EXPECT_EQ(body.find("mine.example"), std::string::npos);
  EXPECT_EQ(text("SELECT name || ' ' || url FROM stickies WHERE id = 's1'"), "Carol Client (B) https://mine.example/");
  auto stored = [&](const std::string& id) {
    Json kept;
    const Json records = control("GET", "/control/sync/records?workspaceId=W&collection=stickies")["records"];
    for (const auto& r : records)
      if (r["id"] == id) kept = r["payload"];
    return kept;
  };
  ASSERT_EQ(call("sync_push").value(), 1);
  EXPECT_EQ(stored("s1")["url"], "https://mine.example/");
  EXPECT_EQ(stored("s1")["name"], "Carol Client (B)");

  const Json listed = call("sync_replaced_list").value();
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["collection"], "stickies");
  EXPECT_EQ(listed[0]["id"], "s1");
  EXPECT_EQ(listed[0]["fields"], Json({"name"}));
  EXPECT_EQ(listed[0]["until"].get<std::int64_t>() - listed[0]["replacedAt"].get<std::int64_t>(), kKeptVersionMs);

  // Keep mine: the lost name is written again and goes out as the latest change.
  ASSERT_TRUE(call("sync_keep_mine", {{"collection", "stickies"}, {"id", "s1"}}));
  EXPECT_EQ(text("SELECT name || ' ' || url FROM stickies WHERE id = 's1'"), "Carol C. (secret) https://mine.example/");
  EXPECT_EQ(call("sync_replaced_list").value(), Json::array());
  ASSERT_EQ(call("sync_push").value(), 1);
  EXPECT_EQ(stored("s1")["name"], "Carol C. (secret)");
  EXPECT_EQ(stored("s1")["url"], "https://mine.example/");
  EXPECT_FALSE(call("sync_keep_mine", {{"collection", "stickies"}, {"id", "s1"}}));

  // Lost again, then the record changes again there: still offered, against the later copy.
  auto lose = [&](const std::string& id, const std::string& name, std::int64_t after_ms) {
    sql("UPDATE stickies SET name = 'local " + id + "' WHERE id = '" + id + "'");
    remote(me, {sticky(id, "W", name, number("SELECT stamp_ms FROM sync_outbox WHERE id = '" + id + "'") + after_ms)});
    ASSERT_TRUE(pull());
  };
  lose("s2", "Dan from B", 60'000);
  ASSERT_EQ(call("sync_replaced_list").value().size(), 1u);
  remote(me, {sticky("s2", "W", "Dan again", number("SELECT strftime('%s','now')") * 1000 + 120'000)});
  ASSERT_TRUE(pull());
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 's2'"), "Dan again");
  ASSERT_EQ(call("sync_replaced_list").value().size(), 1u);
  ASSERT_TRUE(call("sync_keep_mine", {{"collection", "stickies"}, {"id", "s2"}}));
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 's2'"), "local s2");

  // Lost again, and 30 days go by.
  sql("DELETE FROM sync_outbox");
  lose("s2", "Dan later", 600'000);  // later than "Dan again" on the server
  ASSERT_EQ(call("sync_replaced_list").value().size(), 1u);
  sql("UPDATE sync_replaced SET replaced_at = replaced_at - " + std::to_string(kKeptVersionMs));
  EXPECT_EQ(call("sync_replaced_list").value(), Json::array());
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_replaced"), 0);
  auto refused = call("sync_keep_mine", {{"collection", "stickies"}, {"id", "s2"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kNoLongerKeptText);
}

// A "stale" answer with no newer copy anywhere is no clash: the user's own later edit that
// the pull brings back is not a newer change from another computer, and "Keep mine" never
// writes the older version over it. A genuine offer ends at the user's next edit.
TEST_F(PullTest, AStaleAnswerAloneNeverOffersAnOlderVersion) {
  const std::string me = sign_in_as("claim@pull.test");
  auto shown = alerts();
  remote(me, {workspace("W", "Acme", 1), sticky("s1", "W", "notes-start", 1)});
  ASSERT_EQ(pull().value(), 2u);
  auto round = [&] {
    begin_round_mark();
    ReplacedChanges told;
    (void)push_outbox(*app, db_state(), app->states().get<SyncSession>());
    ASSERT_TRUE(pull_changes(*app, db_state(), app->states().get<SyncSession>(), &told));
    announce_replaced(*app, told);
  };
  sql("UPDATE stickies SET name = 'notes-A-older' WHERE id = 's1'");
  fault({{"route", "POST /v1/sync/push"},
         {"status", 200},
         {"json", {{"accepted", 0}, {"rejected", Json::array()}, {"stale", {{{"id", "s1"}, {"collection", "stickies"}}}}}}});
  round();
  EXPECT_TRUE(shown->alerts().empty());
  EXPECT_EQ(call("sync_replaced_list").value(), Json::array());
  // The user types again; it is pushed, stored and pulled back.
  sql("UPDATE stickies SET name = 'notes-NEWEST-typed-last' WHERE id = 's1'");
  round();
  round();
  EXPECT_TRUE(shown->alerts().empty()) << shown->alerts()[0].body;
  EXPECT_EQ(call("sync_replaced_list").value(), Json::array());
  auto refused = call("sync_keep_mine", {{"collection", "stickies"}, {"id", "s1"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kNoLongerKeptText);
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 's1'"), "notes-NEWEST-typed-last");
  Json stored;
  const Json records = control("GET", "/control/sync/records?workspaceId=W&collection=stickies")["records"];
  for (const auto& r : records)
    if (r["id"] == "s1") stored = r;
  EXPECT_EQ(stored["payload"]["name"], "notes-NEWEST-typed-last");

  // A real clash, then the user edits the record: the offer stays, against the edit, until
  // the user dismisses it; then Keep mine refuses.
  sql("UPDATE stickies SET name = 'mine again' WHERE id = 's1'");
  remote(me, {sticky("s1", "W", "from the other computer",
                     number("SELECT stamp_ms FROM sync_outbox WHERE id = 's1'") + 60'000)});
  round();
  ASSERT_EQ(shown->alerts().size(), 1u);
  ASSERT_EQ(call("sync_replaced_list").value().size(), 1u);
  sql("UPDATE stickies SET name = 'typed after the notice' WHERE id = 's1'");
  EXPECT_EQ(call("sync_replaced_list").value().size(), 1u);
  ASSERT_TRUE(call("sync_replaced_dismiss", {{"collection", "stickies"}, {"id", "s1"}}));
  EXPECT_EQ(call("sync_replaced_list").value(), Json::array());
  EXPECT_FALSE(call("sync_keep_mine", {{"collection", "stickies"}, {"id", "s1"}}));
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 's1'"), "typed after the notice");
}

// The claim check's boundary: a pulled copy stamped exactly as this computer's version the
// server called stale is the newer one and is offered; one a millisecond older is not taken.
TEST_F(PullTest, APulledCopyAtTheStaleStampIsTakenAndOneOlderIsNot) {
  const std::string me = sign_in_as("boundary@pull.test");
  remote(me, {workspace("W", "Acme", 1)});
  ASSERT_EQ(pull().value(), 1u);
  struct Case {
    const char* id;
    std::int64_t offset_ms;  // the pulled copy's stamp against this computer's version's
    const char* kept_here;
    std::size_t offers;
  };
  const Case cases[] = {
      {"same", 0, "theirs", 1},
      {"older", -1, "mine", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    remote(me, {sticky(c.id, "W", "first", 1)});
    ASSERT_TRUE(pull());
    sql(fmt::format("UPDATE stickies SET name = 'mine' WHERE id = '{}'", c.id));
    const std::int64_t stamp = number(fmt::format("SELECT stamp_ms FROM sync_outbox WHERE id = '{}'", c.id));
    fault({{"route", "POST /v1/sync/push"},
           {"status", 200},
           {"json", {{"accepted", 0}, {"rejected", Json::array()}, {"stale", {{{"id", c.id}, {"collection", "stickies"}}}}}}});
    ASSERT_TRUE(push_outbox(*app, db_state(), app->states().get<SyncSession>()));
    remote(me, {sticky(c.id, "W", "theirs", stamp + c.offset_ms)});
    ReplacedChanges told;
    ASSERT_TRUE(pull_changes(*app, db_state(), app->states().get<SyncSession>(), &told));
    announce_replaced(*app, told);
    EXPECT_EQ(text(fmt::format("SELECT name FROM stickies WHERE id = '{}'", c.id)), c.kept_here);
    std::size_t offers = 0;
    const Json listed = call("sync_replaced_list").value();
    for (const auto& v : listed) offers += v["id"] == c.id;
    EXPECT_EQ(offers, c.offers);
  }
}

// Where a window sat and when the workspace was last opened belong to each computer: a
// change that lost only in those raises nothing; one that lost more names its fields as the
// screens do, never those.
TEST_F(PullTest, FieldsOfOneComputerRaiseNoNotice) {
  const std::string me = sign_in_as("quit@pull.test");
  auto shown = alerts();
  remote(me, {workspace("W", "Acme", 1)});
  ASSERT_EQ(pull().value(), 1u);
  auto other_quit = [&](const std::string& name, const std::string& homepage) {
    const auto later = number("SELECT stamp_ms FROM sync_outbox WHERE id = 'W'") + 60'000;
    Json w = workspace("W", name, later);
    w["payload"]["win_x"] = 900;
    w["payload"]["win_y"] = 40;
    w["payload"]["last_opened"] = "2030-01-02 10:00:00";
    w["payload"]["homepage_url"] = homepage;
    remote(me, {w});
  };
  // This computer quits: its window's place and the time it was opened are written.
  sql("UPDATE workspaces SET win_x = 10, win_y = 20, win_w = 800, win_h = 600, last_opened = '2030-01-02 09:00:00' "
      "WHERE id = 'W'");
  other_quit("Acme", text("SELECT homepage_url FROM workspaces WHERE id = 'W'"));
  ASSERT_TRUE(pull());
  EXPECT_TRUE(shown->alerts().empty()) << shown->alerts()[0].body;
  EXPECT_EQ(call("sync_replaced_list").value(), Json::array());

  // Renamed here and given another homepage, quit on both: only the name and the homepage are told.
  sql("UPDATE workspaces SET name = 'Acme here', homepage_url = 'https://here.example/', win_x = 11, "
      "last_opened = '2030-01-03 09:00:00' WHERE id = 'W'");
  other_quit("Acme there", "https://there.example/");
  ASSERT_TRUE(pull());
  ASSERT_EQ(shown->alerts().size(), 1u);
  EXPECT_EQ(shown->alerts()[0].body,
            "Your change to Acme here made on this computer was replaced by a newer change from another computer. "
            "Your version of name and homepage URL is kept on this computer: \"Keep mine\" on Home sends it again.");
}

TEST_F(PullTest, LosingAWorkspaceRemovesItAndItsPendingEdits) {
  const std::string owner = make_account("owner@pull.test", "password1");
  const std::string me = sign_in_as("member@pull.test");
  remote(owner, {workspace("T", "Team", 1), sticky("ts", "T", "shared", 1)});
  control("PUT", "/control/teams/members", {{"workspaceId", "T"}, {"accountId", me}, {"role", "member"}});
  ASSERT_EQ(pull().value(), 2u);
  EXPECT_EQ(text("SELECT name FROM workspaces WHERE id = 'T'"), "Team");
  sql("UPDATE stickies SET name = 'my edit' WHERE id = 'ts'");
  control("DELETE", "/control/teams/members?workspaceId=T&accountId=" + me);
  LogCapture log;
  begin_round_mark();
  EXPECT_EQ(pull().value(), 0u);
  begin_round_mark();
  EXPECT_EQ(pull().value(), 1u);
  EXPECT_TRUE(log.contains("sync: purging local workspace T (access lost)"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM workspaces"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);  // no deletion of the team's sticky goes out
  auto pushed = call("sync_push");
  ASSERT_TRUE(pushed);
  EXPECT_EQ(*pushed, 0);
  // Shared again: the cursor starts over and the workspace comes back.
  control("PUT", "/control/teams/members", {{"workspaceId", "T"}, {"accountId", me}, {"role", "member"}});
  EXPECT_EQ(pull().value(), 2u);
  EXPECT_EQ(pull_targets().back(), "/v1/sync/pull?since=0&limit=1000");
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 'ts'"), "shared");
}

// A memberships reply that cannot be read is a failed fetch: no workspace leaves this
// computer on its word, and an edit that never reached the server stays. Only a well-formed
// reply without the workspace removes it.
TEST_F(PullTest, AnUnreadableMembershipsReplyRemovesNothing) {
  const std::string owner = make_account("owner@unreadable.test", "password1");
  const std::string me = sign_in_as("member@unreadable.test");
  remote(owner, {workspace("T", "Team", 1), sticky("ts", "T", "shared", 1)});
  control("PUT", "/control/teams/members",
          {{"workspaceId", "T"}, {"accountId", me}, {"role", "member"}, {"permissions", {{"emails", true}}}});
  ASSERT_EQ(pull().value(), 2u);
  sql("INSERT INTO stickies(id, workspace_id, name, url) VALUES('local', 'T', 'LOCALONLY', 'https://x/')");
  // Everything the check could touch, as one text.
  auto everything = [&] {
    return text("SELECT group_concat(key || '=' || value, ';') FROM (SELECT * FROM sync_state ORDER BY key)") + "|" +
           text("SELECT group_concat(id || ':' || name, ';') FROM (SELECT * FROM workspaces ORDER BY id)") + "|" +
           text("SELECT group_concat(id || ':' || name, ';') FROM (SELECT * FROM stickies ORDER BY id)") + "|" +
           text("SELECT group_concat(collection || ':' || id, ';') FROM (SELECT * FROM sync_outbox ORDER BY id)");
  };
  const std::string before = everything();
  ASSERT_NE(before.find("local:LOCALONLY"), std::string::npos);
  ASSERT_NE(before.find("stickies:local"), std::string::npos);

  struct Case {
    const char* name;
    Json fault;
  };
  auto reply = [](const char* body) { return Json{{"status", 200}, {"body", body}, {"contentType", "application/json"}}; };
  const std::vector<Case> cases = {
      {"a number for the workspace id, a null role", reply(R"({"memberships":[{"workspaceId":5,"role":null}]})")},
      {"the workspace's own element with a number role", reply(R"({"memberships":[{"workspaceId":"T","role":7}]})")},
      {"an element without a workspace id", reply(R"({"memberships":[{"role":"member"}]})")},
      {"an element that is not an object", reply(R"({"memberships":["T"]})")},
      {"a grant given as text", reply(R"({"memberships":[{"workspaceId":"T","permissions":{"emails":"rw"}}]})")},
      {"no list at all", reply("{}")},
      {"a body cut off mid-way", reply(R"({"memberships":[{"workspaceId":"T","ro)")},
      {"a connection cut mid-reply", {{"cut", true}}},
      {"a 200 with an HTML page",
       {{"status", 200}, {"body", "<!doctype html><html><body>Sign in to the network</body></html>"},
        {"contentType", "text/html; charset=utf-8"}}},
  };
  const auto pulls = count("GET /v1/sync/pull");
  for (const auto& c : cases) {
    Json f = c.fault;
    f["route"] = "GET /v1/teams/memberships";
    fault(f);
    LogCapture log;
    auto pulled = pull();
    ASSERT_TRUE(pulled) << c.name << ": " << pulled.error().message;
    EXPECT_EQ(*pulled, 0u) << c.name;
    EXPECT_FALSE(log.contains("sync: purging local workspace")) << c.name;
    EXPECT_EQ(everything(), before) << c.name;
  }
  // The pull itself went on after each refused reply.
  EXPECT_EQ(count("GET /v1/sync/pull"), pulls + cases.size());

  // Well-formed replies of two rounds without the workspace still remove it.
  control("DELETE", "/control/teams/members?workspaceId=T&accountId=" + me);
  LogCapture log;
  begin_round_mark();
  EXPECT_EQ(pull().value(), 0u);
  begin_round_mark();
  EXPECT_EQ(pull().value(), 1u);
  EXPECT_TRUE(log.contains("sync: purging local workspace T (access lost)"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM workspaces"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies"), 0);
}

// A workspace leaves only when memberships reads of two rounds both lack it, and what this
// computer had not sent of it goes first to a sealed file it can be put back from. Pushes
// fail throughout, so the pinned site made here exists nowhere else.
TEST_F(PullTest, OneMembershipsReplyNeverPurgesUnsentWork) {
  const std::string owner = make_account("owner@kept.test", "password1");
  const std::string me = sign_in_as("member@kept.test");
  remote(owner, {workspace("T", "Team", 1), sticky("ts", "T", "shared", 1)});
  control("PUT", "/control/teams/members", {{"workspaceId", "T"}, {"accountId", me}, {"role", "member"}});
  ASSERT_EQ(pull().value(), 2u);
  fault({{"route", "POST /v1/sync/push"}, {"status", 503}, {"times", 1000}});
  std::vector<std::vector<LostWorkspace>> told;
  workspace_loss_hooks(app->states()).lost = [&](commands::AppHandle&, const std::vector<LostWorkspace>& lost) {
    told.push_back(lost);
  };
  auto local_only = [&] { return number("SELECT COUNT(*) FROM stickies WHERE name = 'LOCALONLY'"); };
  auto round_with = [&](std::optional<std::string> reply) {
    begin_round_mark();
    if (reply) fault({{"route", "GET /v1/teams/memberships"}, {"status", 200}, {"body", *reply},
                      {"contentType", "application/json"}});
    (void)call("sync_push");  // fails while there is anything to send
    auto pulled = pull();
    EXPECT_TRUE(pulled) << pulled.error().message;
  };
  auto kept_files = [&] {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(data.path))
      if (e.path().filename().string().starts_with("unsent-T-")) out.push_back(e.path());
    return out;
  };

  struct Case {
    const char* name;
    const char* reply;
    bool removes;  // after two rounds
  };
  const std::vector<Case> cases = {
      {"the empty list", R"({"memberships":[]})", true},
      {"a list without the workspace", R"({"memberships":[{"workspaceId":"Other","role":"owner"}]})", true},
      // The unreadable element leaves only its own workspace "" as it stands.
      {"an element with an empty id", R"({"memberships":[{"workspaceId":"","role":"member"}]})", true},
      // One that names no workspace may be T's own.
      {"an element without an id", R"({"memberships":[{"role":"member"}]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    told.clear();
    sql("INSERT INTO stickies(id, workspace_id, name, url) VALUES('local', 'T', 'LOCALONLY', 'https://x/')");
    ASSERT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id = 'local'"), 1);

    // One round: nothing leaves, whatever the reply.
    {
      LogCapture log;
      round_with(c.reply);
      EXPECT_FALSE(log.contains("sync: purging local workspace"));
    }
    EXPECT_EQ(text("SELECT name FROM workspaces WHERE id = 'T'"), "Team");
    EXPECT_EQ(local_only(), 1);
    // The next round's reply has it again: the count starts over.
    round_with(std::nullopt);
    EXPECT_EQ(number("SELECT COUNT(*) FROM sync_state WHERE key = 'narrow:workspace:T'"), 0);
    round_with(c.reply);
    // A second read in the same round is not a second round.
    fault({{"route", "GET /v1/teams/memberships"}, {"status", 200}, {"body", c.reply}, {"contentType", "application/json"}});
    ASSERT_TRUE(pull());
    EXPECT_EQ(local_only(), 1);
    EXPECT_TRUE(kept_files().empty());

    // Two rounds apart.
    round_with(c.reply);
    if (!c.removes) {
      EXPECT_EQ(local_only(), 1);
      EXPECT_EQ(text("SELECT name FROM workspaces WHERE id = 'T'"), "Team");
      EXPECT_TRUE(told.empty());
      sql("DELETE FROM stickies WHERE id = 'local'");
      continue;
    }
    EXPECT_EQ(number("SELECT COUNT(*) FROM workspaces WHERE id = 'T'"), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);
    const auto files = kept_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
      // Sealed: the name of the pinned site is not in the file's bytes.
      std::ifstream in(files[0], std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes.find("LOCALONLY"), std::string::npos);
    }
    ASSERT_EQ(told.size(), 1u);
    ASSERT_EQ(told[0].size(), 1u);
    // The file by its name: its folder (the home folder) stays out of the notice and the log.
    EXPECT_EQ(told[0][0].kept_file, files[0].filename().string());
    EXPECT_EQ(lost_access_text(told[0]),
              "You no longer have access to Team. This computer's changes to Team that were not yet sent are kept in "
              "Settings \u203a Kept changes, which saves them to a file of your choice, and puts them back if the "
              "workspace returns.");
    // Not offered while the workspace is gone.
    EXPECT_EQ(call("sync_unsent_list").value(), Json::array());

    // The workspace returns with the next true reply, without the pinned site; the kept
    // changes are offered and go back as new changes of this computer.
    round_with(std::nullopt);
    EXPECT_EQ(text("SELECT name FROM workspaces WHERE id = 'T'"), "Team");
    EXPECT_EQ(local_only(), 0);
    const Json offered = call("sync_unsent_list").value();
    ASSERT_EQ(offered.size(), 1u) << offered.dump();
    EXPECT_EQ(offered[0]["workspaceName"], "Team");
    EXPECT_EQ(offered[0]["changes"], 1);
    EXPECT_EQ(call("sync_unsent_restore", {{"file", offered[0]["file"]}}).value(), 1);
    EXPECT_EQ(local_only(), 1);
    EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id = 'local'"), 1);
    // The file stays, offered no more, until the server took what was put back from it.
    EXPECT_EQ(kept_files().size(), 1u);
    EXPECT_EQ(call("sync_unsent_list").value(), Json::array());
    (void)call("sync_push");
    EXPECT_EQ(kept_files().size(), 1u);
    control("DELETE", "/control/faults");
    ASSERT_TRUE(call("sync_push"));
    EXPECT_TRUE(kept_files().empty());
    sql("DELETE FROM stickies WHERE id = 'local'");
    ASSERT_TRUE(call("sync_push"));
    fault({{"route", "POST /v1/sync/push"}, {"status", 503}, {"times", 1000}});
  }

  // Only files of the kept form are reached through the commands.
  for (const char* name : {"db.key", "../unsent-T-1.sealed", "unsent-T-1.sealed.part", "last_account.txt"}) {
    EXPECT_FALSE(call("sync_unsent_restore", {{"file", name}})) << name;
    EXPECT_FALSE(call("sync_unsent_discard", {{"file", name}})) << name;
  }
  EXPECT_TRUE(std::filesystem::exists(data.path / "db.key"));
}

// An item deleted here and not yet sent is one of the changes kept when its workspace is
// lost: the workspace comes back with the server's copy of the item, and putting the kept
// changes back deletes it again, as a change of this computer that the next push sends.
TEST_F(PullTest, AnUnsentDeleteIsKeptAndPutBackWithItsWorkspace) {
  const std::string owner = make_account("owner@deleted.test", "password1");
  const std::string me = sign_in_as("member@deleted.test");
  remote(owner, {workspace("T", "Team", 1), sticky("ts", "T", "shared", 1)});
  const Json membership = {{"workspaceId", "T"}, {"accountId", me}, {"role", "member"}};
  control("PUT", "/control/teams/members", membership);
  ASSERT_EQ(pull().value(), 2u);
  sql("DELETE FROM stickies WHERE id = 'ts'");
  ASSERT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id = 'ts' AND deleted = 1"), 1);

  // Two rounds' reads lack the workspace: it goes, the delete sealed away first.
  control("DELETE", "/control/teams/members?workspaceId=T&accountId=" + me);
  for (int round = 0; round < 2; ++round) {
    begin_round_mark();
    ASSERT_TRUE(pull());
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM workspaces WHERE id = 'T'"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);

  control("PUT", "/control/teams/members", membership);
  begin_round_mark();
  ASSERT_TRUE(pull());
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 'ts'"), "shared");
  const Json offered = call("sync_unsent_list").value();
  ASSERT_EQ(offered.size(), 1u) << offered.dump();
  EXPECT_EQ(offered[0]["changes"], 1);
  EXPECT_EQ(call("sync_unsent_restore", {{"file", offered[0]["file"]}}).value(), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies WHERE id = 'ts'"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id = 'ts' AND deleted = 1"), 1);
}

// The readable copy of kept changes says what each change does to its record: a record made
// here that the server never held is added, one it held is edited (also one made here and
// taken before), a removal deleted; in the JSON and the CSV, and through the sealed file.
TEST_F(PullTest, AKeptChangeIsNamedAddedEditedOrDeleted) {
  const std::string me = sign_in_as("words@kept.test");
  remote(me, {workspace("W", "Acme", 1), sticky("pulled", "W", "Pulled", 1), sticky("gone", "W", "Gone", 1)});
  ASSERT_EQ(pull().value(), 3u);
  sql("INSERT INTO stickies(id, workspace_id, name, url) VALUES('taken', 'W', 'Taken', 'https://t/')");
  ASSERT_TRUE(call("sync_push"));
  sql("UPDATE stickies SET name = 'Taken, then renamed' WHERE id = 'taken'");
  sql("UPDATE stickies SET name = 'Pulled, renamed' WHERE id = 'pulled'");
  sql("INSERT INTO stickies(id, workspace_id, name, url) VALUES('made', 'W', 'Made offline', 'https://m/')");
  sql("UPDATE stickies SET name = 'Made offline, renamed' WHERE id = 'made'");
  sql("DELETE FROM stickies WHERE id = 'gone'");
  const std::map<std::string, std::string> words{
      {"made", "added"}, {"taken", "edited"}, {"pulled", "edited"}, {"gone", "deleted"}};
  RecoveryFile f;
  {
    auto l = db_state().lock("test");
    auto kept = unsent_records(**l, "W");
    ASSERT_TRUE(kept) << kept.error().message;
    f = RecoveryFile{{}, me, "W", "Acme", 1, std::move(*kept)};
  }
  const auto key = recovery_key(*app);
  ASSERT_TRUE(key);
  ASSERT_TRUE(write_recovery_file(data.path, *key, f));
  const auto read = read_recovery_files(data.path, *key, me);
  ASSERT_EQ(read.size(), 1u);
  for (const RecoveryFile* file : {static_cast<const RecoveryFile*>(&f), &read[0]}) {
    SCOPED_TRACE(file == &f ? "as kept" : "read from its file");
    const Json doc = Json::parse(recovery_json(*file));
    ASSERT_EQ(doc["changes"].size(), words.size()) << doc.dump();
    const std::string csv = recovery_csv(*file, "stickies");
    for (const auto& c : doc["changes"]) {
      const std::string id = c["id"];
      ASSERT_TRUE(words.contains(id)) << id;
      EXPECT_EQ(c["change"], words.at(id)) << id;
      EXPECT_NE(csv.find(fmt::format("\r\n{},{},", words.at(id), id)), std::string::npos) << id << "\n" << csv;
    }
  }
}

// Two invoices' draft edits set aside by their issue, kept in two files of one workspace: each
// file names its invoice by the number it was issued under, as recorded in the file or, for a
// file kept before it recorded one, as the invoice reads here.
TEST_F(PullTest, EachKeptInvoiceFileNamesItsInvoice) {
  const std::string me = sign_in_as("numbers@kept.test");
  remote(me, {workspace("W", "Acme", 1)});
  ASSERT_TRUE(pull());
  sql("CREATE TABLE IF NOT EXISTS invoices(id TEXT PRIMARY KEY, ws_id TEXT, number TEXT, status TEXT, notes TEXT)");
  sql("CREATE TABLE IF NOT EXISTS invoice_lines(id TEXT PRIMARY KEY, invoice_id TEXT, description TEXT)");
  sql("INSERT INTO invoices(id, ws_id, number, status) VALUES('i1', 'W', 'INV-0007', 'finalised'), "
      "('i2', 'W', 'INV-0008', 'finalised')");
  const auto key = recovery_key(*app);
  ASSERT_TRUE(key);
  auto kept = [&](const std::string& invoice, std::string number, std::int64_t at) {
    RecoveryFile f{{}, me, "W", "Acme", at,
                   {UnsentRecord{"invoice_lines", "l-" + invoice, false, "W",
                                 Json{{"id", "l-" + invoice}, {"invoice_id", invoice}, {"description", "Design"}},
                                 std::nullopt, at}},
                   std::string(kIssuedArea), std::move(number)};
    auto path = write_recovery_file(data.path, *key, f);
    ASSERT_TRUE(path) << path.error().message;
  };
  kept("i1", "INV-0007", 1000);
  kept("i2", "", 2000);  // kept before the file recorded its number
  const Json files = call("sync_kept_files").value();
  ASSERT_EQ(files.size(), 2u) << files.dump();
  EXPECT_EQ(files[0]["invoiceNumber"], "INV-0007");
  EXPECT_EQ(files[1]["invoiceNumber"], "INV-0008");
  const auto read = read_recovery_files(data.path, *key, me);
  ASSERT_EQ(read.size(), 2u);
  const Json doc = Json::parse(recovery_json(read[0], "INV-0007"));
  EXPECT_EQ(doc["invoice"], "INV-0007");
  EXPECT_EQ(doc["keptBecause"], "invoice INV-0007 was issued on another computer");
  EXPECT_EQ(Json::parse(recovery_json(read[1]))["keptBecause"], "the invoice was issued on another computer");
}

// A file of kept changes whose workspace did not come back is not stuck in the data
// folder: Settings lists it, saves its records as readable JSON or as CSV of one kind where
// the user chooses, and discards it.
TEST_F(PullTest, AKeptFileIsListedSavedAndDiscardedWhileItsWorkspaceIsGone) {
  const std::string owner = make_account("owner@gone.test", "password1");
  const std::string me = sign_in_as("member@gone.test");
  remote(owner, {workspace("T", "Team", 1), sticky("ts", "T", "shared", 1)});
  control("PUT", "/control/teams/members", {{"workspaceId", "T"}, {"accountId", me}, {"role", "member"}});
  ASSERT_EQ(pull().value(), 2u);
  fault({{"route", "POST /v1/sync/push"}, {"status", 503}, {"times", 1000}});
  sql("INSERT INTO stickies(id, workspace_id, name, url) VALUES('local', 'T', 'LOCALONLY, \"quoted\"', '=cmd')");
  sql("DELETE FROM stickies WHERE id = 'ts'");
  control("DELETE", "/control/teams/members?workspaceId=T&accountId=" + me);
  for (int i = 0; i < 2; ++i) {
    begin_round_mark();
    ASSERT_TRUE(pull());
  }
  ASSERT_EQ(number("SELECT COUNT(*) FROM workspaces"), 0);
  EXPECT_EQ(call("sync_unsent_list").value(), Json::array());
  const Json files = call("sync_kept_files").value();
  ASSERT_EQ(files.size(), 1u) << files.dump();
  const std::string file = files[0]["file"];
  EXPECT_TRUE(file.starts_with("unsent-T-"));
  EXPECT_EQ(files[0]["workspaceName"], "Team");
  EXPECT_EQ(files[0]["area"], "workspace");
  EXPECT_EQ(files[0]["changes"], 2);
  EXPECT_EQ(files[0]["workspaceHere"], false);
  EXPECT_EQ(files[0]["canPutBack"], false);
  EXPECT_EQ(files[0]["kinds"], Json::parse(R"([{"count":2,"kind":"stickies","many":"pinned sites","words":"pinned sites"}])"));

  auto& shell = app->shell_;
  // The save waits for the window loop; this thread is that loop.
  auto saving = [&](Json args) {
    auto running = std::async(std::launch::async, [&] { return call("sync_unsent_save", std::move(args)); });
    while (running.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) shell.pump();
    return running.get();
  };
  auto save = [&](Json args, const std::filesystem::path& to) {
    shell.set_file_dialog_answer({to.string()});
    args["file"] = file;
    return saving(args);
  };
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const auto json_copy = data.path / "copy.json";
  ASSERT_EQ(save(Json::object(), json_copy).value(), true);
  EXPECT_EQ(shell.file_dialogs().back().filters[0].first, "JSON");
  EXPECT_TRUE(shell.file_dialogs().back().default_path.starts_with("Kept changes to Team "));
  EXPECT_EQ(std::filesystem::status(json_copy).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const Json doc = Json::parse(read(json_copy));
  EXPECT_EQ(doc["workspace"], "Team");
  EXPECT_EQ(doc["keptBecause"], "the workspace left this computer");
  ASSERT_EQ(doc["changes"].size(), 2u);
  EXPECT_EQ(doc["changes"][0]["kind"], "pinned sites");
  // Made here, offline: the change adds it.
  EXPECT_EQ(doc["changes"][0]["change"], "added");
  EXPECT_EQ(doc["changes"][0]["record"]["name"], "LOCALONLY, \"quoted\"");
  EXPECT_EQ(doc["changes"][1]["id"], "ts");
  EXPECT_EQ(doc["changes"][1]["change"], "deleted");

  const auto csv_copy = data.path / "copy.csv";
  ASSERT_EQ(save({{"kind", "stickies"}}, csv_copy).value(), true);
  const std::string csv = read(csv_copy);
  EXPECT_TRUE(csv.starts_with("change,id,")) << csv;
  {
    // The cells of each line, quotes kept: a comma inside quotes is not a separator.
    auto cells = [](std::string_view line) {
      std::vector<std::string> out(1);
      bool quoted = false;
      for (char ch : line) {
        if (ch == '"') quoted = !quoted;
        if (ch == ',' && !quoted) out.emplace_back();
        else out.back() += ch;
      }
      return out;
    };
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < csv.size();) {
      const auto end = csv.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << csv;
      lines.push_back(csv.substr(at, end - at));
      at = end + 2;
    }
    ASSERT_EQ(lines.size(), 3u) << csv;
    const auto header = cells(lines[0]);
    EXPECT_EQ(std::count(header.begin(), header.end(), "id"), 1) << lines[0];
    for (const auto& line : lines) EXPECT_EQ(cells(line).size(), header.size()) << line;
  }
  // Quoted where it must be; a cell a spreadsheet would run is kept as text.
  EXPECT_NE(csv.find("added,local,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\"LOCALONLY, \"\"quoted\"\"\""), std::string::npos) << csv;
  EXPECT_NE(csv.find("'=cmd"), std::string::npos) << csv;
  EXPECT_NE(csv.find("deleted,ts,"), std::string::npos) << csv;
  auto none = save({{"kind", "contacts"}}, data.path / "none.csv");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "those kept changes hold no contacts");
  shell.set_file_dialog_answer({});
  EXPECT_EQ(saving({{"file", file}}).value(), false);
  auto outside = saving({{"file", "../account.db"}});
  ASSERT_FALSE(outside);

  ASSERT_TRUE(call("sync_unsent_discard", {{"file", file}}));
  EXPECT_EQ(call("sync_kept_files").value(), Json::array());
  EXPECT_FALSE(std::filesystem::exists(data.path / file));
}

// A teammate's changes made offline, refused once the owner had removed them meanwhile: they
// stay this computer's, the user is told once which and why, they are not sent again, and
// they are in the kept file when the workspace leaves.
TEST_F(PullTest, ChangesTheServerRefusesAreToldOnceAndKeptWhenTheirWorkspaceGoes) {
  const std::string owner = make_account("owner@refused.test", "password1");
  const std::string me = sign_in_as("member@refused.test");
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->exec("CREATE TABLE calendar_entries(id TEXT PRIMARY KEY, workspace_id TEXT, title TEXT)"));
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  auto entry = [](const std::string& id, const std::string& title) {
    return Json{{"collection", "calendar_entries"}, {"id", id}, {"workspaceId", "T"}, {"updatedAt", 1}, {"deleted", false},
                {"payload", {{"id", id}, {"workspace_id", "T"}, {"title", title}}}};
  };
  remote(owner, {workspace("T", "Team", 1), entry("e1", "Standup")});
  const Json membership = {{"workspaceId", "T"}, {"accountId", me}, {"role", "member"}};
  control("PUT", "/control/teams/members", membership);
  ASSERT_EQ(pull().value(), 2u);
  auto shown = alerts();

  sql("UPDATE calendar_entries SET title = 'Standup moved' WHERE id = 'e1'");
  sql("INSERT INTO calendar_entries(id, workspace_id, title) VALUES('e2', 'T', 'Design review')");
  control("DELETE", "/control/teams/members?workspaceId=T&accountId=" + me);
  EXPECT_EQ(call("sync_push").value(), 2);
  ASSERT_EQ(shown->alerts().size(), 1u);
  EXPECT_EQ(shown->alerts()[0].body,
            "Your changes to Standup moved and Design review were refused by the server: you no longer have access.");
  const auto event = app->wait_events("sync-changes-refused", 1);
  ASSERT_EQ(event.size(), 1u);
  ASSERT_EQ(event[0].size(), 2u);
  EXPECT_EQ(event[0][1]["id"], "e2");
  EXPECT_EQ(event[0][1]["label"], "Design review");
  EXPECT_EQ(event[0][1]["words"], "you no longer have access");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'calendar_entries'"), 2);
  // Not sent again, not told again.
  EXPECT_EQ(call("sync_push").value(), 0);
  EXPECT_EQ(shown->alerts().size(), 1u);
  EXPECT_EQ(app->events("sync-changes-refused").size(), 1u);

  for (int round = 0; round < 2; ++round) {
    begin_round_mark();
    ASSERT_TRUE(pull());
    EXPECT_EQ(call("sync_push").value(), 0);
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM workspaces WHERE id = 'T'"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_refused"), 0);
  const Json files = call("sync_kept_files").value();
  ASSERT_EQ(files.size(), 1u) << files.dump();
  EXPECT_EQ(files[0]["changes"], 2);
  EXPECT_EQ(files[0]["refused"], 2);
  EXPECT_EQ(files[0]["kinds"][0]["words"], "calendar entries");
}

// A change refused while online waits where the user sees it at once, whatever became of its
// workspace: listed with its reason, sent again at the user's word, or discarded (the record
// here then goes back to what the server holds).
TEST_F(PullTest, ARefusedChangeIsListedAtOnceAndIsSentAgainOrDiscarded) {
  const std::string owner = make_account("owner@listed.test", "password1");
  const std::string me = sign_in_as("member@listed.test");
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->exec("CREATE TABLE contacts(id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT)"));
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  remote(owner, {workspace("T", "Team", 1)});
  const Json membership = {{"workspaceId", "T"}, {"accountId", me}, {"role", "member"}};
  control("PUT", "/control/teams/members", membership);
  ASSERT_EQ(pull().value(), 1u);
  EXPECT_EQ(call("sync_refused_list").value(), Json::array());

  control("DELETE", "/control/teams/members?workspaceId=T&accountId=" + me);
  sql("INSERT INTO contacts(id, workspace_id, name) VALUES('c1', 'T', 'Ann Lee')");
  EXPECT_EQ(call("sync_push").value(), 1);
  Json waiting = call("sync_refused_list").value();
  ASSERT_EQ(waiting.size(), 1u) << waiting.dump();
  EXPECT_EQ(waiting[0]["collection"], "contacts");
  EXPECT_EQ(waiting[0]["id"], "c1");
  EXPECT_EQ(waiting[0]["label"], "Ann Lee");
  EXPECT_EQ(waiting[0]["kind"], "contact");
  EXPECT_EQ(waiting[0]["workspaceName"], "Team");
  EXPECT_EQ(waiting[0]["words"], "you no longer have access");
  EXPECT_EQ(call("sync_push").value(), 0);

  // Sent again: it goes out once more, and is listed again when refused again.
  const Json c1 = {{"collection", "contacts"}, {"id", "c1"}};
  ASSERT_TRUE(call("sync_refused_send", c1));
  EXPECT_EQ(call("sync_refused_list").value(), Json::array());
  EXPECT_EQ(call("sync_push").value(), 1);
  EXPECT_EQ(call("sync_refused_list").value().size(), 1u);

  // Discarded: nothing waits, the record made here goes, and the pull starts over for the
  // server's copy of what it holds.
  ASSERT_TRUE(call("sync_refused_discard", c1));
  EXPECT_EQ(call("sync_refused_list").value(), Json::array());
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM contacts"), 0);
  EXPECT_EQ(state("cursor"), "0");
  EXPECT_EQ(call("sync_push").value(), 0);
  EXPECT_FALSE(call("sync_refused_send", c1));
  EXPECT_GE(app->events("sync-unsent-changed").size(), 2u);

  // A workspace's own row holds everything in it: discarding its refused change keeps it
  // until the pull has shown whether the server has it.
  sql("UPDATE workspaces SET name = 'Team renamed' WHERE id = 'T'");
  EXPECT_EQ(call("sync_push").value(), 1);
  ASSERT_EQ(call("sync_refused_list").value().size(), 1u);
  ASSERT_TRUE(call("sync_refused_discard", {{"collection", "workspaces"}, {"id", "T"}}));
  EXPECT_EQ(call("sync_refused_list").value(), Json::array());
  EXPECT_EQ(number("SELECT COUNT(*) FROM workspaces WHERE id = 'T'"), 1);
}

// Discard keeps its word: a record the server never had goes (a workspace with what it
// held, which the list names first), one it has comes back as the server's copy. A
// workspace's row and a calendar row wait for the pull that starts over to tell which.
TEST_F(PullTest, DiscardOfARefusedChangeDoesWhatItSays) {
  const std::string me = sign_in_as("discard@refused.test");
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->exec("CREATE TABLE contacts(id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT);"
                           "CREATE TABLE calendar_entries(id TEXT PRIMARY KEY, workspace_id TEXT, title TEXT)"));
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  auto entry = [](const std::string& id, const std::string& title) {
    return Json{{"collection", "calendar_entries"}, {"id", id}, {"workspaceId", "H"}, {"updatedAt", 1}, {"deleted", false},
                {"payload", {{"id", id}, {"workspace_id", "H"}, {"title", title}}}};
  };
  remote(me, {workspace("H", "Home", 1),
              {{"collection", "contacts"}, {"id", "c1"}, {"workspaceId", "H"}, {"updatedAt", 1}, {"deleted", false},
               {"payload", {{"id", "c1"}, {"workspace_id", "H"}, {"name", "Ann Lee"}}}},
              entry("e-old", "Standup")});
  ASSERT_TRUE(pull());
  ASSERT_EQ(text("SELECT name FROM contacts WHERE id = 'c1'"), "Ann Lee");

  // Made or changed here, each refused by the server.
  sql("INSERT INTO workspaces(id, name) VALUES('N', 'New one');"
      "INSERT INTO stickies(id, workspace_id, name, url) VALUES('s1', 'N', 'Pinned', 'https://x/'), "
      "('s2', 'N', 'Pinned too', 'https://y/');"
      "INSERT INTO calendar_entries(id, workspace_id, title) VALUES('e-new', 'H', 'Lunch');"
      "UPDATE calendar_entries SET title = 'Standup moved' WHERE id = 'e-old';"
      "UPDATE contacts SET name = 'Ann Lee-Smith' WHERE id = 'c1'");
  Json rejected = Json::array();
  for (const auto& [collection, id] : {std::pair("workspaces", "N"), std::pair("calendar_entries", "e-new"),
                                       std::pair("calendar_entries", "e-old"), std::pair("contacts", "c1")})
    rejected.push_back({{"collection", collection}, {"id", id}, {"reason", "not_authorized"}});
  fault({{"route", "POST /v1/sync/push"}, {"status", 200}, {"times", 1}, {"json", {{"rejected", rejected}}}});
  ASSERT_TRUE(call("sync_push"));
  const Json waiting = call("sync_refused_list").value();
  ASSERT_EQ(waiting.size(), 4u) << waiting.dump();
  for (const auto& w : waiting)
    EXPECT_EQ(w["holds"], w["collection"] == "workspaces" ? "2 pinned sites" : "") << w.dump();

  for (const auto& [collection, id] : {std::pair("workspaces", "N"), std::pair("calendar_entries", "e-new"),
                                       std::pair("calendar_entries", "e-old"), std::pair("contacts", "c1")})
    ASSERT_TRUE(call("sync_refused_discard", {{"collection", collection}, {"id", id}})) << id;
  EXPECT_EQ(call("sync_refused_list").value(), Json::array());
  // Until the pull has read everything, the rows that wait for the server's copy stay.
  EXPECT_EQ(number("SELECT COUNT(*) FROM workspaces WHERE id = 'N'"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries"), 2);

  LogCapture log;
  ASSERT_TRUE(pull());
  // The edited contact and entry are the server's copies; what the server never had is gone,
  // the new workspace with what it held.
  EXPECT_EQ(text("SELECT name FROM contacts WHERE id = 'c1'"), "Ann Lee");
  EXPECT_EQ(text("SELECT group_concat(id || '=' || title) FROM calendar_entries"), "e-old=Standup");
  EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM workspaces ORDER BY id)"), "H");
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);
  EXPECT_TRUE(log.contains("sync: discarded workspaces:N is not on the server - it went from this computer"));
  EXPECT_TRUE(log.contains("sync: discarded calendar_entries:e-new is not on the server"));
  EXPECT_FALSE(log.contains("calendar_entries:e-old is not on the server"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_state WHERE key LIKE 'discarded:%'"), 0);
  // Nothing more goes on a later pull.
  ASSERT_TRUE(pull());
  EXPECT_EQ(text("SELECT group_concat(id) FROM calendar_entries"), "e-old");
}

// Discard finishes: the pull from the start that settles it, cut short by a failure, leaves
// the discarded records listed as waiting, and the next pull that succeeds reads from the
// start again and settles them, however far the failed one got.
TEST_F(PullTest, ADiscardWhoseSettlingPullFailsMidwayIsListedAndFinishedByTheNextPull) {
  const std::string me = sign_in_as("midway@discard.test");
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->exec("CREATE TABLE calendar_entries(id TEXT PRIMARY KEY, workspace_id TEXT, title TEXT)"));
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  remote(me, {workspace("H", "Home", 1), sticky("s1", "H", "Docs", 1)});
  ASSERT_TRUE(pull());
  sql("INSERT INTO workspaces(id, name) VALUES('N', 'New one');"
      "INSERT INTO calendar_entries(id, workspace_id, title) VALUES('e-new', 'H', 'Lunch')");
  Json rejected = Json::array();
  for (const auto& [collection, id] : {std::pair("workspaces", "N"), std::pair("calendar_entries", "e-new")})
    rejected.push_back({{"collection", collection}, {"id", id}, {"reason", "not_authorized"}});
  fault({{"route", "POST /v1/sync/push"}, {"status", 200}, {"times", 1}, {"json", {{"rejected", rejected}}}});
  ASSERT_TRUE(call("sync_push"));
  for (const auto& [collection, id] : {std::pair("workspaces", "N"), std::pair("calendar_entries", "e-new")})
    ASSERT_TRUE(call("sync_refused_discard", {{"collection", collection}, {"id", id}})) << id;
  EXPECT_EQ(call("sync_refused_list").value(), Json::array());

  // The first page comes (the cursor moves past it), the next one fails.
  const Json first_page = {{"changes", {workspace("H", "Home", 1)}}, {"cursor", 1}, {"hasMore", true}};
  fault({{"route", "GET /v1/sync/pull"}, {"status", 200}, {"times", 1}, {"json", first_page}});
  fault({{"route", "GET /v1/sync/pull"}, {"status", 503}, {"times", 1}});
  EXPECT_FALSE(pull());
  EXPECT_EQ(state("cursor"), "1");
  EXPECT_EQ(number("SELECT COUNT(*) FROM workspaces WHERE id = 'N'"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE id = 'e-new'"), 1);
  // Settings lists them as waiting, by their names here.
  const Json waiting = call("sync_discards_waiting").value();
  ASSERT_EQ(waiting.size(), 2u) << waiting.dump();
  std::set<std::string> labels;
  for (const auto& w : waiting) labels.insert(w["label"].get<std::string>());
  EXPECT_EQ(labels, (std::set<std::string>{"New one", "Lunch"}));

  LogCapture log;
  ASSERT_TRUE(pull());
  EXPECT_EQ(pull_targets().back(), "/v1/sync/pull?since=0&limit=1000");
  EXPECT_TRUE(log.contains("sync: discarded workspaces:N is not on the server - it went from this computer"));
  EXPECT_TRUE(log.contains("sync: discarded calendar_entries:e-new is not on the server"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM workspaces WHERE id = 'N'"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries"), 0);
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 's1'"), "Docs");
  EXPECT_EQ(call("sync_discards_waiting").value(), Json::array());
  // Nothing waits: the pull after goes on from its cursor.
  const auto cursor = state("cursor");
  ASSERT_TRUE(pull());
  EXPECT_EQ(pull_targets().back(), fmt::format("/v1/sync/pull?since={}&limit=1000", cursor.value_or("?")));
}

// A record whose pulled copy was set aside is not written over blind: a change of it made
// here is held, not pushed, and told once; Settings lists the record as one that could not
// be read here. Once a copy that fits comes, the record is read here again and the change
// meets it as any waiting change does.
TEST_F(PullTest, AChangeOfARecordWhosePulledCopyWasSetAsideIsHeldAndTold) {
  const std::string me = sign_in_as("aside@held.test");
  remote(me, {workspace("W", "Acme", 1), sticky("s1", "W", "one", 1), sticky("s2", "W", "two", 1)});
  ASSERT_TRUE(pull());
  // The other computer's version names the pinned site with a number: it cannot be read here.
  Json odd = sticky("s1", "W", "x", 5);
  odd["payload"]["name"] = 42;
  remote(me, {odd});
  ASSERT_TRUE(pull());
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 's1'"), "one");
  const Json listed = call("sync_set_aside_list").value();
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["label"], "one");
  EXPECT_EQ(listed[0]["held"], false);

  sql("UPDATE stickies SET name = 'Mine' WHERE id = 's1'; UPDATE stickies SET name = 'Also mine' WHERE id = 's2'");
  auto on_server = [&](const std::string& id) {
    for (const auto& r : records("?collection=stickies"))
      if (r["id"] == id) return r["payload"]["name"];
    return Json();
  };
  notices::clear_held_alerts();
  notices::focus_block_active() = true;
  EXPECT_EQ(call("sync_push").value(), 1);  // only the pinned site read here goes
  EXPECT_EQ(call("sync_push").value(), 0);
  notices::focus_block_active() = false;
  const auto held = notices::held_alerts();
  notices::clear_held_alerts();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].workspace, "Acme");
  EXPECT_EQ(held[0].body,
            "Your change to Mine is held on this computer: the server has a copy this computer could not read, and "
            "sending yours would write over it. See Settings \u203a Kept changes.");
  EXPECT_EQ(on_server("s1"), 42);
  EXPECT_EQ(on_server("s2"), "Also mine");
  const Json waiting = call("sync_set_aside_list").value();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]["label"], "Mine");
  EXPECT_EQ(waiting[0]["workspaceName"], "Acme");
  EXPECT_EQ(waiting[0]["held"], true);

  // A copy that fits comes: the record is read here again, and the change made here, the
  // newer, goes out.
  remote(me, {sticky("s1", "W", "fixed", 6)});
  ASSERT_TRUE(pull());
  EXPECT_EQ(call("sync_set_aside_list").value(), Json::array());
  EXPECT_EQ(call("sync_push").value(), 1);
  EXPECT_EQ(on_server("s1"), "Mine");
}

// A pulled copy that cannot be written (here one lacking a column the table needs, from a
// build of another shape) is set aside like one of the wrong type, whether a change of the
// record waits here or was answered stale against that very copy: the change is held and
// listed, never lost in silence. Send anyway sends it over that copy; Discard drops it and
// the record goes back to the copy it was made from.
TEST_F(PullTest, AChangeHeldBehindACopyThatCannotBeWrittenIsListedAndSentAnywayOrDiscarded) {
  const std::string me = sign_in_as("lacking@held.test");
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->exec("CREATE TABLE contacts(id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT NOT NULL, phone TEXT)"));
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  auto contact = [](const std::string& id, std::optional<std::string> name, const std::string& phone, std::int64_t at) {
    Json payload = {{"id", id}, {"workspace_id", "W"}, {"phone", phone}};
    if (name) payload["name"] = *name;
    return Json{{"collection", "contacts"}, {"id", id}, {"workspaceId", "W"}, {"updatedAt", at}, {"deleted", false},
                {"payload", payload}};
  };
  auto on_server = [&](const std::string& id) {
    const Json list = records("?collection=contacts");
    for (const auto& r : list)
      if (r["id"] == id) return r["payload"];
    return Json();
  };
  auto listed = [&](const std::string& id) -> Json {
    const Json list = call("sync_set_aside_list").value();
    for (const auto& r : list)
      if (r["id"] == id) return r;
    return nullptr;
  };
  // Later than any change made here: the server calls this computer's change stale.
  constexpr std::int64_t kLater = 4'000'000'000'000;
  remote(me, {workspace("W", "Acme", 1)});
  ASSERT_TRUE(pull());
  struct Case {
    const char* name;
    bool stale_first;  // pushed before the copy was pulled, and answered stale
    bool send;         // Send anyway, else Discard
  };
  const Case cases[] = {{"waiting, sent anyway", false, true},
                        {"waiting, discarded", false, false},
                        {"answered stale, sent anyway", true, true},
                        {"answered stale, discarded", true, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = fmt::format("c{}", ++n);
    const Json key = {{"collection", "contacts"}, {"id", id}};
    remote(me, {contact(id, "Ann Lee", "1", 1)});
    ASSERT_TRUE(pull());
    sql("UPDATE contacts SET phone = '2' WHERE id = '" + id + "'");
    remote(me, {contact(id, std::nullopt, "3", kLater)});
    if (c.stale_first) {
      ASSERT_TRUE(call("sync_push"));
      ASSERT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0) << "answered stale, the change waits for the copy";
    }
    LogCapture log;
    ASSERT_TRUE(pull());
    EXPECT_FALSE(log.contains("skipped"));
    EXPECT_EQ(log.count(fmt::format("sync: set aside contacts:{} - it could not be written here - NOT NULL", id)), 1);
    EXPECT_EQ(text("SELECT phone FROM contacts WHERE id = '" + id + "'"), "2");
    const Json row = listed(id);
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(row["label"], "Ann Lee");
    EXPECT_EQ(row["held"], true);
    // Held: nothing goes out over the copy this computer could not read.
    EXPECT_EQ(call("sync_push").value(), 0);
    EXPECT_EQ(on_server(id)["phone"], "3");

    if (c.send) {
      ASSERT_TRUE(call("sync_set_aside_send", key));
      EXPECT_TRUE(listed(id).is_null());
      EXPECT_EQ(call("sync_push").value(), 1);
      EXPECT_EQ(on_server(id)["phone"], "2");
      EXPECT_EQ(on_server(id)["name"], "Ann Lee");
      EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0) << "taken, not stale";
      ASSERT_TRUE(pull());
      EXPECT_EQ(text("SELECT phone FROM contacts WHERE id = '" + id + "'"), "2");
    } else {
      ASSERT_TRUE(call("sync_set_aside_discard", key));
      EXPECT_EQ(text("SELECT phone FROM contacts WHERE id = '" + id + "'"), "1");
      EXPECT_EQ(listed(id)["held"], false) << "the copy itself stays listed";
      EXPECT_EQ(call("sync_push").value(), 0);
      EXPECT_EQ(on_server(id)["phone"], "3");
    }
    // Either way nothing of it is held any more.
    EXPECT_FALSE(call("sync_set_aside_send", key));
    EXPECT_FALSE(call("sync_set_aside_discard", key));
  }
}

// No memberships read names the records outside any workspace: their refused changes go out
// again at the next sign-in (and on an edit), not never.
TEST_F(PullTest, ARefusedChangeOutsideAnyWorkspaceGoesOutAgainAtTheNextSignIn) {
  sign_in_as("prefs@refused.test");
  sql("INSERT INTO account_prefs(key, value, updated_at) VALUES('theme', 'dark', 1)");
  fault({{"route", "POST /v1/sync/push"}, {"status", 200}, {"times", 1},
         {"json", {{"rejected", {{{"collection", "account_prefs"}, {"id", "theme"}, {"reason", "not_authorized"}}}}}}});
  EXPECT_EQ(call("sync_push").value(), 1);
  ASSERT_EQ(call("sync_refused_list").value().size(), 1u);
  EXPECT_EQ(call("sync_refused_list").value()[0]["workspaceId"], nullptr);
  EXPECT_EQ(call("sync_push").value(), 0);
  EXPECT_EQ(records("?collection=account_prefs").size(), 0u);

  ASSERT_TRUE(call("sync_sign_out"));
  ASSERT_TRUE(call("sync_sign_in", {{"email", "prefs@refused.test"}, {"password", "password1"}, {"remember", true}}));
  EXPECT_EQ(call("sync_refused_list").value(), Json::array());
  EXPECT_EQ(call("sync_push").value(), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);
  EXPECT_EQ(records("?collection=account_prefs").size(), 1u);
}

// A refused change goes out again when its access comes back, and only then.
TEST_F(PullTest, ARefusedChangeGoesOutAgainWhenItsAccessReturns) {
  const std::string owner = make_account("owner@returns.test", "password1");
  const std::string me = sign_in_as("member@returns.test");
  remote(owner, {workspace("T", "Team", 1)});
  const Json membership = {{"workspaceId", "T"}, {"accountId", me}, {"role", "member"}};
  control("PUT", "/control/teams/members", membership);
  ASSERT_EQ(pull().value(), 1u);
  sql("INSERT INTO stickies(id, workspace_id, name, url) VALUES('mine', 'T', 'Mine', 'https://x/')");
  control("DELETE", "/control/teams/members?workspaceId=T&accountId=" + me);
  EXPECT_EQ(call("sync_push").value(), 1);

  // A read without the workspace, then one with it again (before any narrowing).
  begin_round_mark();
  ASSERT_TRUE(pull());
  EXPECT_EQ(call("sync_push").value(), 0);
  control("PUT", "/control/teams/members", membership);
  begin_round_mark();
  ASSERT_TRUE(pull());
  EXPECT_EQ(call("sync_push").value(), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);
  EXPECT_EQ(records("?collection=stickies").size(), 1u);
  // A read with the same access sends nothing again.
  begin_round_mark();
  ASSERT_TRUE(pull());
  EXPECT_EQ(call("sync_push").value(), 0);
}

// Put back onto a workspace whose server refuses the changes: the file stays, offered again;
// once the server takes them it goes, and no held alert names it any more.
TEST_F(PullTest, AFileOfKeptChangesGoesOnlyOnceTheServerTookWhatWasPutBack) {
  const std::string owner = make_account("owner@putback.test", "password1");
  const std::string me = sign_in_as("member@putback.test");
  remote(owner, {workspace("T", "Team", 1)});
  const Json membership = {{"workspaceId", "T"}, {"accountId", me}, {"role", "member"}};
  control("PUT", "/control/teams/members", membership);
  ASSERT_EQ(pull().value(), 1u);
  fault({{"route", "POST /v1/sync/push"}, {"status", 503}, {"times", 1000}});
  sql("INSERT INTO stickies(id, workspace_id, name, url) VALUES('local', 'T', 'Mine', 'https://x/'), "
      "('other', 'T', 'Also mine', 'https://y/')");
  control("DELETE", "/control/teams/members?workspaceId=T&accountId=" + me);
  // Told as the program tells a workspace that left, held while a focus block runs.
  workspace_loss_hooks(app->states()).lost = [](commands::AppHandle& a, const std::vector<LostWorkspace>& lost) {
    notices::alert_or_hold(a, std::nullopt, "Team", lost_access_text(lost), "alert", {*lost[0].kept_file});
  };
  notices::clear_held_alerts();
  notices::focus_block_active() = true;
  for (int round = 0; round < 2; ++round) {
    begin_round_mark();
    ASSERT_TRUE(pull());
  }
  const Json files = call("sync_kept_files").value();
  ASSERT_EQ(files.size(), 1u) << files.dump();
  const std::string file = files[0]["file"];
  auto naming = [&] {
    std::size_t n = 0;
    for (const auto& a : notices::held_alerts()) n += std::ranges::count(a.about, file) > 0;
    return n;
  };
  EXPECT_EQ(naming(), 1u);

  control("DELETE", "/control/faults");
  control("PUT", "/control/teams/members", membership);
  begin_round_mark();
  ASSERT_TRUE(pull());
  ASSERT_EQ(call("sync_unsent_list").value().size(), 1u);

  // The server refuses one of the changes put back: the file stays with that one only, and
  // can be put back again.
  fault({{"route", "POST /v1/sync/push"}, {"status", 200},
         {"json", {{"rejected", {{{"collection", "stickies"}, {"id", "local"}, {"reason", "no_access"}}}}}}});
  EXPECT_EQ(call("sync_unsent_restore", {{"file", file}}).value(), 2);
  EXPECT_EQ(call("sync_kept_files").value()[0]["sending"], true);
  EXPECT_EQ(call("sync_unsent_list").value(), Json::array());
  EXPECT_EQ(call("sync_push").value(), 2);
  const Json after = call("sync_kept_files").value();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["file"], file);
  EXPECT_EQ(after[0]["sending"], false);
  EXPECT_EQ(after[0]["canPutBack"], true);
  EXPECT_EQ(after[0]["changes"], 1);
  EXPECT_EQ(after[0]["refused"], 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies WHERE id = 'local'"), 1);
  EXPECT_EQ(naming(), 1u);

  // Put back again, and the server takes it.
  EXPECT_EQ(call("sync_unsent_restore", {{"file", file}}).value(), 1);
  EXPECT_EQ(call("sync_push").value(), 1);
  EXPECT_EQ(call("sync_kept_files").value(), Json::array());
  EXPECT_FALSE(std::filesystem::exists(data.path / file));
  EXPECT_EQ(records("?collection=stickies").size(), 1u);
  EXPECT_EQ(naming(), 0u);
  notices::focus_block_active() = false;
  notices::clear_held_alerts();
}

// A teammate's change kept when they were removed goes back only over the version it was
// made on: the owner changed the pinned site since, so Put back leaves the owner's version
// on the server and here, and offers the kept one against it ("Keep mine"), which then wins.
TEST_F(PullTest, PutBackOverANewerVersionOffersBothAndOverwritesNothingUntilTheUserChooses) {
  std::string owner;
  Json membership;
  ASSERT_NO_FATAL_FAILURE(keep_a_removed_members_edit("newer", owner, membership));
  ASSERT_EQ(call("sync_kept_files").value().size(), 1u);

  // Later, the owner renames it; then the teammate is back, with the owner's version.
  auto wall = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const std::int64_t owners_edit = wall();
  remote(owner, {sticky("ts", "T", "Owner's newer", owners_edit)});
  ASSERT_TRUE(eventually([&] { return wall() > owners_edit + 5; }));
  control("DELETE", "/control/faults");
  control("PUT", "/control/teams/members", membership);
  begin_round_mark();
  ASSERT_TRUE(pull());
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 'ts'"), "Owner's newer");
  const Json offered = call("sync_unsent_list").value();
  ASSERT_EQ(offered.size(), 1u) << offered.dump();
  auto shown = alerts();

  ASSERT_EQ(call("sync_unsent_restore", {{"file", offered[0]["file"]}}).value(), 1);
  ASSERT_TRUE(call("sync_push"));
  auto on_server = [&] { return records("?collection=stickies").back()["payload"]["name"]; };
  EXPECT_EQ(on_server(), "Owner's newer");
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 'ts'"), "Owner's newer");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);
  // Both are shown: the newer in the record, the kept one in the one replaced-change offer.
  const Json versions = call("sync_replaced_list").value();
  ASSERT_EQ(versions.size(), 1u) << versions.dump();
  EXPECT_EQ(versions[0]["id"], "ts");
  EXPECT_EQ(versions[0]["fields"], Json::array({"name"}));
  ASSERT_EQ(shown->alerts().size(), 1u);
  EXPECT_EQ(shown->alerts()[0].body,
            "Your change to Kept edit made on this computer was replaced by a newer change from another computer. Your "
            "version of name is kept on this computer: \"Keep mine\" on Home sends it again.");
  // The file keeps the change until the user chose between the two versions.
  ASSERT_EQ(call("sync_kept_files").value().size(), 1u);
  ASSERT_TRUE(call("sync_pull"));
  ASSERT_TRUE(call("sync_push"));
  EXPECT_EQ(call("sync_replaced_list").value().size(), 1u);
  ASSERT_EQ(call("sync_kept_files").value().size(), 1u);
  EXPECT_EQ(on_server(), "Owner's newer");

  // The user chooses theirs: it goes out as the latest change, and the file has done its work.
  ASSERT_TRUE(call("sync_keep_mine", {{"collection", "stickies"}, {"id", "ts"}}));
  ASSERT_TRUE(call("sync_push"));
  EXPECT_EQ(on_server(), "Kept edit");
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 'ts'"), "Kept edit");
  EXPECT_EQ(call("sync_kept_files").value(), Json::array());
  EXPECT_EQ(shown->alerts().size(), 1u);
}

// An edit of a record the server holds, put back over the copy the regained workspace
// brought and refused again, goes out when put back once more, and its file goes with it.
TEST_F(PullTest, AnEditPutBackOverTheServersCopyAndRefusedGoesOutWhenPutBackAgain) {
  std::string owner;
  Json membership;
  ASSERT_NO_FATAL_FAILURE(keep_a_removed_members_edit("again", owner, membership));
  control("DELETE", "/control/faults");
  control("PUT", "/control/teams/members", membership);
  begin_round_mark();
  ASSERT_TRUE(pull());
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 'ts'"), "Shared");
  const Json kept = call("sync_kept_files").value();
  ASSERT_EQ(kept.size(), 1u) << kept.dump();
  const std::string file = kept[0]["file"];

  fault({{"route", "POST /v1/sync/push"}, {"status", 200},
         {"json", {{"rejected", {{{"collection", "stickies"}, {"id", "ts"}, {"reason", "no_access"}}}}}}});
  ASSERT_EQ(call("sync_unsent_restore", {{"file", file}}).value(), 1);
  ASSERT_EQ(call("sync_push").value(), 1);
  control("DELETE", "/control/faults");
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 'ts'"), "Kept edit");
  ASSERT_EQ(call("sync_kept_files").value().size(), 1u);

  ASSERT_EQ(call("sync_unsent_restore", {{"file", file}}).value(), 1);
  ASSERT_EQ(call("sync_push").value(), 1);
  EXPECT_EQ(records("?collection=stickies").back()["payload"]["name"], "Kept edit");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);
  EXPECT_EQ(call("sync_kept_files").value(), Json::array());
  EXPECT_EQ(call("sync_replaced_list").value(), Json::array());
}

// A Put back the server refuses again stays in its own file: the narrowing that takes the
// refused change again seals no second copy, and once the server takes the change no file
// holds it, whether it went back by Put back or by being sent again when the access returned.
TEST_F(PullTest, AChangePutBackAndRefusedAgainIsKeptInOneFileAndInNoneOnceTaken) {
  const std::string owner = make_account("owner@once.test", "password1");
  const std::string me = sign_in_as("member@once.test");
  remote(owner, {workspace("T", "Team", 1)});
  const Json membership = {{"workspaceId", "T"}, {"accountId", me}, {"role", "member"}};
  control("PUT", "/control/teams/members", membership);
  ASSERT_EQ(pull().value(), 1u);
  auto lose = [&] {
    control("DELETE", "/control/teams/members?workspaceId=T&accountId=" + me);
    for (int round = 0; round < 2; ++round) {
      begin_round_mark();
      ASSERT_TRUE(pull());
    }
    ASSERT_EQ(number("SELECT COUNT(*) FROM workspaces WHERE id = 'T'"), 0);
  };
  auto regain = [&] {
    control("PUT", "/control/teams/members", membership);
    begin_round_mark();
    ASSERT_TRUE(pull());
  };
  fault({{"route", "POST /v1/sync/push"}, {"status", 503}, {"times", 1000}});
  sql("INSERT INTO stickies(id, workspace_id, name, url) VALUES('local', 'T', 'Mine', 'https://x/')");
  lose();
  control("DELETE", "/control/faults");
  regain();
  const Json first = call("sync_kept_files").value();
  ASSERT_EQ(first.size(), 1u);
  std::string file = first[0]["file"];

  std::string kept_name = "Mine";
  for (const bool by_put_back : {true, false}) {
    SCOPED_TRACE(by_put_back ? "taken by a Put back" : "taken when sent again");
    // Put back, refused again: the same file says so, and is offered again.
    fault({{"route", "POST /v1/sync/push"}, {"status", 200},
           {"json", {{"rejected", {{{"collection", "stickies"}, {"id", "local"}, {"reason", "no_access"}}}}}}});
    ASSERT_EQ(call("sync_unsent_restore", {{"file", file}}).value(), 1);
    ASSERT_EQ(call("sync_push").value(), 1);
    control("DELETE", "/control/faults");
    Json files = call("sync_kept_files").value();
    ASSERT_EQ(files.size(), 1u) << files.dump();
    EXPECT_EQ(files[0]["file"], file);
    EXPECT_EQ(files[0]["refused"], 1);
    // The record here holds the change too: discarding the file would lose nothing.
    EXPECT_EQ(files[0]["heldHere"], 1);
    if (by_put_back) {
      // The workspace goes again with the refused change: still one file holds it, alone now.
      lose();
      files = call("sync_kept_files").value();
      ASSERT_EQ(files.size(), 1u) << files.dump();
      EXPECT_EQ(files[0]["file"], file);
      EXPECT_EQ(files[0]["changes"], 1);
      EXPECT_EQ(files[0]["heldHere"], 0);
      regain();
      ASSERT_EQ(call("sync_unsent_list").value().size(), 1u);
      ASSERT_EQ(call("sync_unsent_restore", {{"file", file}}).value(), 1);
      ASSERT_EQ(call("sync_push").value(), 1);
    } else {
      // The access reads as gone once and back: the refused change goes out again.
      control("DELETE", "/control/teams/members?workspaceId=T&accountId=" + me);
      begin_round_mark();
      ASSERT_TRUE(pull());
      regain();
      ASSERT_EQ(call("sync_push").value(), 1);
    }
    EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);
    EXPECT_EQ(records("?collection=stickies").back()["payload"]["name"], kept_name);
    EXPECT_EQ(call("sync_kept_files").value(), Json::array());
    EXPECT_FALSE(std::filesystem::exists(data.path / file));
    if (!by_put_back) break;
    // The next run keeps a change of the record in a file again, to be taken the other way.
    fault({{"route", "POST /v1/sync/push"}, {"status", 503}, {"times", 1000}});
    kept_name = "Mine again";
    sql("UPDATE stickies SET name = 'Mine again' WHERE id = 'local'");
    lose();
    control("DELETE", "/control/faults");
    regain();
    const Json again = call("sync_kept_files").value();
    ASSERT_EQ(again.size(), 1u);
    file = again[0]["file"];
  }
}

// A change put back that a narrowing takes away again before the server answered is not
// taken by anybody: its one kept copy, in its own file, stays.
TEST_F(PullTest, AChangePutBackAndTakenAwayAgainBeforeTheServerAnsweredStaysKept) {
  const std::string owner = make_account("owner@again.test", "password1");
  const std::string me = sign_in_as("member@again.test");
  remote(owner, {workspace("T", "Team", 1)});
  const Json membership = {{"workspaceId", "T"}, {"accountId", me}, {"role", "member"}};
  control("PUT", "/control/teams/members", membership);
  ASSERT_EQ(pull().value(), 1u);
  auto rounds_without = [&] {
    control("DELETE", "/control/teams/members?workspaceId=T&accountId=" + me);
    for (int round = 0; round < 2; ++round) {
      begin_round_mark();
      ASSERT_TRUE(pull());
    }
    ASSERT_EQ(number("SELECT COUNT(*) FROM workspaces WHERE id = 'T'"), 0);
  };
  const Json fail_push = {{"route", "POST /v1/sync/push"}, {"status", 503}, {"times", 1000}};
  fault(fail_push);
  sql("INSERT INTO stickies(id, workspace_id, name, url) VALUES('local', 'T', 'Mine', 'https://x/')");
  rounds_without();
  control("DELETE", "/control/faults");
  control("PUT", "/control/teams/members", membership);
  begin_round_mark();
  ASSERT_TRUE(pull());
  const Json files = call("sync_kept_files").value();
  ASSERT_EQ(files.size(), 1u);
  const std::string file = files[0]["file"];

  fault(fail_push);
  ASSERT_EQ(call("sync_unsent_restore", {{"file", file}}).value(), 1);
  EXPECT_FALSE(call("sync_push"));
  rounds_without();
  control("DELETE", "/control/faults");
  ASSERT_TRUE(call("sync_push"));
  const Json after = call("sync_kept_files").value();
  ASSERT_EQ(after.size(), 1u) << after.dump();
  EXPECT_EQ(after[0]["file"], file);
  EXPECT_EQ(after[0]["changes"], 1);
  EXPECT_EQ(after[0]["sending"], false);
  EXPECT_EQ(records("?collection=stickies"), Json::array());
}

// A file put back keeps each of its changes that could not be written here, whatever kept
// it from being written, once the server took the rest and refused nothing.
TEST_F(PullTest, AFilePutBackKeepsEveryChangeThatWasNotWritten) {
  const std::string owner = make_account("owner@unwritten.test", "password1");
  const std::string me = sign_in_as("member@unwritten.test");
  remote(owner, {workspace("T", "Team", 1)});
  control("PUT", "/control/teams/members", {{"workspaceId", "T"}, {"accountId", me}, {"role", "member"}});
  ASSERT_EQ(pull().value(), 1u);
  const auto key = recovery_key(*app);
  ASSERT_TRUE(key);
  auto sticky_change = [](const std::string& id, const std::string& ws, const std::string& name) {
    return UnsentRecord{"stickies", id, false, ws, Json{{"id", id}, {"workspace_id", ws}, {"name", name}, {"url", "https://x/"}},
                        std::nullopt, std::nullopt};
  };
  struct Case {
    const char* name;
    UnsentRecord unwritten;
    const char* edit_here;  // made here before the put back; none: nothing
  };
  const Case cases[] = {
      {"of a workspace not on this computer", sticky_change("far", "Gone", "Elsewhere"), nullptr},
      {"of a kind whose table is not on this computer",
       {"contacts", "c1", false, "T", Json{{"id", "c1"}, {"workspace_id", "T"}, {"name", "Carol"}}, std::nullopt, std::nullopt},
       nullptr},
      {"of a kind this build does not know", {"gadgets", "g1", false, "T", Json{{"id", "g1"}}, std::nullopt, std::nullopt},
       nullptr},
      {"of a record changed here later, that change still waiting",
       [&] {
         auto r = sticky_change("busy", "T", "Kept before");
         r.stamp = 1;
         return r;
       }(),
       "INSERT INTO stickies(id, workspace_id, name, url) VALUES('busy', 'T', 'Edited here since', 'https://b/')"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryFile f;
    f.account_id = me;
    f.workspace_id = "T";
    f.workspace_name = "Team";
    f.kept_at_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    const std::string taken_id = "local" + std::to_string(++n);
    f.records = {sticky_change(taken_id, "T", "Taken " + std::to_string(n)), c.unwritten};
    const auto path = write_recovery_file(data.path, *key, f);
    ASSERT_TRUE(path) << path.error().message;
    const std::string file = path->filename().string();
    if (c.edit_here) sql(c.edit_here);
    EXPECT_EQ(call("sync_unsent_restore", {{"file", file}}).value(), 1);
    ASSERT_TRUE(call("sync_push"));
    // The batch that took it may list the other sticky after it: find it by its id.
    const Json stickies = records("?collection=stickies");
    const auto taken =
        std::find_if(stickies.rbegin(), stickies.rend(), [&](const Json& r) { return r.value("id", "") == taken_id; });
    ASSERT_NE(taken, stickies.rend()) << stickies.dump();
    EXPECT_EQ((*taken)["payload"]["name"], "Taken " + std::to_string(n));
    const Json files = call("sync_kept_files").value();
    ASSERT_EQ(files.size(), 1u) << files.dump();
    EXPECT_EQ(files[0]["file"], file);
    EXPECT_EQ(files[0]["changes"], 1);
    EXPECT_EQ(files[0]["sending"], false);
    const auto kept = read_recovery_files(data.path, *key, me);
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(kept[0].records.size(), 1u);
    EXPECT_TRUE(same_change(kept[0].records[0], c.unwritten));
    ASSERT_TRUE(call("sync_unsent_discard", {{"file", file}}));
  }
}

// A file an older build kept names no stamp for its changes: put back, each goes out as made
// when the file was kept, so that a version the server took since still outdoes it.
TEST_F(PullTest, APutBackOfAFileKeptByAnOlderBuildGoesWithItsKeptTime) {
  const std::string me = sign_in_as("older@putback.test");
  remote(me, {workspace("T", "Team", 1)});
  ASSERT_EQ(pull().value(), 1u);
  const auto key = recovery_key(*app);
  ASSERT_TRUE(key);
  RecoveryFile f;
  f.account_id = me;
  f.workspace_id = "T";
  f.workspace_name = "Team";
  f.kept_at_ms = 1'798'000'000'000;
  f.records = {UnsentRecord{"stickies", "old", false, "T",
                            Json{{"id", "old"}, {"workspace_id", "T"}, {"name", "Kept long ago"}, {"url", "https://x/"}},
                            std::nullopt, std::nullopt}};
  const auto path = write_recovery_file(data.path, *key, f);
  ASSERT_TRUE(path) << path.error().message;
  ASSERT_EQ(call("sync_unsent_restore", {{"file", path->filename().string()}}).value(), 1);
  EXPECT_EQ(number("SELECT stamp_ms FROM sync_outbox WHERE id = 'old'"), f.kept_at_ms);
  ASSERT_EQ(call("sync_push").value(), 1);
  const Json stored = records("?collection=stickies");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["updatedAt"], f.kept_at_ms);
}

// The alert about a calendar entry that lost says "Keep mine" on Home sends it again: so it
// does whatever this computer writes to the entry since, bookkeeping or the user's own edit
// (the offer then stands against the entry as it is), until the entry holds the kept title
// itself. Keep mine writes the title it lost and leaves what the entry took since.
TEST_F(PullTest, AnEntrysKeptVersionStaysOfferedThroughLaterChangesUntilTheUserChooses) {
  const std::string me = sign_in_as("entries@kept.test");
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE((*l)->exec("CREATE TABLE calendar_entries(id TEXT PRIMARY KEY, workspace_id TEXT, title TEXT, notes TEXT, "
                           "etag TEXT, sync_state TEXT, prov_title TEXT, notified_at INTEGER)"));
    ASSERT_TRUE(ensure_sync_schema(**l));
  }
  remote(me, {workspace("W", "Acme", 1)});
  ASSERT_EQ(pull().value(), 1u);
  auto entry = [](const std::string& id, const std::string& title, std::int64_t at) {
    return Json{{"collection", "calendar_entries"}, {"id", id}, {"workspaceId", "W"}, {"updatedAt", at}, {"deleted", false},
                {"payload", {{"id", id}, {"workspace_id", "W"}, {"title", title}, {"etag", "e1"}, {"sync_state", "synced"}}}};
  };
  struct Case {
    const char* written;  // after the offer, by this computer
    bool offered;
    const char* after_keep;  // what holds of the entry once Keep mine wrote the kept title
  };
  const Case cases[] = {
      {"etag = 'e2', sync_state = 'synced'", true, "etag = 'e2'"},
      {"sync_state = 'dirty'", true, "sync_state = 'dirty'"},
      {"prov_title = 'At the provider'", true, "prov_title = 'At the provider'"},
      {"notified_at = 99", true, "notified_at = 99"},
      {"notes = 'typed here'", true, "notes = 'typed here'"},
      {"title = 'Typed after the notice'", true, "notes IS NULL"},
      {"title = 'Moved here'", false, "title = 'Moved here'"},
  };
  auto shown = alerts();
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string id = "e" + std::to_string(++n);
    remote(me, {entry(id, "Standup", 1)});
    ASSERT_TRUE(pull());
    sql("UPDATE calendar_entries SET title = 'Moved here' WHERE id = '" + id + "'");
    remote(me, {entry(id, "Moved there", number("SELECT stamp_ms FROM sync_outbox WHERE id = '" + id + "'") + 60'000)});
    ASSERT_TRUE(call("sync_now"));
    ASSERT_EQ(shown->alerts().size(), n);
    EXPECT_EQ(shown->alerts().back().body,
              "Your change to Moved here made on this computer was replaced by a newer change from another computer. Your "
              "version of title is kept on this computer: \"Keep mine\" on Home sends it again.");
    ASSERT_EQ(call("sync_replaced_list").value().size(), 1u);

    sql("UPDATE calendar_entries SET " + std::string(c.written) + " WHERE id = '" + id + "'");
    EXPECT_EQ(call("sync_replaced_list").value().size(), c.offered ? 1u : 0u);
    auto kept = call("sync_keep_mine", {{"collection", "calendar_entries"}, {"id", id}});
    EXPECT_EQ(kept.has_value(), c.offered);
    EXPECT_EQ(text("SELECT title FROM calendar_entries WHERE id = '" + id + "'"), "Moved here");
    EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE id = '" + id + "' AND " + c.after_keep), 1);
    ASSERT_TRUE(call("sync_push"));
    (void)call("sync_replaced_dismiss", {{"collection", "calendar_entries"}, {"id", id}});
  }
}

TEST_F(PullTest, HooksGetLiveAndRoamingRecordsAfterTheLock) {
  const std::string me = sign_in_as("hooks@pull.test");
  std::vector<std::string> seen;
  bool lock_free = true;
  auto& hooks = pull_hooks(app->states());
  hooks.roaming = [&](commands::AppHandle&, const std::vector<std::pair<std::string, bool>>& list) {
    lock_free = lock_free && db_state().try_lock("test hook").has_value();
    for (const auto& [id, deleted] : list) seen.push_back("roaming " + id + (deleted ? " deleted" : ""));
  };
  hooks.live = [&](commands::AppHandle&, const LiveRecord& r) {
    lock_free = lock_free && db_state().try_lock("test hook").has_value();
    seen.push_back("live " + r.id + (r.payload ? " " + r.payload->dump() : " deleted"));
  };
  remote(me, {{{"collection", "roaming_secrets"}, {"id", "r1"}, {"workspaceId", nullptr}, {"updatedAt", 1},
               {"deleted", false}, {"payload", {{"id", "r1"}, {"kind", "k"}, {"enc_blob", "e"}, {"updated_at", 1}}}},
              {{"collection", "time_segments_live"}, {"id", "L"}, {"workspaceId", nullptr}, {"updatedAt", 1},
               {"deleted", false}, {"payload", {{"x", 1}}}},
              {{"collection", "time_segments"}, {"id", "seg"}, {"workspaceId", nullptr}, {"updatedAt", 1},
               {"deleted", false}, {"payload", Json::object()}}});
  LogCapture log;
  EXPECT_EQ(pull().value(), 2u);  // the live record is not counted
  EXPECT_EQ(app->wait_events("sync-pulling", 1), (std::vector<Json>{3}));
  EXPECT_EQ(seen, (std::vector<std::string>{"roaming r1", R"(live L {"x":1})"}));
  EXPECT_TRUE(lock_free);
  EXPECT_FALSE(log.contains("ignoring records of collection time_segments"));

  // A page of live timer records alone (a teammate's running timer, every round) is no
  // workspace data arriving: the hook has it, and nothing says "syncing".
  remote(me, {{{"collection", "time_segments_live"}, {"id", "L"}, {"workspaceId", nullptr}, {"updatedAt", 2},
               {"deleted", false}, {"payload", {{"x", 2}}}}});
  EXPECT_EQ(pull().value(), 0u);
  EXPECT_EQ(seen.back(), R"(live L {"x":2})");
  EXPECT_EQ(app->events("sync-pulling").size(), 1u);
}

TEST_F(PullTest, ABigPageIsRead) {
  const std::string me = sign_in_as("big@pull.test");
  remote(me, {workspace("W", "Acme", 1)});
  // ~20 MiB in one page: 1000 stickies of 20 KiB.
  seed({{"workspaceId", "W"}, {"collection", "stickies"}, {"count", 1000}, {"nameBytes", 20 * 1024}});
  auto t = client_timeouts();
  t.request = std::chrono::milliseconds(60'000);
  set_client_timeouts(t);
  auto r = pull();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, 1001u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies"), 1000);
}

TEST_F(PullTest, PullsAndPushesOfOneAccountNeverOverlap) {
  const std::string me = sign_in_as("once@pull.test");
  remote(me, {workspace("W", "Acme", 1), sticky("s", "W", "v1", 1)});
  sql("INSERT INTO stickies(id, workspace_id, name, url) VALUES('mine', 'W', 'n', 'u')");
  fault({{"route", "GET /v1/sync/pull"}, {"delayMs", 700}});
  auto first = std::async(std::launch::async, [this] { return pull(); });
  ASSERT_TRUE(eventually([&] { return count("GET /v1/sync/pull") == 1; }));
  // Meanwhile the sticky changes on the server, and two more callers arrive.
  remote(me, {sticky("s", "W", "v2", 2)});
  auto by_command = std::async(std::launch::async, [this] { return call("sync_pull"); });
  auto push = std::async(std::launch::async, [this] { return call("sync_push"); });
  ASSERT_TRUE(eventually([&] { return account_runs().waiting(me) == 2; }));
  EXPECT_EQ(count("POST /v1/sync/push"), 0u);  // waits for the pull
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(by_command.get());
  ASSERT_TRUE(push.get());
  EXPECT_EQ(text("SELECT name FROM stickies WHERE id = 's'"), "v2");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);
}

TEST_F(PullTest, AWorkspaceBackfillFetchesOneWorkspaceFromTheStart) {
  const std::string owner = make_account("bf-owner@pull.test", "password1");
  const std::string me = sign_in_as("bf@pull.test");
  const std::string ws = "W&#/?x";
  remote(owner, {workspace(ws, "Odd", 1), sticky("in", ws, "mine", 1),
                 // a record of this workspace whose payload names another one
                 {{"collection", "stickies"}, {"id", "foreign"}, {"workspaceId", ws}, {"updatedAt", 1}, {"deleted", false},
                  {"payload", {{"id", "foreign"}, {"workspace_id", "Other"}, {"name", "n"}, {"url", "u"}}}}});
  remote(owner, {workspace("Else", "Else", 1), sticky("else", "Else", "n", 1)});
  control("PUT", "/control/teams/members", {{"workspaceId", ws}, {"accountId", me}, {"role", "member"}});
  const std::string token = session()->token;
  LogCapture log;
  auto r = backfill_workspace(*app, token, ws);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, 3u);
  EXPECT_EQ(pull_targets().back(), "/v1/sync/pull?workspaceId=W%26%23%2F%3Fx&since=0&limit=1000");
  EXPECT_EQ(text("SELECT group_concat(id) FROM stickies"), "in");
  EXPECT_TRUE(log.contains("sync: backfill W&#/?x skipped stickies:foreign - it names workspace Other"));
  EXPECT_TRUE(log.contains("sync: workspace backfill W&#/?x \u2014 3 records (0 rate rows)"));
  EXPECT_EQ(app->wait_events("sync-applied", 1), (std::vector<Json>{3}));
  EXPECT_EQ(app->wait_events("calendar-changed", 1), (std::vector<Json>{nullptr}));
  EXPECT_FALSE(state("cursor"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);
  // Nothing there: one request, no event; a workspace out of reach: the server's refusal.
  control("PUT", "/control/teams/members", {{"workspaceId", "Empty"}, {"accountId", me}, {"role", "owner"}});
  EXPECT_EQ(backfill_workspace(*app, token, "Empty").value(), 0u);
  EXPECT_EQ(app->events("sync-applied").size(), 1u);
  auto refused = backfill_workspace(*app, token, "Else");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("403"), std::string::npos) << refused.error().message;
}

TEST_F(PullTest, DismissingAPendingWorkspace) {
  const std::string me = sign_in_as("dismiss@pull.test");
  control("POST", "/control/sync/pending", {{"accountId", me}, {"id", "P/1?#"}, {"name", "Old team"},
                                            {"ownerName", "Bo"}});
  ASSERT_EQ(pull().value(), 1u);
  EXPECT_EQ(text("SELECT owner_name FROM pending_workspaces WHERE id = 'P/1?#'"), "Bo");

  struct Refusal {
    Json args;
    const char* text;
  };
  const Refusal refusals[] = {
      {Json::object(), "missing required key id"},
      {{{"id", 5}}, "invalid args"},
      {{{"id", ""}}, ""},
      {{{"id", ".."}}, ""},
  };
  const auto before = count("POST /v1/migration/pending/{id}/dismiss");
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.args.dump());
    auto out = call("dismiss_pending_workspace", r.args);
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().message.find(r.text), std::string::npos) << out.error().message;
  }
  EXPECT_EQ(count("POST /v1/migration/pending/{id}/dismiss"), before);

  // The server refuses: the row stays.
  fault({{"route", "POST /v1/migration/pending/{id}/dismiss"}, {"status", 500}, {"json", {{"error", "boom"}}}});
  auto failed = call("dismiss_pending_workspace", {{"id", "P/1?#"}});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("Something went wrong (HTTP 500)"), std::string::npos);
  EXPECT_EQ(number("SELECT COUNT(*) FROM pending_workspaces"), 1);

  auto done = call("dismiss_pending_workspace", {{"id", "P/1?#"}});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, nullptr);
  EXPECT_EQ(number("SELECT COUNT(*) FROM pending_workspaces"), 0);
  EXPECT_EQ(requests("POST /v1/migration/pending/{id}/dismiss").back()["target"],
            "/v1/migration/pending/P%2F1%3F%23/dismiss");
  // Again: still fine; the deletion is in the feed once.
  ASSERT_TRUE(call("dismiss_pending_workspace", {{"id", "P/1?#"}}));
  auto feed = control("GET", "/control/sync/records?collection=pending_workspaces")["records"];
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_TRUE(feed[0]["deleted"].get<bool>());

  // Signed out: nothing is sent.
  ASSERT_TRUE(call("sync_sign_out"));
  auto out = call("dismiss_pending_workspace", {{"id", "P"}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, kNotSignedIn);
}

TEST_F(PullTest, RoundStateAndTheBackfillCommand) {
  auto done = [&] { return call("sync_first_round_done").value(); };
  EXPECT_EQ(done(), false);
  EXPECT_FALSE(first_round_pending(*app));
  EXPECT_FALSE(current_account_email(app->states().get<SyncSession>()));
  const std::string me = sign_in_as("round@pull.test");
  EXPECT_EQ(current_account_email(app->states().get<SyncSession>()), "round@pull.test");
  EXPECT_EQ(done(), false);
  EXPECT_TRUE(first_round_pending(*app));
  set_first_round_account(me);
  EXPECT_EQ(done(), true);
  EXPECT_FALSE(first_round_pending(*app));
  set_first_round_account("someone else");
  EXPECT_EQ(done(), false);
  EXPECT_TRUE(first_round_pending(*app));

  // The outbox backfill waits for the first pull, which journals what an empty cloud lacks.
  sql("INSERT INTO workspaces(id, name) VALUES('W', 'Acme'); DELETE FROM sync_outbox");
  EXPECT_EQ(call("sync_backfill").value(), 0);
  EXPECT_EQ(pull().value(), 0u);
  EXPECT_EQ(state("first_pull"), "empty");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'workspaces' AND id = 'W'"), 1);
  EXPECT_EQ(call("sync_backfill").value(), 0);
  EXPECT_EQ(call("sync_push").value(), 1);
}

TEST_F(PullTest, AMigrationRunsWorkspacesArriveByTheFeed) {
  const std::string me = sign_in_as("mig@pull.test");
  control("PUT", "/control/accounts/" + me + "/v1", {{"workspaces", 2}, {"timeSegments", 0}, {"existingRecords", 5}});
  httplib::Client c("127.0.0.1", server->api_port());
  auto ran = c.Post("/v1/migration/self/run", {{"X-Session-Token", session()->token}}, "", "application/json");
  ASSERT_TRUE(ran);
  ASSERT_EQ(ran->status, 200) << ran->body;
  EXPECT_EQ(pull().value(), 2u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM workspaces WHERE name LIKE 'Migrated workspace %'"), 2);
}

TEST_F(PullTest, AFailedCommitLeavesNothingOfThePage) {
  const std::string me = sign_in_as("commit@pull.test");
  remote(me, {workspace("W", "Acme", 1)});
  ASSERT_EQ(pull().value(), 1u);
  const auto cursor = state("cursor");
  // A deferred check fails the commit of any page that brings the sticky "bad".
  sql("PRAGMA foreign_keys = ON;"
      "CREATE TABLE fk_target(id TEXT PRIMARY KEY);"
      "CREATE TABLE fk_child(ref TEXT REFERENCES fk_target(id) DEFERRABLE INITIALLY DEFERRED);"
      "CREATE TRIGGER fk_bad AFTER INSERT ON stickies WHEN NEW.id = 'bad' BEGIN INSERT INTO fk_child VALUES('none'); END");
  remote(me, {sticky("good", "W", "n", 5), sticky("bad", "W", "n", 5)});
  auto r = pull();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("FOREIGN KEY"), std::string::npos) << r.error().message;
  EXPECT_EQ(number("SELECT COUNT(*) FROM stickies"), 0);
  EXPECT_EQ(state("cursor"), cursor);
  EXPECT_EQ(number("SELECT applying FROM sync_ctl"), 0);
  // Local edits are journalled again at once.
  sql("UPDATE workspaces SET name = 'local' WHERE id = 'W'");
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 1);
}

TEST_F(PullTest, APageWhoseCursorDoesNotMoveEndsTheCall) {
  sign_in_as("stuck@pull.test");
  const Json page = {{"changes", {{{"collection", "workspaces"}, {"id", "W"}, {"deleted", false},
                                   {"payload", {{"id", "W"}, {"name", "Acme"}}}}}},
                     {"cursor", 0}, {"hasMore", true}};
  fault({{"route", "GET /v1/sync/pull"}, {"status", 200}, {"body", page.dump()}, {"times", 5}});
  LogCapture log;
  EXPECT_EQ(pull().value(), 1u);
  EXPECT_EQ(count("GET /v1/sync/pull"), 1u);
  EXPECT_TRUE(log.contains("sync: the server's cursor did not move past 0 - this pull stops here"));
  EXPECT_EQ(text("SELECT name FROM workspaces"), "Acme");
}

}  // namespace
}  // namespace zv::sync
