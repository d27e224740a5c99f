// The background loop on a manual clock with an injected waiter: its pace and back-off,
// the outage lines, the reactions to rejected sessions and old builds, the one-time jobs
// and the events after a round.
#include "sync/sync_loop.h"

#include <gtest/gtest.h>

#include "store/workspaces.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/test_support.h"
#include "sync/round_test_support.h"

namespace zv::sync {
namespace {

using ::zv::testing::LogCapture;

// Ends every wait at once by moving the clock: to the next scripted `set_sync_soon` when it
// comes before the deadline, else to the deadline. Stops the loop once `done` says so.
class ScriptedWaiter final : public LoopWaiter {
 public:
  ScriptedWaiter(ManualClock& clock, std::stop_source& stop) : clock_(clock), stop_(stop) {}
  void wait_until(const Clock&, std::int64_t deadline, std::stop_token stop, std::uint64_t seen) override {
    if (stop.stop_requested() || sync_soon_wakes() != seen) return;
    if (done && done()) {
      stop_.request_stop();
      return;
    }
    if (!soon_at.empty() && soon_at.front() <= deadline) {
      if (soon_at.front() > clock_.steady_ms()) clock_.advance_ms(soon_at.front() - clock_.steady_ms());
      soon_at.pop_front();
      set_sync_soon();
      return;
    }
    clock_.advance_ms(deadline - clock_.steady_ms());
  }
  std::deque<std::int64_t> soon_at;
  std::function<bool()> done;

 private:
  ManualClock& clock_;
  std::stop_source& stop_;
};

// Lets the loop through one wait per step(), from the test's thread.
class SteppedWaiter final : public LoopWaiter {
 public:
  explicit SteppedWaiter(ManualClock& clock) : clock_(clock) {}
  void wait_until(const Clock&, std::int64_t deadline, std::stop_token stop, std::uint64_t) override {
    std::unique_lock l(mutex_);
    ++waits_;
    cv_.notify_all();
    cv_.wait(l, stop, [&] { return allowed_ > 0; });
    if (allowed_ == 0) return;
    --allowed_;
    clock_.advance_ms(deadline - clock_.steady_ms());
  }
  // One more wait ends; returns once the loop waits again.
  void step() {
    std::unique_lock l(mutex_);
    const int before = waits_;
    ++allowed_;
    cv_.notify_all();
    cv_.wait_for(l, std::chrono::seconds(20), [&] { return waits_ > before; });
  }
  // One more wait ends; returns at once.
  void release() {
    std::lock_guard l(mutex_);
    ++allowed_;
    cv_.notify_all();
  }
  void wait_first() {
    std::unique_lock l(mutex_);
    cv_.wait_for(l, std::chrono::seconds(20), [&] { return waits_ > 0; });
  }

