// Teams against a signed-in account's real database: the memberships with their counts and
// the membership cache (from the stand-in), leaving a team, answering an invitation and
// sharing new sub-workspaces (against a scripted server), job roles and the hand-over seam.
#include "sync/teams.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/test_support.h"
#include "store/workspace_commands.h"
#include "sync/account_test_support.h"
#include "sync/test_server.h"

namespace zv::sync {
namespace {

using ::zv::testing::LogCapture;

class TeamsTest : public testing::SyncWorld {
 protected:
  void SetUp() override {
    register_team_schema_steps();
    SyncWorld::SetUp();
    register_team_commands(*dispatcher, app->states());
    // Needed by the test that creates sub-workspaces through create_workspace.
    store::register_workspace_commands(*dispatcher);
  }

  MembershipCache& cache() { return app->states().get<MembershipCache>(); }
  std::string text(const std::string& q) {
    auto l = db_state().lock("test");
    return (*l)->query_value<std::string>(q).value().value_or("<none>");
  }
  std::optional<std::string> state(const std::string& key) {
    auto l = db_state().lock("test");
    return sync_state_get(**l, key);
  }
  // Adds a membership on the server side only; the app learns of it with its next request. Null
  // permissions are left out of the body and not sent as null.
  void member(const std::string& ws, const std::string& account, const std::string& role, Json permissions = nullptr) {
    Json body{{"workspaceId", ws}, {"accountId", account}, {"role", role}};
    if (!permissions.is_null()) body["permissions"] = permissions;
    control("PUT", "/control/teams/members", body);
  }
  // The rows of another account's database, read from its file.
  std::int64_t rows_of(const std::string& account, const std::string& q) {
    // Opens the account's own file with the stored key, whichever account the app has open at the
    // time. A file that cannot be opened, or a query without a value, gives -1, so it can never
    // pass for a count of 0.
    auto key = store::load_db_key(data.path, *protector);
    auto db = store::open_account_db(data.path, account, *key);
    if (!db) return -1;
    return db->query_value<std::int64_t>(q).value().value_or(-1);
  }
  // A session without the identity service, against a scripted server.
  void pretend_signed_in(const std::string& account, const std::string& api_origin) {
    {
      // The session slot and the database are locked one after the other, each in its own scope,
      // so the two locks are never held together.
      auto l = app->states().get<SyncSession>().slot.lock();
      ASSERT_TRUE(l);
      **l = ServerSession{"tok-" + account, account, account + "@teams.test"};
    }
    {
      auto l = db_state().lock("test");
      ASSERT_TRUE(l);
      // The session and the open database must name the same account.
      l->set_account_id(account);
    }
    // Only the API origin is replaced; the other endpoints keep their values.
    auto e = endpoints();
    e.api = api_origin;
    set_endpoints(e);
  }
  // Polls for work that finishes on another thread: up to 500 tries with 10 ms between them, so
  // about five seconds, then one last look after the final sleep. It returns false on a timeout,
  // so the caller has to assert the result.
  template <typename F>
  bool eventually(F f) {
    for (int i = 0; i < 500; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
  }
};

TEST_F(TeamsTest, MembershipsFillTheCountsAndTheCache) {
  const std::string me = sign_in_as("counts@teams.test");
  const std::string other = make_account("other@teams.test", "password1");
  // W1 has one member and W2 two, so a count written to the wrong row would show.
  member("W1", me, "owner");
  member("W2", me, "member", {{"contacts", true}, {"funnel", false}, {"calendar", "none"}});
  member("W2", other, "admin");

  auto r = call("team_memberships");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0]["workspaceId"], "W1");
  EXPECT_EQ((*r)[0]["memberCount"], 1);
  // The owner was added without permissions, and that comes through as null, not as an empty set
  // of grants.
  EXPECT_EQ((*r)[0]["permissions"], nullptr);
  EXPECT_EQ((*r)[1]["role"], "member");
  EXPECT_EQ((*r)[1]["memberCount"], 2);
  EXPECT_EQ((*r)[1]["permissions"]["calendar"], "none");
  // The inner query sorts first, so that the joined text has a fixed order.
  EXPECT_EQ(text("SELECT group_concat(workspace_id || ':' || member_count) FROM "
                 "(SELECT * FROM ws_member_counts ORDER BY workspace_id)"),
            "W1:1,W2:2");
  // The grants the contacts and deals areas gate on.
  const auto w2 = cached_workspace_access(cache(), "W2");
  // Asserted because the lines below dereference it.
  ASSERT_TRUE(w2);
  EXPECT_EQ(w2->role, "member");
  EXPECT_TRUE(w2->contacts);
  EXPECT_FALSE(w2->funnel);
  EXPECT_EQ(cached_workspace_role(cache(), "W1"), "owner");

