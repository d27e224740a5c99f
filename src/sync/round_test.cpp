// One sync round against the in-process stand-in: the outcome from the steps' failures,
// the frame's order and refusals, the membership work and its markers, and the purge.
#include "sync/round.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <mutex>

#include "core/test_support.h"
#include "platform/headless/headless_platform.h"
#include "sync/memberships.h"
#include "sync/pull.h"
#include "sync/recovery.h"
#include "sync/round_memberships.h"
#include "sync/round_test_support.h"

namespace zv::sync {
namespace {

using ::zv::testing::LogCapture;

class RoundTest : public testing::RoundWorld {
 protected:
  // The time-segment slot belongs to time tracking; here a script stands in for it.
  void script_segments() {
    round_steps(app->states())
        .fill(RoundSlot::time_segments, {[this](RoundContext&) -> Result<std::uint64_t> {
                ++segment_runs;
                return segments();
              },
                                         {}});
  }
  void pending_outbox_row() {
    static int n = 0;
    sql("INSERT INTO account_prefs(key, value) VALUES('pending." + std::to_string(++n) + "', 'x')");
  }
  void seed_account_records(int count) {
    control("POST", "/control/sync/seed", {{"accountId", session()->account_id}, {"collection", "tabs"}, {"count", count}});
  }
  RoundContext context() {
    auto s = session();
    return RoundContext{*app, s->token, s->account_id, {}, RealClock::instance()};
  }
  void rates(const std::string& account, const std::vector<std::string>& workspaces) {
    for (const auto& ws : workspaces)
      sql("INSERT INTO billing_rates(id, user_id, workspace_id, person_id) VALUES('r-" + ws + "', 'local', '" + ws +
          "', '" + account + "')");
  }
  std::vector<std::string> rate_workspaces() {
    std::vector<std::string> out;
    auto l = db_state().lock("test");
    auto st = (*l)->prepare("SELECT workspace_id FROM billing_rates ORDER BY workspace_id");
    while (*st->step()) out.push_back(st->text(0));
    return out;
  }