 private:
  ManualClock& clock_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  int waits_ = 0;
  int allowed_ = 0;
};

RoundOutcome good() { return {}; }
RoundOutcome unreachable() { return {0, false, false, true}; }
RoundOutcome rejected() { return {0, true, false, false}; }
RoundOutcome applied(std::uint64_t n) { return {n, false, false, false}; }

class LoopTest : public testing::RoundWorld {
 protected:
  // Runs the loop on this thread over scripted outcomes; the steady times the rounds began.
  std::vector<std::int64_t> run(std::vector<RoundOutcome> outcomes, std::deque<std::int64_t> soon_at = {}) {
    ManualClock clock;
    std::stop_source stop;
    ScriptedWaiter waiter(clock, stop);
    std::vector<std::int64_t> times;
    std::size_t done = 0;
    waiter.soon_at = std::move(soon_at);
    waiter.done = [&] { return done >= outcomes.size(); };
    LoopDeps deps;
    deps.clock = &clock;
    deps.waiter = &waiter;
    deps.round = [&](RoundContext&) {
      times.push_back(clock.steady_ms());
      return outcomes[done++];
    };
    sync_loop(*app, stop.get_token(), deps);
    return times;
  }
  static std::vector<RoundOutcome> repeat(RoundOutcome o, int n) { return std::vector<RoundOutcome>(n, o); }
  static std::vector<RoundOutcome> join(std::vector<RoundOutcome> a, const std::vector<RoundOutcome>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // The loop on a thread of its own, stepped from the test.
  struct Running {
    ManualClock clock;
    SteppedWaiter waiter{clock};
    std::stop_source stop;
    std::jthread thread;
  };
  std::unique_ptr<Running> start(std::function<RoundOutcome(RoundContext&)> round = {}) {
    auto r = std::make_unique<Running>();
    LoopDeps deps;
    deps.clock = &r->clock;
    deps.waiter = &r->waiter;
    deps.round = std::move(round);
    r->thread = std::jthread([this, raw = r.get(), deps] { sync_loop(*app, raw->stop.get_token(), deps); });
    r->waiter.wait_first();
    return r;
  }
  static void stop(std::unique_ptr<Running>& r) {
    r->stop.request_stop();
    r->thread.join();
  }
  std::vector<std::string> event_names() {
    app->events("");
    std::vector<std::string> out;
    for (const auto& e : app->shell_.all_events()) out.push_back(e.name);
    return out;
  }
};

TEST_F(LoopTest, TheWaitAndTheBackOff) {
  sign_in("pace@loop.test");
  struct Case {
    const char* name;
    std::vector<RoundOutcome> outcomes;
    std::deque<std::int64_t> soon_at;
    std::vector<std::int64_t> expected;
  };
  std::vector<std::int64_t> backoff;
  for (int wake = 1; wake <= 8; ++wake) backoff.push_back(wake * 8000);
  for (int wake = 12; wake <= 56; wake += 4) backoff.push_back(wake * 8000);  // failures 8 to 19
  backoff.push_back(64 * 8000);                                              // from 20: every 8th
  const std::vector<Case> cases = {
      {"nobody hurries", {good(), good()}, {}, {8000, 16000}},
      {"sync_soon at 1 s", {good()}, {1000}, {3000}},
      {"sync_soon at 5 s", {good()}, {5000}, {5000}},
      {"sync_soon twice in one wait", {good(), good()}, {1000, 2000, 3500}, {3000, 6000}},
      // After 8 failures the flag is ignored: wake 9 comes at 72 s, the round at wake 12.
      {"8 failures, then sync_soon", join(repeat(unreachable(), 8), {good()}), {65000}, [] {
         std::vector<std::int64_t> t;
         for (int w = 1; w <= 8; ++w) t.push_back(w * 8000);
         t.push_back(12 * 8000);
         return t;
       }()},
      {"20 failures", join(repeat(unreachable(), 20), {unreachable()}), {}, backoff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.outcomes, c.soon_at), c.expected);
  }
}

TEST_F(LoopTest, OutageLinesAndTelemetry) {
  sign_in("outage@loop.test");
  {
    LogCapture log;
    run(join(repeat(unreachable(), 7), {good()}));
    EXPECT_EQ(log.count("slowing the knock"), 0);
    EXPECT_EQ(log.count("full cadence restored"), 0);
    EXPECT_TRUE(app->events("sync-outage-telemetry").empty());
  }
  {
    LogCapture log;
    run(join(repeat(unreachable(), 8), {good()}));
    EXPECT_EQ(log.count("sync: API unreachable (8 straight failures) - slowing the knock"), 1);
    // The outage began with the first failed round at 8 s and ended at wake 12 (96 s).
    EXPECT_EQ(log.count("sync: API reachable again after ~1m (8 failures) - full cadence restored"), 1);
    EXPECT_EQ(app->events("sync-outage-telemetry"), (std::vector<Json>{{{"failures", 8}, {"minutes", 1}}}));
  }
  {
    LogCapture log;
    run(join(repeat(unreachable(), 20), {good()}));
    EXPECT_EQ(log.count("sync: API unreachable (8 straight failures) - slowing the knock"), 1);
    EXPECT_EQ(log.count("sync: API unreachable (20 straight failures) - slowing the knock"), 1);
    EXPECT_EQ(log.count("sync: API reachable again after ~8m (20 failures) - full cadence restored"), 1);
  }
}

// The one offline flag: set by a round the server did not answer, cleared by the next that
// it did, told to every view only when it changes, and never left set by a sign-out.
TEST_F(LoopTest, TheOfflineFlagFollowsTheRoundsAndClearsOnSignOut) {
  sign_in("offline@loop.test");
  run({good()});
  // What the views were told since `from`.
  auto told = [&](std::size_t from) {
    const auto all = app->events("sync-offline");
    return std::vector<Json>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  };
  std::size_t from = app->events("sync-offline").size();
  run({unreachable(), unreachable(), good(), unreachable()});
  EXPECT_EQ(told(from), (std::vector<Json>{{{"offline", true}}, {{"offline", false}}, {{"offline", true}}}));
  EXPECT_EQ(call("sync_offline").value(), true);
  ASSERT_TRUE(call("sync_sign_out"));
  EXPECT_EQ(call("sync_offline").value(), false);
  from = app->events("sync-offline").size();
  {
    ManualClock clock;
    std::stop_source stop;
    ScriptedWaiter waiter(clock, stop);
    int waits = 0;
    waiter.done = [&] { return ++waits > 1; };
    LoopDeps deps;
    deps.clock = &clock;
    deps.waiter = &waiter;
    sync_loop(*app, stop.get_token(), deps);
  }
  EXPECT_EQ(told(from), (std::vector<Json>{{{"offline", false}}}));
}

TEST_F(LoopTest, SignedOutWakesTouchNothing) {
  int rounds = 0;
  int waits = 0;
  ManualClock clock;
  std::stop_source stop;
  ScriptedWaiter waiter(clock, stop);
  waiter.done = [&] { return ++waits > 3; };
  LoopDeps deps;
  deps.clock = &clock;
  deps.waiter = &waiter;
  deps.round = [&](RoundContext&) {
    ++rounds;
    return good();
  };
  sync_loop(*app, stop.get_token(), deps);
  EXPECT_EQ(rounds, 0);
  EXPECT_EQ(clock.steady_ms(), 3 * 8000);
  EXPECT_TRUE(requests().empty());
}

TEST_F(LoopTest, TwoRejectedRoundsSignOutOnceThenNothingIsAsked) {
  const std::string me = sign_in("revoked@loop.test");
  LogCapture log;
  auto loop = start();
  // Another device ends every other session of the account, this one's among them.
  const std::string other = other_device_token("revoked@loop.test", "password1");
  httplib::Client c("127.0.0.1", server->api_port());
  ASSERT_EQ(c.Post("/v1/me/sessions/revoke-others", {{"X-Session-Token", other}}, "", "application/json")->status, 200);

  loop->waiter.step();
  EXPECT_EQ(log.count("signing out"), 0);
  EXPECT_TRUE(session());
  loop->waiter.step();
  EXPECT_EQ(log.count("sync: session rejected (401 x2) - signing out"), 1);
  EXPECT_EQ(app->wait_events("force-signed-out", 1).size(), 1u);
  EXPECT_FALSE(session());
  EXPECT_FALSE(app->states().get<MembershipCache>().ready());
  const auto from = mark();
  loop->waiter.step();
  loop->waiter.step();
  for (const auto& r : routes(from)) EXPECT_EQ(r.find(" /v1/"), std::string::npos) << r;
  stop(loop);
  EXPECT_EQ(app->events("force-signed-out").size(), 1u);
}

// The stop cancels the request in flight: the loop's thread is joined at once, not after
// the server's slow reply.
TEST_F(LoopTest, AStopMidRequestEndsTheLoopAtOnce) {
  sign_in("stop@loop.test");
  fault({{"route", "GET /v1/sync/pull"}, {"delayMs", 3000}});
  auto loop = start();
  loop->waiter.release();
  ASSERT_TRUE(eventually([&] { return count("GET /v1/sync/pull") > 0; }));
  const auto asked = std::chrono::steady_clock::now();
  stop(loop);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
}

TEST_F(LoopTest, TheRejectionStreakBelongsToOneSession) {
  sign_in("streak@loop.test");
  std::deque<RoundOutcome> script = {rejected(), good(), rejected(), rejected(), rejected()};
  std::mutex m;
  auto loop = start([&](RoundContext&) {
    std::lock_guard l(m);
    auto o = script.front();
    script.pop_front();
    return o;
  });
  LogCapture log;
  loop->waiter.step();
  loop->waiter.step();  // rejected, good: nothing
  EXPECT_EQ(log.count("signing out"), 0);
  loop->waiter.step();
  loop->waiter.step();  // rejected twice: signed out
  EXPECT_EQ(app->wait_events("force-signed-out", 1).size(), 1u);
  EXPECT_FALSE(session());

  // Signed in again, the new session is rejected twice too: signed out again.
  ASSERT_TRUE(call("sync_sign_in", {{"email", "streak@loop.test"}, {"password", "password1"}, {"remember", true}}));
  {
    std::lock_guard l(m);
    script = {rejected(), rejected(), good()};
  }
  loop->waiter.step();
  loop->waiter.step();
  EXPECT_EQ(log.count("sync: session rejected (401 x2) - signing out"), 2);
  EXPECT_EQ(app->wait_events("force-signed-out", 2).size(), 2u);
  EXPECT_FALSE(session());
  stop(loop);
}

TEST_F(LoopTest, ASignOutMeantForOneSessionLeavesTheNextAlone) {
  sign_in("first@loop.test");
  auto loop = start([](RoundContext&) { return rejected(); });
  loop->waiter.step();
  loop->waiter.step();  // the sign-out is queued on the main thread, not run yet
  stop(loop);
  // Someone else signs in before the queued sign-out runs.
  make_account("second@loop.test", "password1");
  ASSERT_TRUE(call("sync_sign_in", {{"email", "second@loop.test"}, {"password", "password1"}, {"remember", true}}));
  const auto second = session();
  ASSERT_TRUE(second);
  app->events("force-signed-out");  // runs the queued work
  EXPECT_TRUE(app->events("force-signed-out").empty());
  ASSERT_TRUE(session());
  EXPECT_EQ(session()->token, second->token);
}

TEST_F(LoopTest, ANewerBuildIsAnnouncedOncePerRun) {
  sign_in("old@loop.test");
  settings({{"minVersion", "99.0.0"}});
  LogCapture log;
  auto loop = start();
  for (int i = 0; i < 3; ++i) loop->waiter.step();
  stop(loop);
  EXPECT_EQ(app->events("upgrade-required").size(), 1u);
  EXPECT_EQ(log.count("sync: server requires a newer build (426) - surfacing to UI"), 1);
  EXPECT_GE(count("GET /v1/sync/pull"), 3u);  // the rounds went on
}

TEST_F(LoopTest, EventsAfterAnApplyingRoundAndTheExternalCalendarPass) {
  const std::string me = sign_in("events@loop.test");
  sql("INSERT INTO workspaces(id, name) VALUES('w2', 'Two'), ('w1', 'One')");
  auto& seams = sync_seams(app->states());
  seams.notify_calendar_invites = [](commands::AppHandle& a) { a.emit("hook-invites", nullptr); };
  seams.lift_foreign_invoice_stamps = [](commands::AppHandle& a) { a.emit("hook-stamps", nullptr); };
  seams.settle_removed_tabs = [](commands::AppHandle& a) { a.emit("hook-tabs", nullptr); };
  store::workspace_services(app->states()).names_changed = [](commands::AppHandle& a) { a.emit("hook-names", nullptr); };
  seams.list_extcal_connections = [](store::Db&) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"w1"};
  };
  seams.extcal_push = [](commands::AppHandle&, const std::string&) { return ExtcalPushOutcome{2, std::nullopt}; };
  seams.extcal_pull = [](commands::AppHandle&, const std::string&) -> Result<std::uint64_t> { return fail("boom"); };
  LogCapture log;
  run({applied(0)});
  auto names = event_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "sync-first-round"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "sync-applied"), 0);
  // The pass after every round: one line for the failed pull, "calendar-changed" for its 2.
  EXPECT_EQ(log.count("extcal: pull failed for w1 \u2014 boom"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "calendar-changed"), 1);

  const auto before = names.size();
  run({applied(5)});
  names = event_names();
  std::vector<std::string> after(names.begin() + static_cast<std::ptrdiff_t>(before), names.end());
  std::vector<std::string> expected = {"sync-round-ended", "hook-tabs",    "sync-applied", "calendar-changed",
                                       "categories-changed", "hook-invites", "hook-names",  "hook-stamps"};
  // Per workspace in the order read.
  std::vector<std::string> ids;
  {
    auto l = db_state().lock("test");
    auto st = (*l)->prepare("SELECT id FROM workspaces");
    while (*st->step()) ids.push_back(st->text(0));
  }
  for (const auto& id : ids) {
    expected.push_back("stickies-changed-" + id);
    expected.push_back("bookmarks-changed-" + id);
  }
  expected.push_back("calendar-changed");  // the external pass
  EXPECT_EQ(after, expected);
  EXPECT_EQ(app->events("sync-applied").back(), Json(5));
  // The same account again: no second first-round event.
  EXPECT_EQ(app->events("sync-first-round").size(), 1u);
}

