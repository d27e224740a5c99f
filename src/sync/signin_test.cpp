// Sign-in, adoption, restart and sign-out against the stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/test_support.h"
#include "notices/alerts.h"
#include "platform/headless/headless_platform.h"
#include "sync/account_test_support.h"
#include "sync/identity.h"

namespace zv::sync {
namespace {

class SignInTest : public testing::AccountWorld {};

// The remember flag decides what outlives the run: with true the session rows and the last-account
// file are kept and a restart comes back signed in, with false both are removed.
Json sign_in_args(const std::string& email, const std::string& password, bool remember) {
  return {{"email", email}, {"password", password}, {"remember", remember}};
}

// Follows one remembered sign-in from the requests it sends, through what it leaves on disk, to a
// restart that has only the disk to go by.
TEST_F(SignInTest, RememberedSignInSurvivesARestartWithoutARequest) {
  const std::string id = make_account("ann@user.test", "password1");
  auto r = call("sync_sign_in", sign_in_args("ann@user.test", "password1", true));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (Json{{"accountId", id}, {"email", "ann@user.test"}}));
  EXPECT_EQ(current_db_account(), id);
  EXPECT_EQ(vault_unlocks, 1);
  EXPECT_EQ(count("POST /v1/me/sessions/revoke-others"), 1u);
  auto s = session();
  ASSERT_TRUE(s);
  EXPECT_EQ(read_last_account(data.path), id);
  // Copied now, because the restart below replaces the application that holds the session.
  const std::string token = s->token;

  // What the stand-in saw: the product headers on both services, the session header only
  // where it belongs.
  const auto& product = product_headers();
  // These are the requests of one sign-in, each expected exactly once, so a silent retry would
  // fail the size check.
  for (const char* route : {"GET /self-service/login/api", "POST /self-service/login", "GET /v1/me",
                            "POST /v1/me/sessions/revoke-others"}) {
    auto seen = requests(route);
    ASSERT_EQ(seen.size(), 1u) << route;
    const Json& h = seen[0]["headers"];
    EXPECT_EQ(h.value("x-zorvane-version", ""), product.version) << route;
    EXPECT_EQ(h.value("x-zorvane-platform", ""), product.platform) << route;
    EXPECT_EQ(h.value("x-zorvane-run", ""), product.run) << route;
    // The route text itself decides what is expected: "GET /v1/me" contains "/v1/" and must carry
    // the session header, while the two login routes must not, as the token only exists once login
    // has answered.
    EXPECT_EQ(h.contains("x-session-token"), std::string(route).find("/v1/") != std::string::npos) << route;
  }
  EXPECT_EQ(requests("GET /v1/me")[0]["headers"]["x-session-token"], token);

  // The command's answer names the account, never the token.
  auto who = call("sync_session");
  ASSERT_TRUE(who);
  EXPECT_EQ(*who, (Json{{"accountId", id}, {"email", "ann@user.test"}}));
  EXPECT_EQ(who->dump().find(token), std::string::npos);

  // Restart with the stand-in stopped: the session comes back from the account database.
  server.reset();
  restart();
  auto again = call("sync_session");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (Json{{"accountId", id}, {"email", "ann@user.test"}}));
  EXPECT_EQ(session()->token, token);
  EXPECT_EQ(current_db_account(), id);
}