  std::function<Result<std::uint64_t>()> segments = [] { return Result<std::uint64_t>(0); };
  int segment_runs = 0;
};

struct OutcomeCase {
  const char* name;
  std::vector<Json> faults;
  int pulled;  // records waiting on the server for the account pull
  std::function<Result<std::uint64_t>()> segments;
  RoundOutcome expected;
};

TEST_F(RoundTest, OutcomeFollowsThePushPullAndSegmentFailures) {
  sign_in("ann@round.test");
  script_segments();
  sql("INSERT OR REPLACE INTO sync_state(key, value) VALUES('member_backfill', '4')");
  auto seg = [](Result<std::uint64_t> r) { return [r] { return r; }; };
  const std::string unreachable = "error sending request for url (http://127.0.0.1:1/x): connection refused";
  const std::vector<OutcomeCase> cases = {
      {"push 401, pull 3, segments 4",
       {{{"route", "POST /v1/sync/push"}, {"status", 401}}},
       3, seg(4), {7, true, false, false}},
      {"push and pull cut before any byte",
       {{{"route", "POST /v1/sync/push"}, {"cut", true}}, {{"route", "GET /v1/sync/pull"}, {"cut", true}}},
       0, seg(0), {0, false, false, true}},
      {"only the segments unreachable", {}, 0, seg(fail(unreachable)), {0, false, false, false}},
      {"pull 503, segments 7", {{{"route", "GET /v1/sync/pull"}, {"status", 503}}}, 2, seg(7), {7, false, false, false}},
      {"push 426", {{{"route", "POST /v1/sync/push"}, {"status", 426}}}, 0, seg(0), {0, false, true, false}},
      {"segments 401 and 426", {}, 0, seg(fail("auth401: segment pull rejected (session expired) upgrade426")),
       {0, true, true, false}},
      {"a 500 whose body names the markers", {{{"route", "POST /v1/sync/push"}, {"status", 500},
                                               {"body", "auth401 upgrade426 error sending request"}}},
       0, seg(0), {0, false, false, false}},
      {"memberships 401 everywhere", {{{"route", "GET /v1/teams/memberships"}, {"status", 401}, {"times", 5}}}, 0,
       seg(0), {0, false, false, false}},
      // Last: the server still takes the slow push after the client gave up on it.
      {"push and pull past the time-out",
       {{{"route", "POST /v1/sync/push"}, {"delayMs", 1500}}, {{"route", "GET /v1/sync/pull"}, {"delayMs", 1500}}},
       0, seg(0), {0, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control("DELETE", "/control/faults");
    // A pending change only where the push is scripted to fail, so no push of ours comes back
    // in a later case's pull.
    sql("DELETE FROM sync_outbox");
    bool push_faulted = false;
    for (const auto& f : c.faults) push_faulted |= f["route"] == "POST /v1/sync/push";
    if (push_faulted) pending_outbox_row();
    // Whatever reached the server in an earlier case (a push cut after the server took it,
    // records a failed pull left) is fetched now.
    ASSERT_TRUE(pull_changes(*app, db_state(), app->states().get<SyncSession>()));
    if (c.pulled) seed_account_records(c.pulled);
    for (const auto& f : c.faults) fault(f);
    segments = c.segments;
    const bool slow = std::string(c.name).find("time-out") != std::string::npos;
    auto limits = client_timeouts();
    if (slow) {
      auto shorter = limits;
      shorter.request = std::chrono::milliseconds(500);
      set_client_timeouts(shorter);
    }
    const auto from = mark();
    const auto out = round();
    if (slow) set_client_timeouts(limits);
    EXPECT_EQ(out.applied_count, c.expected.applied_count);
    EXPECT_EQ(out.session_rejected, c.expected.session_rejected);
    EXPECT_EQ(out.upgrade_required, c.expected.upgrade_required);
    EXPECT_EQ(out.network_failed, c.expected.network_failed);
    if (std::string(c.name) == "push 401, pull 3, segments 4") {
      // One step at a time, in order: push, the pull's membership check and page, the refresh.
      const std::vector<std::string> expected = {"POST /v1/sync/push", "GET /v1/teams/memberships",
                                                 "GET /v1/sync/pull", "GET /v1/teams/memberships"};
      EXPECT_EQ(routes(from), expected);
    }
  }
}

TEST_F(RoundTest, FrameRunsLaterSlotsInOrderAndLogsItsLines) {
  sign_in("bo@round.test");
  script_segments();
  sql("INSERT OR REPLACE INTO sync_state(key, value) VALUES('member_backfill', '4')");
  std::vector<std::string> ran;
  bool vault_records_whole = false;
  bool chat_open = true;
  auto& steps = round_steps(app->states());
  auto stub = [&](const char* name) {
    return [&ran, name](RoundContext&) -> Result<std::uint64_t> {
      ran.push_back(name);
      return 0;
    };
  };
  steps.fill(RoundSlot::chat, {stub("chat"), [&](RoundContext&) { return chat_open; }});
  steps.fill(RoundSlot::vault_push, {[&](RoundContext&) -> Result<std::uint64_t> {
               ran.push_back("vault push");
               throw std::runtime_error("vault key missing");
             },
                                     {}});
  steps.fill(RoundSlot::vault_records, {[&](RoundContext&) -> Result<std::uint64_t> {
               ran.push_back("vault records");
               if (!vault_records_whole) return fail("vault pull ended early");
               return 0;
             },
                                        {}});
  steps.fill(RoundSlot::password_sharing, {stub("password sharing"), {}});
  steps.fill(RoundSlot::mail_in, {stub("mail-in"), {}});

  LogCapture log;
  pending_outbox_row();
  fault({{"route", "POST /v1/sync/push"}, {"status", 500}});
  fault({{"route", "GET /v1/sync/pull"}, {"status", 500}});
  segments = [] { return Result<std::uint64_t>(fail("segment pull failed: HTTP 500")); };
  EXPECT_EQ(round(), RoundOutcome{});
  EXPECT_EQ(ran, (std::vector<std::string>{"chat", "vault push", "vault records", "mail-in"}));
  EXPECT_EQ(log.count("sync: push failed \u2014 push failed: HTTP 500"), 1);
  EXPECT_EQ(log.count("sync: pull failed \u2014 HTTP status server error (500 Internal Server Error)"), 1);
  EXPECT_EQ(log.count("sync: segment sync failed \u2014 segment pull failed: HTTP 500"), 1);
  EXPECT_EQ(log.count("sync: vault push step failed \u2014 vault key missing"), 1);

  ran.clear();
  vault_records_whole = true;
  chat_open = false;
  round();
  EXPECT_EQ(ran, (std::vector<std::string>{"vault push", "vault records", "password sharing", "mail-in"}));
}

TEST_F(RoundTest, ASecondRegistrationOfASlotIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto& steps = round_steps(app->states());
  EXPECT_DEATH(steps.fill(RoundSlot::push, {[](RoundContext&) -> Result<std::uint64_t> { return 0; }, {}}),
               "sync round's push step is registered twice");
}

TEST_F(RoundTest, ARoundWhoseAccountWentAwayEndsQuietly) {
  const std::string ann = sign_in("cy@round.test");
  script_segments();
  std::promise<void> entered;
  std::promise<void> go_on;
  auto go = go_on.get_future().share();
  bool signed_out_once = false;
  segments = [&]() -> Result<std::uint64_t> {
    if (!signed_out_once) {
      signed_out_once = true;
      entered.set_value();
      go.wait();
    }
    return fail("auth401: segment pull rejected (session expired)");
  };
  std::future<RoundOutcome> out = std::async(std::launch::async, [this] { return round(); });
  entered.get_future().wait();
  ASSERT_TRUE(call("sync_sign_out"));
  const auto from = mark();
  go_on.set_value();
  EXPECT_EQ(out.get(), RoundOutcome{});
  // Nothing after the sign-out: no membership work, no request to the API.
  for (const auto& r : routes(from)) EXPECT_EQ(r.find(" /v1/"), std::string::npos) << r;
}

// ---- membership work ----------------------------------------------------------------------

TEST_F(RoundTest, MemberBackfillMarksDoneOnlyOnceEveryWorkspaceCameIn) {
  const std::string me = sign_in("dee@round.test");
  member("ws-a", me, "member");
  member("ws-b", me, "member");
  LogCapture log;
  auto ctx = context();
  // A's backfill gets through; B's is answered 500.
  fault({{"route", "GET /v1/sync/pull"}});
  fault({{"route", "GET /v1/sync/pull"}, {"status", 500}});
  ASSERT_TRUE(run_member_backfill(ctx));
  EXPECT_EQ(backfills(), (std::vector<std::string>{"ws-a", "ws-b"}));
  EXPECT_EQ(state("member_backfill"), std::nullopt);
  EXPECT_TRUE(log.contains("sync: member backfill ws-b failed \u2014 HTTP status server error (500"));
  EXPECT_TRUE(ctx.member_sweep_ran);

  // The next round asks only for B, then the sweep is done.
  auto again = context();
  ASSERT_TRUE(run_member_backfill(again));
  EXPECT_EQ(backfills(), (std::vector<std::string>{"ws-a", "ws-b", "ws-b"}));
  EXPECT_EQ(state("member_backfill"), "4");
  auto done = context();
  ASSERT_TRUE(run_member_backfill(done));
  EXPECT_FALSE(done.member_sweep_ran);
  EXPECT_EQ(backfills().size(), 3u);

  // Markers compare exactly.
  sql("UPDATE sync_state SET value = '4 ' WHERE key = 'member_backfill'");
  auto spaced = context();
  ASSERT_TRUE(run_member_backfill(spaced));
  EXPECT_TRUE(spaced.member_sweep_ran);
}

TEST_F(RoundTest, RefreshFillsTheCacheAndAWorkspaceMissingFromTheReplyLosesItsEntry) {
  const std::string me = sign_in("eve@round.test");
  member("ws-x", me, "owner");
  member("ws-y", me, "member", {{"contacts", true}});
  auto& cache = app->states().get<MembershipCache>();
  auto ctx = context();
  ASSERT_TRUE(run_membership_refresh(ctx));
  ASSERT_TRUE(cache.access("ws-y"));
  EXPECT_EQ(cache.access("ws-y")->role, "member");
  EXPECT_TRUE(cache.access("ws-y")->contacts);
  EXPECT_FALSE(cache.access("ws-y")->funnel);
  control("DELETE", "/control/teams/members?workspaceId=ws-x&accountId=" + me);
  auto next = context();
  ASSERT_TRUE(run_membership_refresh(next));
  EXPECT_FALSE(cache.access("ws-x"));

  // A later duplicate wins.
  {
    fault({{"route", "GET /v1/teams/memberships"},
           {"status", 200},
           {"json",
            {{"memberships",
              {{{"workspaceId", "ok"}}, {{"workspaceId", "dup"}, {"role", "owner"}},
               {{"workspaceId", "dup"}, {"role", "admin"}}}}}}});
    auto odd = context();
    ASSERT_TRUE(run_membership_refresh(odd));
    EXPECT_EQ(cache.role("ok"), "member");
    EXPECT_EQ(cache.role("dup"), "admin");
    EXPECT_FALSE(cache.access("ws-y"));
  }
  // One item that cannot be read (no object, no text id, an id that is not one, a role or
  // a grant of another type) is set aside alone, logged once: the readable one is taken,
  // and every workspace the read could not read keeps what the cache held.
  for (const Json& bad : {Json(1), Json{{"workspaceId", 7}}, Json{{"workspaceId", ""}}, Json{{"workspaceId", "a/b?c"}},
                          Json{{"workspaceId", "ok2"}, {"role", 5}},
                          Json{{"workspaceId", "ok2"}, {"permissions", {{"funnel", "true"}}}}}) {
    const Json reply{{"route", "GET /v1/teams/memberships"},
                     {"status", 200},
                     {"json", {{"memberships", {{{"workspaceId", "ok"}}, bad}}}}};
    LogCapture log;
    fault(reply);
    auto refused = context();
    ASSERT_TRUE(run_membership_refresh(refused));
    EXPECT_EQ(log.count("sync: set aside memberships:entry 1 - "), 1) << bad.dump();
    EXPECT_FALSE(log.contains("memberships fetch failed")) << bad.dump();
    EXPECT_EQ(cache.role("ok"), "member") << bad.dump();
    EXPECT_EQ(cache.role("dup"), "admin") << bad.dump();
    EXPECT_FALSE(cache.access("ok2"));
    // The same reply again tells nothing more.
    LogCapture again;
    fault(reply);
    auto twice = context();
    ASSERT_TRUE(run_membership_refresh(twice));
    EXPECT_FALSE(again.contains("set aside")) << bad.dump();
  }
  control("PUT", "/control/teams/members", {{"workspaceId", "ws-y"}, {"accountId", me}, {"role", "member"},
                                           {"permissions", {{"contacts", true}}}});
  auto refilled = context();
  ASSERT_TRUE(run_membership_refresh(refilled));

  // A reply that is no JSON: logged, the cache kept.
  LogCapture log;
  fault({{"route", "GET /v1/teams/memberships"}, {"status", 200}, {"body", "<html>hi</html>"}});
  auto broken = context();
  ASSERT_TRUE(run_membership_refresh(broken));
  EXPECT_TRUE(log.contains("sync: memberships fetch failed \u2014 "));
  EXPECT_TRUE(cache.access("ws-y"));
}

// The screens ask for the memberships only when a round has read a list that says
// something new: the first of a sign-in, then each change, a count among them.
TEST_F(RoundTest, ARoundTellsTheScreensWhenTheMembershipsChanged) {
  const std::string me = sign_in("ivy@round.test");
  member("ws-a", me, "owner");
  auto refresh = [&] {
    auto ctx = context();
    ASSERT_TRUE(run_membership_refresh(ctx));
  };
  auto told = [&] { return app->events("memberships-changed").size(); };
  refresh();
  EXPECT_EQ(told(), 1u) << "the first list of the sign-in";
  refresh();
  EXPECT_EQ(told(), 1u) << "the same list again";
  member("ws-a", "acc-other", "member");
  refresh();
  EXPECT_EQ(told(), 2u) << "another member makes the count change";
  // A reply that cannot be read tells nothing; the next good one that matches the last
  // good one tells nothing either.
  fault({{"route", "GET /v1/teams/memberships"}, {"status", 200}, {"body", "<html>hi</html>"}});
  refresh();
  refresh();
  EXPECT_EQ(told(), 2u);
  // After a sign-out the next account's first list is news again.
  app->states().get<MembershipCache>().clear();
  refresh();
  EXPECT_EQ(told(), 3u);
}

TEST_F(RoundTest, OwnerBandPurgeDeletesOwnedAndAbsentWorkspacesAndIsJournalled) {
  const std::string me = sign_in("fay@round.test");
  member("X", me, "owner");
  member("Y", me, "admin");
  member("Z", me, "member");
  rates(me, {"X", "Y", "Z", "W"});
  sql("DELETE FROM sync_outbox");
  // A read that set an entry aside purges nothing: the entry may be Y's, whose rates are
  // another owner's, and Y would look like a workspace the account owns.
  fault({{"route", "GET /v1/teams/memberships"},
         {"status", 200},
         {"json",
          {{"memberships",
            {{{"workspaceId", "X"}, {"role", "owner"}}, {{"workspaceId", "Y"}, {"role", 5}},
             {{"workspaceId", "Z"}, {"role", "member"}}}}}}});
  auto incomplete = context();
  ASSERT_TRUE(run_membership_refresh(incomplete));
  EXPECT_EQ(rate_workspaces(), (std::vector<std::string>{"W", "X", "Y", "Z"}));
  EXPECT_EQ(state("owner_band_purge:" + me), std::nullopt);
  LogCapture log;
  auto ctx = context();
  ASSERT_TRUE(run_membership_refresh(ctx));
  EXPECT_EQ(rate_workspaces(), (std::vector<std::string>{"Y", "Z"}));
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'billing_rates' AND deleted = 1"), 2);
  EXPECT_EQ(log.count("A53 owner-band purge: removed 2 rate row(s) keyed to my own account on workspaces I own"), 1);
  EXPECT_EQ(state("owner_band_purge:" + me), "1");

  // Once done, never again for this account.
  rates(me, {"V"});
  auto again = context();
  ASSERT_TRUE(run_membership_refresh(again));
  EXPECT_EQ(rate_workspaces(), (std::vector<std::string>{"V", "Y", "Z"}));
}

TEST_F(RoundTest, AFailedPurgeDeleteOrScrubLeavesItsMarkerUnwritten) {
  const std::string me = sign_in("gus@round.test");
  member("Z", me, "member");
  rates(me, {"X"});
  sql("CREATE TRIGGER refuse_rate_delete BEFORE DELETE ON billing_rates BEGIN SELECT RAISE(ABORT, 'kept'); END");
  sql("CREATE TRIGGER refuse_expense_delete BEFORE DELETE ON expenses BEGIN SELECT RAISE(ABORT, 'kept'); END");
  sql("INSERT INTO expenses(id, workspace_id, date_unix) VALUES('e1', 'Z', 0)");
  LogCapture log;
  begin_round_mark();
  auto ctx = context();
  ASSERT_TRUE(run_membership_refresh(ctx));
  EXPECT_TRUE(log.contains("sync: owner-band purge X failed \u2014 "));
  EXPECT_EQ(state("owner_band_purge:" + me), std::nullopt);
  // The scrub waits for a read of another round; then its refused delete keeps the marker unwritten.
  EXPECT_EQ(state("fin_scrub:" + me), std::nullopt);
  begin_round_mark();
  auto refused = context();
  ASSERT_TRUE(run_membership_refresh(refused));
  EXPECT_TRUE(log.contains("sync: financial scrub Z failed - "));
  EXPECT_EQ(state("fin_scrub:" + me), std::nullopt);

  sql("DROP TRIGGER refuse_rate_delete");
  sql("DROP TRIGGER refuse_expense_delete");
  begin_round_mark();
  auto again = context();
  ASSERT_TRUE(run_membership_refresh(again));
  EXPECT_EQ(state("owner_band_purge:" + me), "1");
  EXPECT_EQ(state("fin_scrub:" + me), "1");
  EXPECT_EQ(number("SELECT COUNT(*) FROM expenses"), 0);
}

TEST_F(RoundTest, WithoutAnAccountIdNoPerAccountMarkerIsReadOrWritten) {
  const std::string me = sign_in("hal@round.test");
  member("X", me, "member");
  rates(me, {"W"});
  sql("INSERT INTO sync_state(key, value) VALUES('fin_scrub:', '1')");
  // The database's account binding follows the round's (empty) account.
  {
    auto l = db_state().lock("test");
    l->set_account_id("");
  }
  {
    auto l = app->states().get<SyncSession>().slot.lock();
    (**l)->account_id = "";
  }
  auto ctx = context();
  ASSERT_TRUE(run_membership_refresh(ctx));
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_state WHERE key LIKE 'owner_band_purge:%' OR key LIKE 'fin_scrub:%'"), 1);
  EXPECT_EQ(rate_workspaces(), (std::vector<std::string>{"W"}));
}

TEST_F(RoundTest, GrantBackfillOncePerRunForWorkspacesWithoutALocalRow) {
  const std::string me = sign_in("ida@round.test");
  sql("INSERT INTO workspaces(id, name) VALUES('local-ws', 'Here')");
  sql("INSERT INTO sync_state(key, value) VALUES('grant_backfill:zero-ws', '0')");
  const std::string odd = "Odd_id-2";
  for (const auto& ws : {std::string("local-ws"), std::string("zero-ws"), std::string("new-ws"), odd,
                         std::string("fail-ws")})
    member(ws, me, "owner");
  LogCapture log;
  // new-ws and the other id get through, fail-ws is answered 500.
  fault({{"route", "GET /v1/sync/pull"}});
  fault({{"route", "GET /v1/sync/pull"}});
  fault({{"route", "GET /v1/sync/pull"}, {"status", 500}});
  auto ctx = context();
  ASSERT_TRUE(run_membership_refresh(ctx));
  EXPECT_EQ(backfills(), (std::vector<std::string>{"new-ws", "Odd_id-2", "fail-ws"}));
  EXPECT_EQ(state("grant_backfill:new-ws"), "1");
  EXPECT_EQ(state("grant_backfill:" + odd), "1");
  EXPECT_EQ(state("grant_backfill:fail-ws"), std::nullopt);
  EXPECT_TRUE(log.contains("sync: new membership new-ws has no local workspaces row (member sweep this run: skipped) - backfilling"));
  EXPECT_TRUE(log.contains("sync: grant backfill fail-ws failed \u2014 "));
  // Not tried again in this run.
  auto again = context();
  ASSERT_TRUE(run_membership_refresh(again));
  EXPECT_EQ(backfills().size(), 3u);
  EXPECT_TRUE(backfilled_this_run(me, "fail-ws"));
}

// A brand-new account's rows are journalled as they stood when its first pull found the
// cloud empty: a team workspace that a membership read brings in after that pull is the
// owner's, and the one-time jobs before the next round never send it back stamped as this
// computer's newest change (it would undo the owner's changes since, such as which passwords
// the workspace shares).
TEST_F(RoundTest, TheFirstPullsBackfillSendsOnlyRowsMadeHere) {
  const std::string me = sign_in("kit@round.test");
  const std::string owner = make_account("owner@round.test", "password1");
  sql("UPDATE sync_ctl SET applying = 1; INSERT INTO account_prefs(key, value) VALUES('made.here', 'x');"
      "UPDATE sync_ctl SET applying = 0");
  const auto owners_copy = [&] {
    return control("GET", "/control/sync/records?workspaceId=team-ws&collection=workspaces")["records"];
  };
  // The first pull finds nothing; the owner shares the workspace before the round reads the
  // memberships.
  round();
  EXPECT_EQ(state("first_pull"), "empty");
  control("POST", "/control/sync/changes",
          {{"accountId", owner},
           {"changes",
            {{{"collection", "workspaces"}, {"id", "team-ws"}, {"workspaceId", "team-ws"}, {"updatedAt", 1000},
              {"deleted", false}, {"payload", {{"id", "team-ws"}, {"name", "Studio"}}}}}}});
  member("team-ws", owner, "owner");
  member("team-ws", me, "member");
  const Json before = owners_copy();
  ASSERT_EQ(before.size(), 1u) << before.dump();
  auto ctx = context();
  ASSERT_TRUE(run_membership_refresh(ctx));
  ASSERT_EQ(number("SELECT COUNT(*) FROM workspaces WHERE id = 'team-ws'"), 1) << "the team workspace came in";
  // The loop's one-time jobs before the next round, then the round.
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE(run_backfill(**l));
  }
  round();
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id = 'team-ws'"), 0);
  EXPECT_EQ(owners_copy(), before);
  // What was made here went up.
  const std::string mine = control("GET", "/control/sync/records?accountId=" + me + "&collection=account_prefs").dump();
  EXPECT_NE(mine.find("made.here"), std::string::npos) << mine;
}

TEST_F(RoundTest, AWorkspaceTheSweepBroughtInIsNotBackfilledAgainInTheSameRound) {
  const std::string me = sign_in("jo@round.test");
  member("swept", me, "member");
  auto ctx = context();
  ASSERT_TRUE(run_member_backfill(ctx));
  ASSERT_TRUE(run_membership_refresh(ctx));
  EXPECT_EQ(backfills(), (std::vector<std::string>{"swept"}));
}

TEST_F(RoundTest, CrmBackfillWritesItsMarkersOnlyAfterSuccess) {
  const std::string me = sign_in("kai@round.test");
  sql("INSERT INTO workspaces(id, name) VALUES('crm-ws', 'Team')");
  member("crm-ws", me, "member", {{"contacts", true}, {"funnel", false}});
  sql("INSERT INTO deals(id, workspace_id, title) VALUES('d1', 'crm-ws', 'Big')");
  LogCapture log;
  fault({{"route", "GET /v1/sync/pull"}, {"status", 500}});
  begin_round_mark();
  auto ctx = context();
  ASSERT_TRUE(run_membership_refresh(ctx));
  EXPECT_TRUE(log.contains("sync: CRM grant on crm-ws - backfilling"));
  EXPECT_TRUE(log.contains("sync: CRM backfill crm-ws failed \u2014 "));
  EXPECT_EQ(state("crm_bf:contacts:crm-ws"), std::nullopt);
  // The deal goes only on a read of another round.
  EXPECT_EQ(state("crm_bf:funnel:crm-ws"), std::nullopt);
  EXPECT_EQ(number("SELECT COUNT(*) FROM deals"), 1);
  begin_round_mark();
  auto again = context();
  ASSERT_TRUE(run_membership_refresh(again));
  EXPECT_EQ(state("crm_bf:funnel:crm-ws"), "0");
  EXPECT_EQ(number("SELECT COUNT(*) FROM deals"), 0);
  EXPECT_EQ(state("crm_bf:contacts:crm-ws"), "1");
  EXPECT_EQ(backfills(), (std::vector<std::string>{"crm-ws", "crm-ws"}));
}

// No memberships reply narrows what this computer holds on its own word: not a workspace
// the account owns, whatever replies say, and not a team's area until reads of two rounds
// agree; then what was not sent is sealed first and the user is told where it is.
TEST_F(RoundTest, NoSingleMembershipsReplyNarrowsAndAnOwnedWorkspaceNeverIs) {
  const std::string me = sign_in("own@narrow.test");
  const std::string owner = make_account("boss@narrow.test", "password1");
  auto shown = std::make_shared<platform::HeadlessNotifier>();
  app->states().manage<platform::Notifier>(shown);
  // Alpha is made here: its first push makes the account its owner. Team is another
  // account's, and the user a member of it with every grant.
  sql("INSERT INTO workspaces(id, name) VALUES('Alpha', 'Alpha'), ('Team', 'Team')");
  member("Team", owner, "owner");
  member("Team", me, "member", {{"contacts", true}, {"funnel", true}, {"emails", true}});
  sql("DELETE FROM sync_outbox WHERE id = 'Team'");
  round();
  ASSERT_EQ(state("held_role:Alpha"), "owner");
  // From here on nothing reaches the server: what is made now exists only here.
  fault({{"route", "POST /v1/sync/push"}, {"status", 503}, {"times", 100000}});
  sql("INSERT INTO contacts(id, workspace_id, name) VALUES('mine', 'Alpha', 'LOCALONLY Person'), "
      "('ours', 'Team', 'LOCALONLY Teammate');"
      "INSERT INTO deals(id, workspace_id, title) VALUES('deal', 'Alpha', 'LOCALONLY Deal');"
      "INSERT INTO expenses(id, workspace_id, date_unix) VALUES('cost', 'Alpha', 0)");
  const Json no_grant{{"contacts", false}, {"funnel", false}, {"emails", false}, {"calendar", "none"}, {"projects", "none"}};
  auto reply_for = [&](std::vector<std::string> ids) {
    Json list = Json::array();
    for (const auto& ws : ids) list.push_back({{"workspaceId", ws}, {"role", "member"}, {"permissions", no_grant}});
    return Json{{"route", "GET /v1/teams/memberships"}, {"status", 200}, {"json", {{"memberships", list}}},
                {"times", 100000}};
  };
  auto kept_files = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(data.path))
      if (e.path().filename().string().starts_with("unsent-")) out.push_back(e.path().filename().string());
    return out;
  };
  auto here = [&] {
    return number("SELECT COUNT(*) FROM contacts") + number("SELECT COUNT(*) FROM deals") +
           number("SELECT COUNT(*) FROM expenses");
  };
  LogCapture log;