// A push cut short by a failure still changed what it sent before: the pass counts it and
// tells the calendar, and logs the failure.
TEST_F(LoopTest, AFailedPushStillCountsWhatItChanged) {
  sign_in("cut@loop.test");
  auto& seams = sync_seams(app->states());
  seams.list_extcal_connections = [](store::Db&) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"w1"};
  };
  struct Case {
    ExtcalPushOutcome push;
    int changed_events;
    int failure_lines;
  };
  for (const auto& c : {Case{{2, "connection reset"}, 1, 1}, Case{{0, "connection reset"}, 0, 1}, Case{{0, {}}, 0, 0}}) {
    seams.extcal_push = [c](commands::AppHandle&, const std::string&) { return c.push; };
    seams.extcal_pull = [](commands::AppHandle&, const std::string&) -> Result<std::uint64_t> { return 0; };
    LogCapture log;
    const auto before = app->events("calendar-changed").size();
    run({good()});
    EXPECT_EQ(app->events("calendar-changed").size() - before, static_cast<std::size_t>(c.changed_events))
        << c.push.count;
    EXPECT_EQ(log.count("extcal: push failed for w1 \u2014 connection reset"), c.failure_lines) << c.push.count;
  }
}

// The home's "syncing" chip goes when a round ends: the account's first, and every one that
// changed something or failed. The quiet rounds of an idle day wake no page.
TEST_F(LoopTest, ARoundEndsWithItsEventUnlessItWasQuietAfterTheFirst) {
  sign_in("ended@loop.test");
  RoundOutcome rejected;
  rejected.session_rejected = true;
  run({good(), good(), unreachable(), good(), applied(2), good(), rejected});
  const auto names = event_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "sync-round-ended"), 4);
}