TEST_F(SignInTest, UnrememberedSignInStartsSignedOutAndFindsItsDataAgain) {
  const std::string id = make_account("bo@user.test", "password1");
  // First remembered, then not: the second sign-in removes the rows and the file.
  ASSERT_TRUE(call("sync_sign_in", sign_in_args("bo@user.test", "password1", true)));
  // Shows that the row was really written, so that its absence later proves a removal.
  ASSERT_TRUE(stored_row(id, "session_token"));
  // Something of the account is written to its database.
  {
    // The lock is held only inside this block, because the sign-in that follows has to replace the
    // database behind it.
    auto l = app->states().get<store::DbState>().lock("test");
    ASSERT_TRUE(l);
    ASSERT_TRUE(sync_state_set(**l, "marker", "kept"));
  }
  ASSERT_TRUE(call("sync_sign_in", sign_in_args("bo@user.test", "password1", false)));
  // Not remembered still means signed in for the rest of this run; only the traces that a restart
  // would use are gone.
  EXPECT_TRUE(session());
  EXPECT_FALSE(last_account_file());
  restart();
  EXPECT_EQ(*call("sync_session"), Json(nullptr));
  EXPECT_TRUE(current_db_in_memory());
  for (const char* k : {"session_token", "account_id", "account_email"}) EXPECT_FALSE(stored_row(id, k)) << k;
  // Signing in again opens the same database with what it held.
  ASSERT_TRUE(call("sync_sign_in", sign_in_args("bo@user.test", "password1", false)));
  auto l = app->states().get<store::DbState>().lock("test");
  // Dropping the session removed its three rows but left the account's other data in place, so the
  // marker written before the restart is still found.
  EXPECT_EQ(sync_state_get(**l, "marker"), "kept");
}

// Each case breaks a different step of the sign-in, up to GET /v1/me, which comes after the login
// has already given a token. Wherever it stops, there must be no session, no account database and
// no last-account file.
TEST_F(SignInTest, SignInFailuresChangeNothing) {
  make_account("cy@user.test", "password1");
  make_account("unconfirmed@user.test", "password1", false);
  zv::testing::LogCapture log;
  // arrange sets up the fault or server setting for one case just before its sign-in. A 200 reply
  // counts as a failure too when session_token is missing from its usual place, and so does an
  // account id that is the number 7 and not text.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string email, password;
    std::string expected;
  } cases[] = {
      {"wrong password", [] {}, "cy@user.test", "nope-nope", "Incorrect email or password."},
      {"unconfirmed", [] {}, "unconfirmed@user.test", "password1",
       "verify_email: This email hasn't been verified yet. Enter the code we emailed you to finish setting up."},
      {"429", [&] { fault({{"route", "POST /self-service/login"}, {"status", 429}, {"json", {{"error", {{"reason", "slow down"}}}}}}); },
       "cy@user.test", "password1", "Too many attempts. Wait a minute, then try again."},
      {"503", [&] { fault({{"route", "POST /self-service/login"}, {"status", 503}}); }, "cy@user.test", "password1",
       "Zorvane's sign-in service hit a problem. It's not you - please try again in a moment."},
      {"token only in continue_with",
       [&] {
         fault({{"route", "POST /self-service/login"},
                {"status", 200},
                {"json", {{"continue_with", {{{"ory_session_token", "abc"}}}}}}});
       },
       "cy@user.test", "password1", kBadResponseText},
      {"login flow HTML", [&] { fault({{"route", "GET /self-service/login/api"}, {"status", 200}, {"body", "<html>"}}); },
       "cy@user.test", "password1", kBadResponseText},
      {"upgrade needed", [&] { settings({{"minVersion", "9.0.0"}}); }, "cy@user.test", "password1",
       "This version of Zorvane needs an update before you can sign in. Please install the latest version."},
      {"me refuses", [&] { fault({{"route", "GET /v1/me"}, {"status", 500}}); }, "cy@user.test", "password1",
       "Couldn't finish signing you in. Please try again in a moment - if this keeps happening, tell us."},
      {"me without text id", [&] { fault({{"route", "GET /v1/me"}, {"status", 200}, {"json", {{"id", 7}}}}); },
       "cy@user.test", "password1",
       "Couldn't finish signing you in. Please try again in a moment - if this keeps happening, tell us."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto r = call("sync_sign_in", sign_in_args(c.email, c.password, true));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.expected);
    // The minimum version and the faults are cleared before the checks, so that no case inherits
    // the one before it: a leftover minimum of 9.0.0 would change the error of the two cases after
    // it.
    settings({{"minVersion", nullptr}});
    control("DELETE", "/control/faults");
    EXPECT_FALSE(session());
    EXPECT_TRUE(current_db_in_memory());
    EXPECT_FALSE(last_account_file());
  }
  // The vault is unlocked only by a sign-in that gets through, so after all these failures the
  // count is still zero.
  EXPECT_EQ(vault_unlocks, 0);
  // A wrong password writes no log line; 426 writes its own.
  EXPECT_FALSE(log.contains("kratos HTTP 400"));
  EXPECT_TRUE(log.contains("api_me: HTTP 426 - build below server minimum"));
  EXPECT_TRUE(log.contains("kratos bad response while signing you in: no session token in response"));
}