  // Alpha called a member's workspace without a grant, round after round: it keeps all.
  fault(reply_for({"Alpha", "Team"}));
  round();
  EXPECT_EQ(here(), 4);
  control("DELETE", "/control/faults");
  fault({{"route", "POST /v1/sync/push"}, {"status", 503}, {"times", 100000}});
  // The next round's replies are true again: Team's count starts over.
  round();
  fault(reply_for({"Alpha", "Team"}));
  for (int i = 0; i < 4; ++i) round();
  EXPECT_EQ(number("SELECT COUNT(*) FROM contacts WHERE workspace_id = 'Alpha'") +
                number("SELECT COUNT(*) FROM deals") + number("SELECT COUNT(*) FROM expenses"),
            3);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id IN ('mine', 'deal', 'cost')"), 3);
  EXPECT_EQ(state("held_role:Alpha"), "owner");
  EXPECT_FALSE(log.contains("CRM enforce Alpha"));
  EXPECT_TRUE(log.contains("sync: contacts of Alpha kept - this computer's records show the account owns the workspace"));

  // Team lost its contacts only after the second round of the reply, and its unsent one
  // was sealed first, in a file the notice names without its folder.
  EXPECT_EQ(number("SELECT COUNT(*) FROM contacts WHERE workspace_id = 'Team'"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox WHERE id = 'ours'"), 0);
  const auto files = kept_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("unsent-Team-"));
  std::string told;
  for (const auto& a : shown->alerts())
    if (a.body.find("was withdrawn") != std::string::npos) told = a.body;
  EXPECT_EQ(told, "Your access to the contacts of Team was withdrawn, so they were removed from this computer. This "
                  "computer's changes to them that were not yet sent are kept in Settings \u203a Kept changes, which "
                  "saves them to a file of your choice.");
  EXPECT_EQ(told.find(data.path.string()), std::string::npos);
  const auto key = recovery_key(*app);
  ASSERT_TRUE(key);
  const auto read = read_recovery_files(data.path, *key, me);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].area, "contacts");
  ASSERT_EQ(read[0].records.size(), 1u);
  EXPECT_EQ(read[0].records[0].payload.value()["name"], "LOCALONLY Teammate");
}