TEST_F(LoopTest, OneTimeJobs) {
  sign_in("jobs@loop.test");
  sql("DELETE FROM sync_state WHERE key IN ('backfilled', 'derived_ws_repair', 'roam_2_0_8')");
  sql("INSERT INTO calendar_invite_acks(entry_id, status, at) VALUES('e1', 'accepted', 1), ('e2', 'declined', 2), "
      "('e3', 'seen', 3)");
  sql("INSERT INTO calendar_invite_answers(entry_id, status, at) VALUES('e2', 'accepted', 9)");
  sql("INSERT INTO workspace_user_prefs(user_id, workspace_id, default_category_id) VALUES('local', 'w1', 'cat1'), "
      "('local', 'w2', ''), ('local', 'w3', NULL), ('other', 'w4', 'cat4')");
  LogCapture log;
  // Not backfilled: neither job.
  run({good()});
  EXPECT_EQ(state("roam_2_0_8"), std::nullopt);
  EXPECT_EQ(state("derived_ws_repair"), std::nullopt);

  sql("INSERT INTO sync_state(key, value) VALUES('backfilled', '3')");
  sql("CREATE TRIGGER refuse_answer BEFORE INSERT ON calendar_invite_answers BEGIN SELECT RAISE(ABORT, 'no'); END");
  run({good(), good()});
  EXPECT_EQ(state("derived_ws_repair"), "1");
  EXPECT_EQ(log.count("sync: derived-ws repair enqueued"), 1);
  EXPECT_EQ(state("roam_2_0_8"), std::nullopt);
  EXPECT_EQ(log.count("sync: roaming copies failed \u2014 "), 1);

  sql("DROP TRIGGER refuse_answer");
  run({good()});
  EXPECT_EQ(state("roam_2_0_8"), "1");
  EXPECT_EQ(log.count("sync: roaming copies made once - 1 invite answer(s), 1 starred default Task(s)"), 1)
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_invite_answers"), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_invite_answers WHERE entry_id = 'e2' AND status = 'accepted'"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM account_prefs WHERE key LIKE 'default_task.%'"), 1);

  // Tables that are not there count as nothing to copy.
  sql("DELETE FROM sync_state WHERE key = 'roam_2_0_8'");
  sql("DROP TABLE calendar_invite_acks");
  run({good()});
  EXPECT_EQ(state("roam_2_0_8"), "1");
}

}  // namespace
}  // namespace zv::sync