// Tells apart three ways of getting no answer: one that comes too late, a connection cut midway
// and nobody listening. Each has its own text, so the order of the steps matters: the server is
// stopped last, as nothing can be answered after that.
TEST_F(SignInTest, TransportFailuresGiveTheThreeTexts) {
  make_account("dee@user.test", "password1");
  ClientTimeouts t = client_timeouts();
  // The reply is delayed by 1000 ms against this limit of 200 ms, so the request times out with a
  // wide margin. The other limits keep their current values.
  t.request = std::chrono::milliseconds(200);
  set_client_timeouts(t);
  fault({{"route", "POST /self-service/login"}, {"delayMs", 1000}});
  auto slow = call("sync_sign_in", sign_in_args("dee@user.test", "password1", false));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message,
            "The connection timed out while signing you in. Check your internet connection and try again.");
  fault({{"route", "POST /self-service/login"}, {"cut", true}});
  auto cut = call("sync_sign_in", sign_in_args("dee@user.test", "password1", false));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "A network problem interrupted signing you in. Please try again.");
  server.reset();
  auto down = call("sync_sign_in", sign_in_args("dee@user.test", "password1", false));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message,
            "Couldn't reach Zorvane's sign-in service while signing you in. Check your internet connection, then try again.");
}

TEST_F(SignInTest, AdoptionRevokesOtherSessionsAndSurvivesARefusedRevoke) {
  make_account("eve@user.test", "password1");
  const std::string other = other_device_token("eve@user.test", "password1");
  // The other device's token has to work first; otherwise the 401 after the sign-in would prove
  // nothing.
  EXPECT_EQ(api_status_with(other), 200);
  ASSERT_TRUE(call("sync_sign_in", sign_in_args("eve@user.test", "password1", false)));
  EXPECT_EQ(api_status_with(other), 401);
  zv::testing::LogCapture log;
  fault({{"route", "POST /v1/me/sessions/revoke-others"}, {"status", 404}});
  // A refused revoke is only logged. The sign-in stands, although other sessions may then still be
  // open.
  ASSERT_TRUE(call("sync_sign_in", sign_in_args("eve@user.test", "password1", false)));
  EXPECT_TRUE(log.contains("revoke-others -> 404 Not Found"));
  // A slow revoke is waited for.
  fault({{"route", "POST /v1/me/sessions/revoke-others"}, {"delayMs", 300}});
  ASSERT_TRUE(call("sync_sign_in", sign_in_args("eve@user.test", "password1", false)));
  // Three sign-ins, three revoke requests: the refused and the slow one count as well.
  EXPECT_EQ(count("POST /v1/me/sessions/revoke-others"), 3u);
}

TEST_F(SignInTest, NoKeyNoAccount) {
  make_account("fay@user.test", "password1");
  // The password is right, so the missing database key is the only reason to fail. Without a key
  // the account is not opened at all, and the user stays signed out with the in-memory database.
  key_available = false;
  auto r = call("sync_sign_in", sign_in_args("fay@user.test", "password1", true));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, std::string(kNoKeyPrefix) + "no Secret Service answered and the key file is not writable");
  EXPECT_FALSE(session());
  EXPECT_TRUE(current_db_in_memory());
  EXPECT_FALSE(last_account_file());
}