  // Same counts: nothing is written.
  sql("UPDATE ws_member_counts SET updated_at = 5");
  ASSERT_TRUE(call("team_memberships"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM ws_member_counts WHERE updated_at = 5"), 2);
  // One count changes: only its row.
  member("W1", other, "member");
  ASSERT_TRUE(call("team_memberships"));
  EXPECT_EQ(number("SELECT member_count FROM ws_member_counts WHERE workspace_id = 'W1'"), 2);
  EXPECT_GT(number("SELECT updated_at FROM ws_member_counts WHERE workspace_id = 'W1'"), 5);
  EXPECT_EQ(number("SELECT updated_at FROM ws_member_counts WHERE workspace_id = 'W2'"), 5);
  // A membership that ends keeps its last count here (and leaves the cache).
  control("DELETE", "/control/teams/members?workspaceId=W2&accountId=" + me);
  auto after = call("team_memberships");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 1u);
  EXPECT_EQ(number("SELECT member_count FROM ws_member_counts WHERE workspace_id = 'W2'"), 2);
  EXPECT_FALSE(cached_workspace_access(cache(), "W2"));
}

TEST_F(TeamsTest, MembershipFailuresChangeNothing) {
  auto r = call("team_memberships");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Not signed in.");
  // The refusal comes before any request is made.
  EXPECT_EQ(count("GET /v1/teams/memberships"), 0u);

  const std::string me = sign_in_as("fail@teams.test");
  member("W", me, "owner");
  fault({{"route", "GET /v1/teams/memberships"}, {"status", 401}, {"json", {{"error", "unauthorized"}}}});
  r = call("team_memberships");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("401"), std::string::npos) << r.error().message;
  // Two replies with status 200 that are JSON but not a membership list: one lacks the list
  // altogether, the other has an entry with nothing but its workspaceId. One bad entry fails the
  // whole reply; it is not skipped.
  for (const Json& body : {Json::object(), Json{{"memberships", {{{"workspaceId", "W"}}}}}}) {
    fault({{"route", "GET /v1/teams/memberships"}, {"status", 200}, {"json", body}});
    r = call("team_memberships");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kDecodeText);
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM ws_member_counts"), 0);
  // Not ready is a state of its own, different from a ready cache with no teams in it; the job
  // role test depends on that difference.
  EXPECT_FALSE(membership_cache_ready(cache()));

  // A poisoned database still answers the list.
  db_state().lock("test")->poison();
  r = call("team_memberships");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->size(), 1u);
}