// Kept changes of an area go back only with that area's own grant.
TEST_F(RoundTest, KeptChangesOfAnAreaArePutBackByItsOwnGrant) {
  const std::string me = sign_in("grants@kept.test");
  sql("INSERT INTO workspaces(id, name) VALUES('Team', 'Team')");
  const auto key = recovery_key(*app);
  ASSERT_TRUE(key);
  auto& cache = app->states().get<MembershipCache>();
  struct Case {
    const char* area;
    bool contacts, funnel;
    bool can_put_back;
  };
  const Case cases[] = {
      {"contacts", false, true, false},
      {"contacts", true, false, true},
      {"funnel", true, false, false},
      {"funnel", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} with contacts {} and funnel {}", c.area, c.contacts, c.funnel));
    RecoveryFile f;
    f.account_id = me;
    f.workspace_id = "Team";
    f.workspace_name = "Team";
    f.kept_at_ms = 1'700'000'000'000;
    f.area = c.area;
    f.records.push_back({"contacts", "kept", false, "Team", Json{{"id", "kept"}, {"workspace_id", "Team"}}, std::nullopt});
    const auto path = write_recovery_file(data.path, *key, f);
    ASSERT_TRUE(path) << path.error().message;
    ASSERT_TRUE(cache.fill(cache.generation(), {{"Team", WorkspaceAccess{"member", c.contacts, c.funnel}}}));
    const Json files = call("sync_kept_files").value();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["workspaceHere"], true);
    EXPECT_EQ(files[0]["canPutBack"], c.can_put_back);
    std::filesystem::remove(*path);
  }
}