// A sign-in swaps the database and the session before it stores the session rows. If storing
// fails, both must return to the account that was signed in before, together with its last-account
// file.
TEST_F(SignInTest, AFailureAfterTheSwapPutsBothBack) {
  const std::string first = make_account("gus@user.test", "password1");
  const std::string second = make_account("hal@user.test", "password1");
  ASSERT_TRUE(call("sync_sign_in", sign_in_args("gus@user.test", "password1", true)));
  const std::string first_token = session()->token;
  // The second account's database refuses session rows.
  {
    // Opens the second account's database directly, with the key the application uses, and plants
    // a trigger that aborts each insert into sync_state. The block closes this connection before
    // the sign-in opens the same file.
    auto key = store::load_db_key(data.path, *protector);
    auto db = store::open_account_db(data.path, second, *key);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TRIGGER refuse BEFORE INSERT ON sync_state BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }
  // remember has to be true here: the sign-in then writes session rows, and that write is what
  // sets off the trigger.
  auto r = call("sync_sign_in", sign_in_args("hal@user.test", "password1", true));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("refused"), std::string::npos);
  EXPECT_EQ(current_db_account(), first);
  EXPECT_EQ(session()->account_id, first);
  EXPECT_EQ(session()->token, first_token);
  EXPECT_EQ(read_last_account(data.path), first);
  // The first account's connection still works.
  auto l = app->states().get<store::DbState>().lock("test");
  // Reading a row through the connection proves that the first account's database is open again,
  // and not just that its id was put back.
  EXPECT_EQ(sync_state_get(**l, "account_id"), first);
}

// Keeps one rule under load: whoever holds both locks sees a database and a session of the same
// account, also in the middle of a switch.
TEST_F(SignInTest, ReadersNeverSeeADatabaseAndSessionOfDifferentAccounts) {
  make_account("ivy@user.test", "password1");
  make_account("jon@user.test", "password1");
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, reads{0};
  std::thread reader([&] {
    auto& db = app->states().get<store::DbState>();
    auto& s = app->states().get<SyncSession>();
    while (!done) {
      // Takes the database lock first and then the session slot, and holds both while comparing.
      // Code that needs both must take them in this same order, or two threads could each wait for
      // the other.
      auto dl = db.lock("reader");
      auto sl = s.slot.lock();
      if (!dl || !sl) continue;
      // Signed out counts as the empty account id, which is also what the in-memory database
      // reports, so that state matches too.
      const std::string session_account = **sl ? (**sl)->account_id : "";
      if (dl->account_id() != session_account) ++mixed;
      ++reads;
    }
  });
  // The accounts alternate, so each round is a real switch: even rounds are ivy, odd ones jon.
  // Rounds 0 and 3 are remembered, which gives each account one remembered sign-in and two that
  // are not.
  for (int i = 0; i < 6; ++i) {
    const char* who = i % 2 ? "jon@user.test" : "ivy@user.test";
    auto r = call("sync_sign_in", sign_in_args(who, "password1", i % 3 == 0));
    ASSERT_TRUE(r) << r.error().message;
  }
  done = true;
  reader.join();
  // Without at least one completed read, a count of zero mismatches would say nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
}

// ---- sign-out -------------------------------------------------------------------------------------

TEST_F(SignInTest, SignOutForgetsEverythingAndEndsTheSession) {
  const std::string id = make_account("kim@user.test", "password1");
  auto& shell = app->shell_;
  // Two groups of windows: the ws_, hist_ and dl_ labels belong to the account and must close at
  // sign-out, while main and billing_1 must stay open.
  for (const char* label : {"ws_1a2b_3c4d", "hist_1a2b_3c4d", "dl_1a2b_3c4d", "main", "billing_1"}) {
    platform::WindowOptions w;
    w.label = label;
    ASSERT_TRUE(shell.create_window(w));
  }
  ASSERT_TRUE(call("sync_sign_in", sign_in_args("kim@user.test", "password1", true)));
  // Filled on purpose, so that finding the cache unready after the sign-out shows it was cleared.
  app->states().get<MembershipCache>().replace({{"w", "owner"}});
  const std::string token = session()->token;
  // Alerts waiting for this account: one held for a focus block, one the desktop could not show.
  notices::hold_alert("Work", "Task due", "Write the report");
  auto silent_desktop = std::make_shared<platform::HeadlessNotifier>();
  // With its service off this notifier cannot show anything, so the wrapper keeps the alert in the
  // unseen list, which must not pass to the next account.
  silent_desktop->service = false;
  notices::with_program_fallback(*app, silent_desktop)->notify("Reminder", "Call the bank");
  ASSERT_EQ(notices::unseen_alerts().size(), 1u);

  auto r = call("sync_sign_out");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, Json(nullptr));
  // Runs the window work queued by the sign-out; the lookups below depend on it being done.
  shell.pump();
  for (const char* gone : {"ws_1a2b_3c4d", "hist_1a2b_3c4d", "dl_1a2b_3c4d"}) EXPECT_FALSE(shell.find_window(gone)) << gone;
  EXPECT_TRUE(shell.find_window("main"));
  EXPECT_TRUE(shell.find_window("billing_1"));
  EXPECT_FALSE(session());
  EXPECT_TRUE(current_db_in_memory());
  EXPECT_EQ(current_db_account(), "");
  EXPECT_FALSE(last_account_file());
  EXPECT_FALSE(app->states().get<MembershipCache>().ready());
  EXPECT_EQ(vault_locks, 1);
  EXPECT_TRUE(notices::unseen_alerts().empty());
  EXPECT_TRUE(notices::held_alerts().empty());
  EXPECT_FALSE(stored_rows(id));
  EXPECT_EQ(*call("sync_session"), Json(nullptr));
  // The identity service ended the session on a worker.
  app->states().get<BackgroundWork>().wait_idle();
  EXPECT_EQ(api_status_with(token), 401);
  EXPECT_EQ(count("DELETE /self-service/logout/api"), 1u);
}