// The reply is held back for 600 ms so that the account changes between request and answer. What
// then arrives belongs to an account that is no longer the current one, and must reach neither the
// cache nor either database.
TEST_F(TeamsTest, AnAccountChangeDuringTheRequestWritesNothing) {
  const std::string first = sign_in_as("first@teams.test");
  const std::string second = make_account("second@teams.test", "password1");
  member("W", first, "owner");
  member("W", second, "member");
  for (const char* change : {"sign-out", "another account"}) {
    SCOPED_TRACE(change);
    control("DELETE", "/control/faults");
    // The first round starts with the session from sign_in_as. Each round ends signed out, so the
    // second has to sign the first account in again.
    if (!session()) {
      ASSERT_TRUE(call("sync_sign_in", {{"email", "first@teams.test"}, {"password", "password1"}, {"remember", true}}));
    }
    const auto before = count("GET /v1/teams/memberships");
    fault({{"route", "GET /v1/teams/memberships"}, {"delayMs", 600}});
    // Runs on a thread of its own because the call blocks until the delayed reply arrives. A
    // future from std::async waits in its destructor, so a failed assertion below cannot leave
    // that thread running past the end of the test.
    auto pending = std::async(std::launch::async, [this] { return call("team_memberships"); });
    // The change may only start once the server has seen the request. Made earlier, it could come
    // before the command had read its session, and the case would test something else.
    ASSERT_TRUE(eventually([&] { return count("GET /v1/teams/memberships") > before; }));
    if (std::string_view(change) == "sign-out") {
      ASSERT_TRUE(call("sync_sign_out"));
    } else {
      ASSERT_TRUE(call("sync_sign_in", {{"email", "second@teams.test"}, {"password", "password1"}, {"remember", true}}));
    }
    // Waits for the command to finish; only then do the checks below mean anything.
    auto r = pending.get();
    // Another account's sign-in leaves the first session valid on the server, and the answer
    // still goes to the screen that asked; a sign-out ends it there too.
    if (std::string_view(change) == "another account") {
      ASSERT_TRUE(r) << r.error().message;
    }
    EXPECT_FALSE(membership_cache_ready(cache()));
    EXPECT_EQ(number("SELECT COUNT(*) FROM ws_member_counts"), 0);
    if (session()) {
      ASSERT_TRUE(call("sync_sign_out"));
    }
  }
  // The checks in the loop see just the database that was open at the time. These read the files
  // of both accounts, so a count that landed in the wrong one would be found too.
  EXPECT_EQ(rows_of(first, "SELECT COUNT(*) FROM ws_member_counts"), 0);
  EXPECT_EQ(rows_of(second, "SELECT COUNT(*) FROM ws_member_counts"), 0);
}

TEST_F(TeamsTest, OnlyOwnersAndAdminsSetJobRoles) {
  // Before the memberships are known, nobody's role is: refused.
  auto r = call("member_role_set", {{"workspaceId", "W-member"}, {"accountId", "a"}, {"role", "Designer"}});
  // The cache has not been filled yet, so an unknown workspace counts as refused. Once it is
  // filled, the same lack of an entry means the opposite: see W-personal below.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kOwnerOrAdminOnly);
  ASSERT_TRUE(cache().fill(cache().generation(), {{"W-member", {"member"}},
                                                  {"W-reporting", {"reporting_only"}},
                                                  {"W-admin", {"admin"}},
                                                  {"W-owner", {"owner"}}}));
  struct Case {
    const char* ws;
    bool allowed;
  };
  const Case cases[] = {{"W-member", false}, {"W-reporting", false}, {"W-admin", true}, {"W-owner", true},
                        {"W-personal", true}};  // no team known: the user's own
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ws);
    // The app keeps its events over all the cases, so only the growth is compared.
    const auto events = app->events(kMemberRolesChanged).size();
    // The blanks and the line break around the name are trimmed before it is stored, as the list
    // below the loop shows.
    r = call("member_role_set", {{"workspaceId", c.ws}, {"accountId", "a"}, {"role", "  Designer \n"}});
    EXPECT_EQ(r.has_value(), c.allowed);
    if (!c.allowed) {
      EXPECT_EQ(r.error().message, kOwnerOrAdminOnly);
    }
    EXPECT_EQ(number("SELECT COUNT(*) FROM member_roles WHERE workspace_id = '" + std::string(c.ws) + "'"),
              c.allowed ? 1 : 0);
    // The event goes out only for a change that was stored, never for a refused one.
    EXPECT_EQ(app->events(kMemberRolesChanged).size(), events + (c.allowed ? 1 : 0));
  }
  // The event carries the workspace id; W-personal was the last case that was allowed.
  EXPECT_EQ(app->events(kMemberRolesChanged).back(), "W-personal");
  EXPECT_EQ(call("member_roles_list", {{"workspaceId", "W-owner"}}).value(),
            Json::array({{{"accountId", "a"}, {"role", "Designer"}}}));
  // An emptied role stays stored but leaves the list.
  ASSERT_TRUE(call("member_role_set", {{"workspaceId", "W-owner"}, {"accountId", "a"}, {"role", " "}}));
  EXPECT_EQ(call("member_roles_list", {{"workspaceId", "W-owner"}}).value(), Json::array());
  // The id is built from workspace and account, so setting a role twice changes one row and adds
  // no second.
  EXPECT_EQ(text("SELECT id FROM member_roles WHERE workspace_id = 'W-owner'"), "W-owner:a");
}