TEST_F(RoundTest, ASignOutDuringADelayedReplyLeavesTheNextAccountAlone) {
  const std::string ann = sign_in("lu@round.test");
  member("ann-ws", ann, "owner");
  rates(ann, {"ann-ws"});
  auto ctx = context();
  fault({{"route", "GET /v1/teams/memberships"}, {"delayMs", 600}});
  auto pending = std::async(std::launch::async, [&] { return run_membership_refresh(ctx); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(call("sync_sign_out"));
  const std::string bo = sign_in("mo@round.test");
  ASSERT_TRUE(pending.get());
  EXPECT_FALSE(app->states().get<MembershipCache>().access("ann-ws"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_state WHERE key LIKE 'owner_band_purge:%'"), 0);
  EXPECT_TRUE(bo != ann);
}

// ---- purge -----------------------------------------------------------------------------------

TEST_F(RoundTest, PurgeCloudSegments) {
  auto r = call("purge_cloud_segments", {{"workspaceIds", Json::array()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Not signed in.");
  EXPECT_EQ(count("POST /v1/sync/purge-segments"), 0u);

  const std::string me = sign_in("ned@round.test");
  member("mine-1", me, "owner");
  member("mine-2", me, "owner");
  r = call("purge_cloud_segments", {{"workspaceIds", Json::array()}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, Json(nullptr));
  r = call("purge_cloud_segments", {{"workspaceIds", {"mine-2", "mine-1", "mine-2"}}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, Json(nullptr));
  auto sent = requests("POST /v1/sync/purge-segments");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>()), Json({{"workspaceIds", Json::array()}}));
  EXPECT_EQ(Json::parse(sent[1]["body"].get<std::string>()), Json({{"workspaceIds", {"mine-2", "mine-1", "mine-2"}}}));

  // 2xx bodies: an object and nothing at all both read as done.
  for (const char* body : {"{}", ""}) {
    fault({{"route", "POST /v1/sync/purge-segments"}, {"status", 200}, {"body", body}});
    r = call("purge_cloud_segments", {{"workspaceIds", {"mine-1"}}});
    ASSERT_TRUE(r) << body << ": " << r.error().message;
    EXPECT_EQ(*r, Json(nullptr));
  }

  // Someone else's workspace: the server refuses.
  const std::string other = make_account("oz@round.test", "password1");
  member("theirs", other, "owner");
  member("theirs", me, "member");
  r = call("purge_cloud_segments", {{"workspaceIds", {"mine-1", "theirs"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, server_error_text("not_authorized"));

  for (const Json& args : {Json::object(), Json{{"workspaceIds", {"a", 1}}}, Json{{"workspaceIds", "a"}}}) {
    r = call("purge_cloud_segments", args);
    ASSERT_FALSE(r) << args.dump();
    EXPECT_NE(r.error().message.find("workspaceIds"), std::string::npos) << r.error().message;
  }
}

TEST_F(RoundTest, ChangesLostInThePushAndThePullOfOneRoundAreToldInOneAlert) {
  const std::string me = sign_in("lost@round.test");
  auto shown = std::make_shared<platform::HeadlessNotifier>();
  app->states().manage<platform::Notifier>(shown);
  auto sticky = [](const std::string& id, const std::string& name, std::int64_t at) {
    return Json{{"collection", "stickies"}, {"id", id}, {"workspaceId", "W"}, {"updatedAt", at}, {"deleted", false},
                {"payload", {{"id", id}, {"workspace_id", "W"}, {"name", name}, {"url", "https://x/"}}}};
  };
  auto remote = [&](const std::vector<Json>& changes) {
    auto r = control("POST", "/control/sync/changes", {{"accountId", me}, {"changes", Json(changes)}});
    ASSERT_TRUE(r["rejected"].empty()) << r.dump();
  };
  remote({{{"collection", "workspaces"}, {"id", "W"}, {"workspaceId", "W"}, {"updatedAt", 1}, {"deleted", false},
           {"payload", {{"id", "W"}, {"name", "Acme"}}}},
          sticky("a", "one", 1), sticky("b", "two", 1)});
  ASSERT_EQ(pull_changes(*app, db_state(), app->states().get<SyncSession>()).value(), 3u);
  const std::int64_t later = 4102444800000;  // 1 January 2100
  // a: edited here, then later on the other computer, so its push comes back stale.
  sql("UPDATE stickies SET name = 'Mine A' WHERE id = 'a'");
  remote({sticky("a", "From B", later)});
  // b: edited here while that push is out, then later elsewhere, so the round's pull replaces it.
  fault({{"route", "POST /v1/sync/push"}, {"delayMs", 700}});
  const auto before = count("POST /v1/sync/push");
  auto running = std::async(std::launch::async, [this] { return round(); });
  ASSERT_TRUE(eventually([&] { return count("POST /v1/sync/push") > before; }));
  sql("UPDATE stickies SET name = 'Mine B' WHERE id = 'b'");
  remote({sticky("b", "From B too", later)});
  LogCapture log;
  running.get();

  ASSERT_EQ(shown->alerts().size(), 1u);
  EXPECT_EQ(shown->alerts()[0].body,
            "Your changes to Mine A and Mine B made on this computer were replaced by newer changes from another "
            "computer. Your versions are kept on this computer: \"Keep mine\" on Home sends them again.");
  EXPECT_EQ(log.count("sync: 2 changes made here replaced by newer ones from another computer - stickies:a (stale on "
                      "push), stickies:b (newer copy pulled)"),
            1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_outbox"), 0);
  // The later edits are what this computer holds now.
  auto l = db_state().lock("test");
  EXPECT_EQ((*l)->query_value<std::string>("SELECT group_concat(name, '|') FROM (SELECT name FROM stickies ORDER BY id)")
                .value(),
            "From B|From B too");
}

}  // namespace
}  // namespace zv::sync