// Signing out must succeed whatever state it starts from: with nobody signed in, and with an
// identity service that cannot be reached.
TEST_F(SignInTest, SignOutTable) {
  make_account("lea@user.test", "password1");
  // Nobody signed in: still succeeds and removes a stale file.
  zv::testing::write_file(data.path / kLastAccountFile, "someone");
  ASSERT_TRUE(call("sync_sign_out"));
  EXPECT_FALSE(last_account_file());
  // With no session there is no token to end, so no logout request goes out.
  EXPECT_EQ(count("DELETE /self-service/logout/api"), 0u);
  // The identity service down: signed out all the same, the failure logged.
  ASSERT_TRUE(call("sync_sign_in", sign_in_args("lea@user.test", "password1", true)));
  zv::testing::LogCapture log;
  server.reset();
  ASSERT_TRUE(call("sync_sign_out"));
  // The failure is logged by the background work, so the log is read only after it has finished.
  app->states().get<BackgroundWork>().wait_idle();
  EXPECT_FALSE(session());
  EXPECT_FALSE(last_account_file());
  EXPECT_TRUE(log.contains("identity logout (sign-out) failed: error sending request"));
}

// When a session is ended from outside the interface, the main window has to be on screen by the
// time the event arrives, because the workspace windows are closed and the user would otherwise be
// left with nothing to look at.
TEST_F(SignInTest, ForcedSignOutFromAnotherThreadShowsMainBeforeItsEvent) {
  make_account("max@user.test", "password1");
  ASSERT_TRUE(call("sync_sign_in", sign_in_args("max@user.test", "password1", true)));
  auto& shell = app->shell_;
  platform::WindowOptions w;
  w.label = "main";
  w.visible = false;
  auto main = shell.create_window(w);
  ASSERT_TRUE(main);
  w.label = "ws_aa_bb";
  w.visible = true;
  ASSERT_TRUE(shell.create_window(w));
  EXPECT_FALSE((*main)->is_visible());
  // The token is copied into the thread while the session still exists, since the call itself
  // removes that session.
  std::thread round([&, token = session()->token] { force_sign_out(*app, token); });
  round.join();
  // Waits for the event instead of reading the list at once, as joining the thread does not show
  // that the event has been delivered.
  auto events = app->wait_events("force-signed-out", 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], Json(nullptr));
  EXPECT_TRUE((*main)->is_visible());
  EXPECT_TRUE(std::static_pointer_cast<platform::HeadlessWindow>(*main)->focused());
  EXPECT_FALSE(shell.find_window("ws_aa_bb"));
  EXPECT_FALSE(session());
  EXPECT_FALSE(last_account_file());
  // No logout: the forced sign-out sends nothing.
  EXPECT_EQ(count("DELETE /self-service/logout/api"), 0u);
}

}  // namespace
}  // namespace zv::sync