// Workspace A has the sub-workspace S, and leaving A must take both along: their rows, what waits
// for them in the outbox, A's entry in the stored memberships, their windows and A's cached role.
// A refusal by the server must change none of it.
TEST_F(TeamsTest, LeavingRemovesTheFamilyInOneStep) {
  struct Case {
    const char* what;
    int status;
    std::string reply;
    std::optional<std::string> stored;  // "memberships" before
    std::optional<const char*> error;
    bool planted_failure = false;
    std::optional<std::string> left;  // "memberships" after; none: untouched
  };
  // The stored list is cut at its commas and every A is dropped. "A,B,A,C" becomes "B,C", so a
  // repeated entry does not survive; "A,,C" becomes ",C", so the blank entry in the middle is kept
  // as it was.
  const Case cases[] = {
      {"accepted", 200, "{}", "A,B,A,C", std::nullopt, false, "B,C"},
      {"accepted with nothing stored", 200, "{\"ok\":true}", std::nullopt, std::nullopt, false, ""},
      {"accepted as 204", 204, "", "A,,C", std::nullopt, false, ",C"},
      {"refused", 403, R"({"error":"owner_cannot_leave"})", "A,B", "You own this workspace \u2014 transfer it before leaving.",
       false, std::nullopt},
      {"accepted, local removal fails", 200, "{}", "A,B", std::nullopt, true, std::nullopt},
  };
  std::mutex mutex;
  std::vector<std::string> closed;
  // Takes the place of closing real windows and records the ids in the order they come. The mutex
  // is there because the hook may run on another thread than the test.
  team_services(app->states()).close_workspace_windows = [&](commands::AppHandle&, const std::string& id) {
    std::lock_guard l(mutex);
    closed.push_back(id);
  };
  // The server's handler reads the running case through this pointer, so it must be set before a
  // case sends its first request.
  const Case* current = nullptr;
  testing::TestServer server([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/sync/push") {
      res.status = 500;  // what waits here stays waiting: the removal must take it along
      return;
    }
    res.status = current->status;
    if (!current->reply.empty()) res.set_content(current->reply, "application/json");
  });
  pretend_signed_in("acct", server.origin());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    current = &c;
    closed.clear();
    // The outbox is emptied after the workspaces, so that nothing queued by their deletion is left
    // in it. The inserts that follow queue A, B, C and S again, which is what the outbox check
    // starts from.
    sql("DELETE FROM workspaces; DELETE FROM sync_outbox; DELETE FROM sync_state WHERE key = 'memberships'");
    sql("INSERT INTO workspaces (id, name) VALUES ('A', 'A'), ('B', 'B'), ('C', 'C');"
        "INSERT INTO workspaces (id, name, parent_id) VALUES ('S', 'Sub', 'A')");
    if (c.stored) sql("INSERT INTO sync_state (key, value) VALUES ('memberships', '" + *c.stored + "')");
    // Makes the removal fail midway: rewriting the memberships is an update of sync_state, and the
    // trigger aborts it. An update trigger fires only for a row that exists, so this case needs
    // stored memberships. Being temporary, the trigger belongs to this connection and is not
    // written to the database file.
    sql(c.planted_failure ? "CREATE TEMP TRIGGER planted BEFORE UPDATE ON main.sync_state "
                            "BEGIN SELECT RAISE(ABORT, 'planted failure'); END"
                          : "DROP TRIGGER IF EXISTS temp.planted");
    // Filled again for every case, because an accepted leave takes A out of the cache.
    ASSERT_TRUE(cache().fill(cache().generation(), {{"A", {"member"}}, {"S", {"member"}}, {"B", {"admin"}}}));
    LogCapture log;
    const auto announced = app->events(store::kWorkspacesChangedEvent).size();

    auto r = call("team_leave", {{"workspaceId", "A"}});
    // The planted failure expects no error: the server has already ended the membership, so the
    // command answers success and the local failure is only logged.
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, nullptr);
    }
    const bool removed = !c.error && !c.planted_failure;
    // Open workspace lists drop the family at once, and only when it went.
    EXPECT_EQ(app->events(store::kWorkspacesChangedEvent).size(), announced + (removed ? 1 : 0));
    // S goes because its parent goes. With the planted failure all four rows are still there,
    // although only the memberships update was stopped: the removal is undone as a whole.
    EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM workspaces ORDER BY id)"), removed ? "B,C" : "A,B,C,S");
    EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM sync_outbox ORDER BY id)"),
              removed ? "B,C" : "A,B,C,S");
    // A case without "left" expects exactly what was stored before, be it a text or no row at all.
    EXPECT_EQ(state("memberships"), c.left ? c.left : c.stored);
    {
      std::lock_guard l(mutex);
      // Windows close as soon as the server has accepted, even if the local removal fails
      // afterwards. The parent comes before its sub-workspace.
      EXPECT_EQ(closed, c.error ? std::vector<std::string>{} : (std::vector<std::string>{"A", "S"}));
    }
    // The cached role follows the server's answer too, not the local removal: it is gone in the
    // planted case and stays only after a refusal.
    EXPECT_EQ(cached_workspace_role(cache(), "A"), c.error ? std::optional<std::string>("member") : std::nullopt);
    EXPECT_EQ(cached_workspace_role(cache(), "B"), "admin");
    if (c.planted_failure) {
      EXPECT_TRUE(log.contains("teams: removing left workspace A failed - planted failure"));
    }
  }
  // The last case plants the trigger and no later one drops it.
  sql("DROP TRIGGER IF EXISTS temp.planted");
}

TEST_F(TeamsTest, AcceptingPullsTheJoinedWorkspace) {
  // Both variables are captured by reference and declared before the server, so they outlive it:
  // locals are destroyed in reverse order.
  std::string accept_reply;
  int pull_status = 200;
  testing::TestServer server([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/v1/teams/invites/inv/accept") {
      res.set_content(accept_reply, "application/json");
    } else if (req.path == "/v1/sync/pull") {
      res.status = pull_status;
      // A single page with one change; hasMore is false, so the pull ends after it.
      res.set_content(R"({"changes":[{"collection":"workspaces","id":"W","deleted":false,"updatedAt":1,)"
                      R"("payload":{"id":"W","name":"Joined"}}],"cursor":1,"hasMore":false})",
                      "application/json");
    } else {
      res.status = 404;
    }
  });
  EXPECT_EQ(call("team_accept_invite", {{"id", "inv"}}).error().message, "Not signed in.");
  EXPECT_TRUE(server.seen().empty());
  pretend_signed_in("acct", server.origin());

  // One reply lacks the workspaceId and the other has a number in its place. The invitation counts
  // as accepted both times, but there is no workspace to fetch.
  for (const char* reply : {"{}", R"({"workspaceId":7})"}) {
    accept_reply = reply;
    auto r = call("team_accept_invite", {{"id", "inv"}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, "");
  }
  // One accept request for each of the two replies and nothing else.
  EXPECT_EQ(server.seen().size(), 2u);  // no pull
  accept_reply = R"({"workspaceId":"W"})";
  // The pull fails after the server has accepted. The user has joined all the same, so the command
  // still answers "W" and the failure goes to the log only.
  pull_status = 500;
  LogCapture log;
  auto r = call("team_accept_invite", {{"id", "inv"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "W");
  EXPECT_TRUE(log.contains("sync: accept backfill W failed \u2014 HTTP status server error (500"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM workspaces WHERE id = 'W'"), 0);

  // The scripted server accepts the same invitation again, so the second try differs only in the
  // pull, which now succeeds.
  pull_status = 200;
  r = call("team_accept_invite", {{"id", "inv"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(text("SELECT name FROM workspaces WHERE id = 'W'"), "Joined");
  // Two pulls were tried but one event is listed, so the failed one announced nothing.
  EXPECT_EQ(app->wait_events("sync-applied", 1), (std::vector<Json>{1}));
}

// Creating a sub-workspace and sharing it are two steps: create_workspace answers first, and the
// share follows on its own. That is why the test waits for a log line or a request and does not
// look at the answer.
TEST_F(TeamsTest, NewSubWorkspacesOfASharingParentAreShared) {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> shares;
  testing::TestServer server([&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(mutex);
    // Parsed without exceptions, so a malformed body does not throw on the server's thread but
    // gives a discarded value that fails the comparison below.
    shares.emplace_back(req.path, Json::parse(req.body, nullptr, false));
    res.set_content("{}", "application/json");
  });
  // The parents differ in auto_share_subs, the setting that decides whether their new
  // sub-workspaces are shared.
  sql("INSERT INTO workspaces (id, name, auto_share_subs) VALUES ('P', 'Parent', 1), ('Q', 'Quiet', 0)");
  LogCapture log;
  // Signed out: logged, the sub stays.
  auto sub = call("create_workspace", {{"input", {{"name", "S1"}, {"parentId", "P"}}}});
  ASSERT_TRUE(sub) << sub.error().message;
  const std::string first = (*sub)["id"];
  ASSERT_TRUE(eventually([&] { return log.contains("auto-share sub " + first + " failed - Not signed in."); }));
  EXPECT_EQ(number("SELECT COUNT(*) FROM workspaces WHERE id = '" + first + "'"), 1);

  pretend_signed_in("acct", server.origin());
  sub = call("create_workspace", {{"input", {{"name", "S2"}, {"parentId", "P"}}}});
  ASSERT_TRUE(sub);
  const std::string second = (*sub)["id"];
  // Made under the parent that does not share, so it must cause no request.
  ASSERT_TRUE(call("create_workspace", {{"input", {{"name", "S3"}, {"parentId", "Q"}}}}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(mutex);
    return !shares.empty();
  }));
  // A request that should not come cannot be waited for, so a wrong share of S3 gets a short time
  // to arrive before the count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard l(mutex);
  // S1, whose share failed while signed out, is not tried again after the sign-in either.
  ASSERT_EQ(shares.size(), 1u);  // only the sharing parent's sub
  EXPECT_EQ(shares[0].first, "/v1/teams/P/share-sub");
  EXPECT_EQ(shares[0].second, (Json{{"subId", second}}));
}

TEST_F(TeamsTest, AReplyOverTheClientsLimitIsUndecodable) {
  // Apart from its size the reply is in order: it is valid JSON with one proper membership. The
  // padding alone is as long as the limit, so the text around it pushes the body over, and the
  // failure can only come from the length.
  const std::string big = R"({"memberships":[{"workspaceId":"W","role":"owner"}],"pad":")" +
                          std::string(kMaxBodyBytes, 'x') + "\"}";
  testing::TestServer server([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/json");
  });
  pretend_signed_in("acct", server.origin());
  auto r = call("team_memberships");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kDecodeText);
  EXPECT_EQ(number("SELECT COUNT(*) FROM ws_member_counts"), 0);
  // The membership at the front of the reply must not be used, even though it lies within the
  // limit.
  EXPECT_FALSE(membership_cache_ready(cache()));
}

TEST_F(TeamsTest, TheHandOverSeamFallsBackSafely) {
  // fromEmail may be null and toAccount may be missing; dryRun may not, as the end of this test
  // shows.
  const Json args = {{"workspaceId", "W"}, {"fromAccount", "gone"}, {"fromEmail", nullptr}, {"dryRun", true}};
  // No calendar here: nothing can be stranded.
  EXPECT_EQ(call("team_reassign_departing", args).value(), (Json{{"tasks", 0}, {"events", 0}, {"attendeeOnly", 0}}));
  // A calendar without its hand-over: refused, so nobody is removed with work left behind.
  sql("CREATE TABLE calendar_entries (id TEXT PRIMARY KEY, workspace_id TEXT)");
  auto r = call("team_reassign_departing", args);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kHandOverUnavailable);
  // The calendar's own answer goes through unchanged.
  team_services(app->states()).reassign_departing_entries =
      [](commands::AppHandle&, const std::string& ws, const std::string& from, const std::optional<std::string>& email,
         const std::optional<std::string>& to, bool dry) -> Result<Json> {
    return Json{{"ws", ws}, {"from", from}, {"email", email.value_or("-")}, {"to", to.value_or("-")}, {"dry", dry}};
  };
  EXPECT_EQ(call("team_reassign_departing", {{"workspaceId", "W"}, {"fromAccount", "gone"}, {"fromEmail", "g@x.test"},
                                             {"toAccount", "owner"}, {"dryRun", false}})
                .value(),
            (Json{{"ws", "W"}, {"from", "gone"}, {"email", "g@x.test"}, {"to", "owner"}, {"dry", false}}));
  // Leaving out dryRun is an error that names it. No default is assumed, since either guess could
  // be the wrong one for a command that moves work.
  r = call("team_reassign_departing", {{"workspaceId", "W"}, {"fromAccount", "gone"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("dryRun"), std::string::npos);
}

TEST_F(TeamsTest, WorkspacesMissingLocallyKeepTheMembershipsOrderOnce) {
  sql("INSERT INTO workspaces (id, name) VALUES ('here', 'H')");
  // The functions under test take an open database and do no locking themselves here, so the test
  // holds the lock throughout and queries through it directly.
  auto l = db_state().lock("test");
  ASSERT_TRUE(l);
  std::vector<RoundMembership> list(4);
  list[0].workspace_id = "first";
  list[1].workspace_id = "here";
  list[2].workspace_id = "third";
  list[3].workspace_id = "first";
  // Each once: a workspace is backfilled once per round.
  EXPECT_EQ(workspaces_missing_locally(**l, list), (std::vector<std::string>{"first", "third"}));
  EXPECT_FALSE(workspace_row_missing(**l, "here"));
}

TEST_F(TeamsTest, CountsAreCollectedAndWrittenOnlyWhenTheyChange) {
  auto l = db_state().lock("test");
  ASSERT_TRUE(l);
  store::Db& db = **l;
  // Prepares a new statement on every call, so each read sees the current rows. The return type is
  // spelled out because ZV_TRY returns the error from this lambda.
  auto collect = [&]() -> Result<std::map<std::string, std::int64_t>> {
    auto st = ZV_TRY(db.prepare("SELECT workspace_id, member_count FROM ws_member_counts"));
    return collect_member_counts(st);
  };
  EXPECT_EQ(collect().value(), (std::map<std::string, std::int64_t>{}));
  EXPECT_EQ(cache_member_counts(db, {}, 10).value(), 0u);
  // "a" is given twice and the later value wins: 3 is stored, not 1. The result counts rows and
  // not inputs, so it is 2.
  EXPECT_EQ(cache_member_counts(db, {{"a", 1}, {"b", 2}, {"a", 3}}, 10).value(), 2u);
  EXPECT_EQ(collect().value(), (std::map<std::string, std::int64_t>{{"a", 3}, {"b", 2}}));
  // The third argument is the time to store. With equal counts nothing is written, so the 20
  // appears nowhere.
  EXPECT_EQ(cache_member_counts(db, {{"a", 3}, {"b", 2}}, 20).value(), 0u);
  // Only "b" changes, from 2 to 5, and takes the time 30; "a" keeps the 10 of its first write.
  EXPECT_EQ(cache_member_counts(db, {{"a", 3}, {"b", 5}}, 30).value(), 1u);
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT updated_at FROM ws_member_counts WHERE workspace_id = 'a'").value(), 10);
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT updated_at FROM ws_member_counts WHERE workspace_id = 'b'").value(), 30);
  // A row that is not text and a whole number fails the whole read, and the write with it.
  ASSERT_TRUE(db.exec("INSERT INTO ws_member_counts VALUES ('c', 'many', 1)"));
  EXPECT_FALSE(collect());
  // The stored counts are read before any are written, so the bad row "c" also stops the change of
  // "a" from 3 to 4.
  EXPECT_FALSE(cache_member_counts(db, {{"a", 4}}, 40));
  EXPECT_EQ(db.query_value<std::int64_t>("SELECT member_count FROM ws_member_counts WHERE workspace_id = 'a'").value(), 3);
}

}  // namespace
}  // namespace zv::sync
