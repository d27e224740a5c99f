// Another computer's live record travels through the real pull into this install's inbox.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/quit_hooks.h"
#include "core/log.h"
#include "notices/alerts.h"
#include "sync/account_test_support.h"
#include "sync/round.h"
#include "sync/session.h"
#include "sync/sync_loop.h"
#include "sync/pull.h"
#include "timetrack/categories.h"
#include "timetrack/time_entries.h"
#include "timetrack/timer.h"
#include "timetrack/segment_sync.h"
#include "timetrack/timer_services.h"
#include "timetrack/timer_threads.h"

namespace zv::timetrack {
namespace {

class TimerSyncTest : public sync::testing::SyncWorld {
 protected:
  void start_timer_state() {
    TimerEnv env;
    env.account = [this]() -> std::optional<std::string> {
      return sync::current_account_id(app->states().get<sync::SyncSession>());
    };
    app->states().emplace<TimerState>(open_time_store({}, nullptr).value(), std::move(env));
    sync::pull_hooks(app->states()).live = [](commands::AppHandle& a, const sync::LiveRecord& r) {
      timer_take_live_record(a, r.payload, r.id);
    };
  }
  std::vector<std::pair<std::string, std::string>> inbox() {
    auto m = lock_timer(app->states().get<TimerState>());
    return list_live_inbox(m->journal).value();
  }
  Json live_change(const std::string& account, const std::string& device, bool deleted = false) {
    const std::int64_t now = RealClock::instance().now_seconds();
    Json payload{{"device", device},       {"account", account},          {"segment_id", "seg-1"},
                 {"workspace_id", "W"},    {"category_id", "gcat-meeting"}, {"project_id", nullptr},
                 {"started_at_unix", now - 100}, {"duration_seconds", 90},  {"seen_unix", now},
                 {"version", "2.1.4+release-1008-1337"}};
    return Json{{"collection", "time_segments_live"}, {"id", "live-" + device}, {"workspaceId", nullptr},
                {"updatedAt", now * 1000}, {"deleted", deleted}, {"payload", deleted ? Json(nullptr) : payload}};
  }
};

TEST_F(TimerSyncTest, AnotherComputersLiveRecordReachesTheInboxThroughThePull) {
  const std::string account = sign_in_as("timer@user.test");
  start_timer_state();
  control("POST", "/control/sync/changes", {{"accountId", account}, {"changes", Json::array({live_change(account, "laptop")})}});
  auto pulled = call("sync_pull");
  ASSERT_TRUE(pulled) << pulled.error().message;
  auto rows = inbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, "laptop");
  EXPECT_EQ(Json::parse(rows[0].second)["segment_id"], "seg-1");

  // The laptop stopped recording: its change comes back deleted and the row goes.
  control("POST", "/control/sync/changes",
          {{"accountId", account}, {"changes", Json::array({live_change(account, "laptop", true)})}});
  ASSERT_TRUE(call("sync_pull"));
  EXPECT_TRUE(inbox().empty());
}

}  // namespace
}  // namespace zv::timetrack

// ---- the round's time-segment step and the quit upload -----------------------------------------

namespace zv::timetrack {
namespace {

struct Lines {
  Lines() {
    set_log_sink([this](const std::string& line) {
      std::lock_guard l(mutex);
      // Without the time the sink puts first.
      const auto space = line.find(' ');
      all.push_back(space == std::string::npos ? line : line.substr(space + 1));
    });
  }
  ~Lines() { set_log_sink({}); }
  void clear() {
    std::lock_guard l(mutex);
    all.clear();
  }
  std::vector<std::string> with(std::string_view text) {
    std::lock_guard l(mutex);
    std::vector<std::string> out;
    for (const auto& line : all)
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }
  std::mutex mutex;
  std::vector<std::string> all;
};

class SegmentSyncTest : public sync::testing::SyncWorld {
 protected:
  void SetUp() override {
    SyncWorld::SetUp();
    reset_live_send_state();
    account = sign_in_as("segments@user.test");
    TimerEnv env;
    env.account = [this]() -> std::optional<std::string> {
      return sync::current_account_id(app->states().get<sync::SyncSession>());
    };
    app->states().emplace<TimerState>(open_time_store({}, nullptr, clock).value(), std::move(env));
    register_segment_sync(*app);
    sync::pull_hooks(app->states()).live = [](commands::AppHandle& a, const sync::LiveRecord& r) {
      timer_take_live_record(a, r.payload, r.id);
    };
    sql("INSERT OR REPLACE INTO sync_state(key, value) VALUES('seg_reattributed', '1')");
  }
  void TearDown() override {
    reset_live_send_state();
    SyncWorld::TearDown();
  }

  TimerLock timer() { return lock_timer(app->states().get<TimerState>()); }
  std::string closed(std::int64_t start, std::optional<std::string> owner = std::nullopt, const std::string& ws = "W") {
    auto m = timer();
    return insert_manual_segment(m->journal, ws, "gcat-meeting", start, 60, std::nullopt, owner, std::nullopt).value();
  }
  std::optional<TimeSegment> row(const std::string& id) { return read_segment(timer()->journal, id).value(); }
  Result<std::uint64_t> step() {
    auto s = session();
    sync::RoundContext ctx{*app, s->token, s->account_id, {}, clock};
    return sync_time_segments(ctx);
  }
  // The bodies of the pushes the stand-in saw from the `from`th on.
  std::vector<Json> pushes(std::size_t from = 0) {
    std::vector<Json> out;
    auto all = requests("POST /v1/sync/push");
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(Json::parse(all[i]["body"].get<std::string>())["changes"]);
    return out;
  }
  std::vector<std::string> pull_targets() {
    std::vector<std::string> out;
    for (const auto& r : requests("GET /v1/sync/pull")) {
      const std::string t = r["target"];
      if (t.find("collection=time_segments&") != std::string::npos) out.push_back(t);
    }
    return out;
  }
  std::optional<std::string> state(const std::string& key) {
    auto l = db_state().lock("test");
    return sync::sync_state_get(**l, key);
  }
  Json server_segments() {
    return control("GET", "/control/sync/records?collection=time_segments")["records"];
  }
  std::string start_recording(const std::string& ws = "W") {
    timer_start_entry(*app, ws, "gcat-meeting", std::nullopt);
    return timer()->current_segment->id;
  }
  // Another computer's live record reaches the server; this one pulls it and runs the step.
  void live_from(const std::string& device, const std::string& segment, std::int64_t started, std::int64_t seen) {
    Json live{{"device", device},         {"account", account},           {"segment_id", segment},
              {"workspace_id", "W"},       {"category_id", "gcat-meeting"}, {"project_id", nullptr},
              {"started_at_unix", started}, {"duration_seconds", seen - started}, {"seen_unix", seen},
              {"version", "2.1.4+release-1008-1337"}};
    control("POST", "/control/sync/changes",
            {{"accountId", account},
             {"changes", Json::array({Json{{"collection", "time_segments_live"}, {"id", "live-" + device},
                                           {"workspaceId", nullptr}, {"updatedAt", seen * 1000}, {"deleted", false},
                                           {"payload", live}}})}});
    ASSERT_TRUE(call("sync_pull"));
    auto r = step();
    ASSERT_TRUE(r) << r.error().message;
  }
  // An entry of the account reaches the server, recorded elsewhere.
  void entry_from_elsewhere(const std::string& id, std::int64_t started, std::int64_t seconds,
                            const std::string& owner, const std::string& close_reason = "user") {
    Json entry{{"id", id},          {"workspace_id", "W"},   {"category_id", "gcat-meeting"},
               {"started_at_unix", started}, {"duration_seconds", seconds}, {"closed", true},
               {"close_reason", close_reason}, {"note", nullptr}, {"account", owner},
               {"invoice_id", nullptr}, {"project_id", nullptr}};
    control("POST", "/control/sync/changes",
            {{"accountId", account},
             {"changes", Json::array({Json{{"collection", "time_segments"}, {"id", id}, {"workspaceId", "W"},
                                           {"updatedAt", clock.now_ms()}, {"deleted", false}, {"payload", entry}}})}});
  }
  // `device` records an entry for the account: announced live while it runs, then uploaded
  // a round later (or, `close_reason` "recovered-live", rebuilt by a third computer that
  // heard of it; or, not `apart`, both in one round, as one reply could say them), once for
  // each of `entries` entries, each in rounds of its own.
  void computer_of_the_account(const std::string& device, const std::string& close_reason = "user", bool apart = true,
                               int entries = 2) {
    for (int i = 0; i < entries; ++i) {
      const std::int64_t now = clock.now_seconds();
      const std::string entry = fmt::format("{}-earlier-{}", device, i);
      sync::begin_round_mark();
      live_from(device, entry, now - 200, now - 100);
      if (apart) sync::begin_round_mark();
      entry_from_elsewhere(entry, now - 200, 150, account, close_reason);
      auto r = step();
      ASSERT_TRUE(r) << r.error().message;
      clock.advance_ms(1000);
    }
  }
  void set_own_device(const std::string& id) {
    ASSERT_TRUE(timer()->journal.db.execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('device_id', ?1)", id));
  }

  ManualClock clock{1'717'408'800'000};
  std::string account;
  Lines lines;
};

TEST_F(SegmentSyncTest, FinishedEntriesGoUpOldestFirstInBatchesAndAreMarkedSent) {
  std::vector<std::string> ids;
  for (int i = 0; i < 1201; ++i) ids.push_back(closed(1'000'000 - i));  // the last made starts first
  const auto others = closed(5, std::string("someone-else"));
  const auto open = start_recording();
  ASSERT_TRUE(push_time_segments(*app, session()->token, account));

  const auto bodies = pushes();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0].size(), 500u);
  EXPECT_EQ(bodies[1].size(), 500u);
  EXPECT_EQ(bodies[2].size(), 201u);
  EXPECT_EQ(bodies[0][0]["id"], ids.back());
  const auto& first = bodies[0][0];
  EXPECT_EQ(first["collection"], "time_segments");
  EXPECT_EQ(first["workspaceId"], "W");
  EXPECT_EQ(first["deleted"], false);
  // Started long before now: stamped now. Nobody's entry goes up as the signed-in account's.
  EXPECT_EQ(first["updatedAt"], clock.now_ms());
  EXPECT_EQ(first["payload"]["account"], account);
  EXPECT_EQ(first["payload"]["note"], nullptr);
  EXPECT_EQ(first["payload"]["closed"], true);
  for (const auto& body : bodies)
    for (const auto& c : body) {
      EXPECT_NE(c["id"], open);
      EXPECT_NE(c["id"], others);
    }
  EXPECT_EQ(server_segments().size(), 1201u);
  EXPECT_TRUE(row(ids[0])->synced);
  EXPECT_FALSE(row(others)->synced);  // waits for its own account
  EXPECT_FALSE(row(open)->synced);

  // Nothing left: no request at all.
  const auto before = count("POST /v1/sync/push");
  ASSERT_TRUE(push_time_segments(*app, session()->token, account));
  EXPECT_EQ(count("POST /v1/sync/push"), before);
}

TEST_F(SegmentSyncTest, EntryStartingAfterNowAndRebuiltEntryKeepTheirStamps) {
  const std::int64_t later = clock.now_seconds() + 3600;
  const auto future = closed(later);
  LiveRecord r;
  r.segment_id = "rebuilt-1";
  r.workspace_id = "W";
  r.category_id = "gcat-meeting";
  r.started_at_unix = 100;
  r.duration_seconds = 40;
  r.seen_unix = 140;
  ASSERT_TRUE(insert_live_recovered_segment(timer()->journal, r).value());
  ASSERT_TRUE(push_time_segments(*app, session()->token, account));
  const auto body = pushes().at(0);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body[0]["id"], "rebuilt-1");
  EXPECT_EQ(body[0]["updatedAt"], 140'000);  // below both its start and now, kept exactly
  EXPECT_EQ(body[1]["id"], future);
  EXPECT_EQ(body[1]["updatedAt"], later * 1000);
  EXPECT_TRUE(timer_provisional_stamps(*app).empty());
}

TEST_F(SegmentSyncTest, EntryEditedWhileItsBatchIsOnTheWayStaysUnsent) {
  const auto id = closed(100);
  auto listed = timer_unsynced_segments(*app).value();
  ASSERT_TRUE(append_segment_note(timer()->journal, id, "edited meanwhile"));
  EXPECT_EQ(timer_mark_sent_segments_synced(*app, listed).value(), 0);
  EXPECT_FALSE(row(id)->synced);
  listed = timer_unsynced_segments(*app).value();
  EXPECT_EQ(timer_mark_sent_segments_synced(*app, listed).value(), 1);
  EXPECT_TRUE(row(id)->synced);
}

TEST_F(SegmentSyncTest, FailedPushEndsTheStepAndMarksNothing) {
  const auto id = closed(100);
  fault({{"route", "POST /v1/sync/push"}, {"status", 500}});
  auto r = step();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "segment push failed: HTTP 500");
  EXPECT_FALSE(row(id)->synced);
  EXPECT_TRUE(pull_targets().empty());
  // The next round sends it.
  ASSERT_TRUE(step());
  EXPECT_TRUE(row(id)->synced);
}

TEST_F(SegmentSyncTest, LiveRecordGoesOutWhenDue) {
  auto lives = [&](std::size_t from) {
    std::vector<Json> out;
    for (const auto& body : pushes(from))
      for (const auto& c : body)
        if (c["collection"] == "time_segments_live") out.push_back(c);
    return out;
  };
  auto run = [&](const char* what) {
    const auto from = count("POST /v1/sync/push");
    push_live_record(*app, session()->token);
    auto got = lives(from);
    EXPECT_LE(got.size(), 1u) << what;
    return got.empty() ? Json(nullptr) : got[0];
  };
  const std::string device = device_id(timer()->journal).value();

  auto stop = run("first run, nothing recorded");
  ASSERT_TRUE(stop.is_object());
  EXPECT_EQ(stop["id"], "live-" + device);
  EXPECT_EQ(stop["workspaceId"], nullptr);
  EXPECT_EQ(stop["payload"]["segment_id"], nullptr);
  EXPECT_EQ(stop["payload"]["seen_unix"], clock.now_seconds());
  EXPECT_EQ(stop["payload"]["version"], "2.1.4+release-1008-1337");
  EXPECT_TRUE(run("nothing recorded, stop already accepted").is_null());

  const auto seg = start_recording();
  clock.advance_ms(29'000);
  EXPECT_TRUE(run("29 s").is_null());
  clock.advance_ms(1'000);
  auto running = run("30 s");
  ASSERT_TRUE(running.is_object());
  EXPECT_EQ(running["payload"]["segment_id"], seg);
  EXPECT_EQ(running["payload"]["duration_seconds"], 30);
  EXPECT_EQ(running["payload"]["workspace_id"], "W");
  EXPECT_EQ(running["payload"]["account"], account);
  clock.advance_ms(29'999);
  EXPECT_TRUE(run("29,999 ms after").is_null());
  // Not accepted: nothing remembered, the same decision next time.
  clock.advance_ms(1);
  fault({{"route", "POST /v1/sync/push"}, {"status", 500}});
  push_live_record(*app, session()->token);
  EXPECT_TRUE(run("after the refused one").is_object());

  // A new entry is announced only once it has run 30 s.
  clock.advance_ms(40'000);
  const auto next = start_recording("W2");
  clock.advance_ms(10'000);
  EXPECT_TRUE(run("new entry at 10 s").is_null());
  clock.advance_ms(20'000);
  EXPECT_EQ(run("new entry at 30 s")["payload"]["segment_id"], next);

  pause_timer(*app);
  EXPECT_EQ(run("stopped")["payload"]["segment_id"], nullptr);
  EXPECT_TRUE(run("stopped again").is_null());
}

TEST_F(SegmentSyncTest, TombstonesGoInBatchesOfFiveHundredWithOneStamp) {
  std::vector<std::string> ids;
  for (int i = 0; i < 1001; ++i) ids.push_back(closed(100 + i));
  ASSERT_TRUE(delete_segment_with_tombstone(timer()->journal, ids));
  ASSERT_TRUE(step());
  std::vector<Json> batches;
  for (const auto& body : pushes())
    if (!body.empty() && body[0]["deleted"] == true) batches.push_back(body);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 500u);
  EXPECT_EQ(batches[1].size(), 500u);
  EXPECT_EQ(batches[2].size(), 1u);
  EXPECT_EQ(batches[0][0]["payload"], Json::object());
  EXPECT_EQ(batches[0][0]["workspaceId"], "W");
  EXPECT_EQ(batches[0][0]["updatedAt"], batches[2][0]["updatedAt"]);
  EXPECT_EQ(lines.with("time entry deletions tombstoned"),
            (std::vector<std::string>{"sync: 500 time entry deletions tombstoned",
                                      "sync: 500 time entry deletions tombstoned",
                                      "sync: 1 time entry deletions tombstoned"}));
  EXPECT_TRUE(timer_list_tombstones(*app).value().empty());

  // A refused batch ends the step before the pull and keeps its tombstones.
  const auto last = closed(5);
  ASSERT_TRUE(delete_segment_with_tombstone(timer()->journal, {last}));
  ASSERT_TRUE(push_time_segments(*app, session()->token, account));
  fault({{"route", "POST /v1/sync/push"}, {"status", 500}});
  const auto pulls = pull_targets().size();
  auto r = step();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "segment tombstone push failed: HTTP 500");
  EXPECT_EQ(timer_list_tombstones(*app).value().size(), 1u);
  EXPECT_EQ(pull_targets().size(), pulls);
}

TEST_F(SegmentSyncTest, IntegrityFindingsOfThisAccountGoUpInOneRequest) {
  auto finding = [&](std::string id, std::optional<std::string> owner, std::optional<std::string> detail) {
    IntegrityEvent e;
    e.id = std::move(id);
    e.at_unix = 500;
    e.kind = "unrecorded";
    e.cause = "no heartbeat";
    e.from_unix = 100;
    e.to_unix = 400;
    e.seconds = 300;
    e.account = std::move(owner);
    e.detail = std::move(detail);
    ASSERT_TRUE(record_integrity_event(timer()->journal, e));
  };
  push_live_record(*app, session()->token);  // the first run's stop record is out of the way
  finding("mine", account, "not json {");
  finding("nobodys", std::nullopt, R"({"categoryId":"gcat-meeting"})");
  finding("theirs", std::string("someone-else"), std::nullopt);

  fault({{"route", "POST /v1/sync/push"}, {"status", 403}});
  // The segment push has nothing to send, so the refused request is the findings'.
  ASSERT_TRUE(step());
  EXPECT_EQ(lines.with("integrity log not accepted").at(0), "sync: integrity log not accepted - HTTP 403");
  EXPECT_EQ(pull_targets().size(), 1u);  // the pull still ran

  const auto from = count("POST /v1/sync/push");
  ASSERT_TRUE(step());
  const auto body = pushes(from).at(0);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body[0]["collection"], "timer_integrity");
  EXPECT_EQ(body[0]["workspaceId"], nullptr);
  EXPECT_EQ(body[0]["payload"]["detail"], nullptr);
  EXPECT_EQ(body[1]["payload"]["detail"]["categoryId"], "gcat-meeting");
  EXPECT_FALSE(body[0]["payload"].contains("account"));
  EXPECT_EQ(body[0]["payload"]["seconds"], 300);
  const auto left = list_unsynced_integrity_events(timer()->journal, std::string("someone-else")).value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "theirs");
}

TEST_F(SegmentSyncTest, TheCursorAsStoredAndTheOneTimeReset) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> marker;
    std::string since;
  } cases[] = {{std::nullopt, "1", "since=0&"}, {"", "1", "since=0&"},       {"+", "1", "since=0&"},
               {"abc", "1", "since=0&"},        {"-5", "1", "since=-5&"},    {"+7", "1", "since=7&"},
               {"9000", "0", "since=9000&"},    {"9000", std::nullopt, "since=0&"}};
  for (const auto& c : cases) {
    sql("DELETE FROM sync_state WHERE key IN ('seg_cursor', 'seg_reattributed')");
    if (c.stored) sql("INSERT INTO sync_state(key, value) VALUES('seg_cursor', '" + *c.stored + "')");
    if (c.marker) sql("INSERT INTO sync_state(key, value) VALUES('seg_reattributed', '" + *c.marker + "')");
    const auto before = pull_targets().size();
    ASSERT_TRUE(step());
    const auto targets = pull_targets();
    ASSERT_EQ(targets.size(), before + 1);
    EXPECT_NE(targets.back().find(c.since), std::string::npos) << c.stored.value_or("(none)") << " -> " << targets.back();
    EXPECT_NE(targets.back().find("limit=1000"), std::string::npos);
    if (!c.marker) {
      auto l = db_state().lock("test");
      EXPECT_EQ(sync::sync_state_get(**l, "seg_reattributed"), "1");
    }
  }
}

TEST_F(SegmentSyncTest, PullAppliesPagesAndKeepsWhatIsOpenOrUnsent) {
  // Local: an open entry, an unsent one, and a sent one stamped with an invoice.
  const auto open = start_recording();
  const auto unsent = closed(200, std::string("someone-else"));  // never pushed under this account
  const auto stamped = closed(300);
  ASSERT_TRUE(mark_segment_synced(timer()->journal, {stamped}));
  ASSERT_TRUE(timer()->journal.db.execute("UPDATE time_segments SET invoice_id = 'inv-1' WHERE id = ?1", stamped));
  auto seg = [&](const std::string& id, std::int64_t duration) {
    return Json{{"id", id},         {"workspace_id", "W"}, {"category_id", "gcat-meeting"}, {"started_at_unix", 10},
                {"duration_seconds", duration}, {"closed", true}, {"invoice_id", nullptr}};
  };
  auto change = [](const std::string& id, Json payload, bool deleted = false) {
    return Json{{"collection", "time_segments"}, {"id", id}, {"deleted", deleted}, {"payload", payload}, {"updatedAt", 1}};
  };
  Json no_category = seg("bad", 5);
  no_category.erase("category_id");
  Json page1{{"changes", Json::array({change("new-1", seg("new-1", 77)), change(open, seg(open, 9999)),
                                       change(unsent, seg(unsent, 9999)), change(stamped, seg(stamped, 123)),
                                       change("bad", no_category), change("unknown", Json::object(), true)})},
             {"cursor", 41},
             {"hasMore", true}};
  fault({{"route", "GET /v1/sync/pull"}, {"status", 200}, {"json", page1}});
  fault({{"route", "GET /v1/sync/pull"}, {"status", 401}});
  auto r = step();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "auth401: segment pull rejected (session expired)");
  // The first page stays applied, its cursor stored; the second asked from it.
  EXPECT_EQ(row("new-1")->duration_seconds, 77);
  EXPECT_TRUE(row("new-1")->synced);
  EXPECT_FALSE(row(open)->closed);
  EXPECT_EQ(row(unsent)->duration_seconds, 60);
  // On an invoice here: its billed seconds are the invoice's, and go out again over the copy.
  EXPECT_EQ(row(stamped)->duration_seconds, 60);
  EXPECT_EQ(row(stamped)->invoice_id, "inv-1");
  EXPECT_FALSE(row(stamped)->synced);
  EXPECT_FALSE(row("bad"));
  EXPECT_TRUE(lines.with("skipped").empty());
  EXPECT_EQ(state("seg_cursor"), "41");
  EXPECT_NE(pull_targets().back().find("since=41&"), std::string::npos);

  // A reply without "hasMore" is unreadable: nothing of it applied, the cursor kept.
  fault({{"route", "GET /v1/sync/pull"},
         {"status", 200},
         {"json", {{"changes", Json::array({change("new-2", seg("new-2", 5))})}, {"cursor", 99}}}});
  EXPECT_FALSE(step());
  EXPECT_FALSE(row("new-2"));
  EXPECT_EQ(state("seg_cursor"), "41");

  // The stand-in's own page: the count is every change of every page.
  fault({{"route", "GET /v1/sync/pull"}, {"status", 200}, {"json", page1}});
  auto counted = step();
  ASSERT_TRUE(counted) << counted.error().message;
  EXPECT_GE(*counted, 6u);
  fault({{"route", "GET /v1/sync/pull"}, {"status", 426}});
  EXPECT_EQ(step().error().message, "upgrade426: segment pull rejected (version below server minimum)");
}

TEST_F(SegmentSyncTest, AnotherComputersEntriesArriveAndItsUnfinishedOneIsRebuilt) {
  const std::int64_t now = clock.now_seconds();
  Json finished{{"id", "laptop-seg"},       {"workspace_id", "W"}, {"category_id", "gcat-meeting"},
                {"started_at_unix", now - 7200}, {"duration_seconds", 1800}, {"closed", true},
                {"close_reason", "user"},    {"note", nullptr},  {"account", account},
                {"invoice_id", nullptr},     {"project_id", nullptr}};
  Json live{{"device", "laptop"},          {"account", account},           {"segment_id", "laptop-live"},
            {"workspace_id", "W"},          {"category_id", "gcat-meeting"}, {"project_id", nullptr},
            {"started_at_unix", now - 900}, {"duration_seconds", 600},       {"seen_unix", now - 300},
            {"version", "2.1.4+release-1008-1337"}};
  control("POST", "/control/sync/changes",
          {{"accountId", account},
           {"changes", Json::array({Json{{"collection", "time_segments"}, {"id", "laptop-seg"}, {"workspaceId", "W"},
                                         {"updatedAt", now * 1000}, {"deleted", false}, {"payload", finished}},
                                    Json{{"collection", "time_segments_live"}, {"id", "live-laptop"},
                                         {"workspaceId", nullptr}, {"updatedAt", now * 1000}, {"deleted", false},
                                         {"payload", live}}})}});
  ASSERT_TRUE(call("sync_pull"));  // the account pull fills the live inbox
  const auto wakes = sync::sync_soon_wakes();
  auto r = step();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(row("laptop-seg")->duration_seconds, 1800);
  const auto rebuilt = row("laptop-live");
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->duration_seconds, 600);
  EXPECT_EQ(rebuilt->close_reason, "recovered-live");
  EXPECT_EQ(rebuilt->account, account);
  EXPECT_FALSE(app->events("time-today-changed").empty());
  EXPECT_GT(sync::sync_soon_wakes(), wakes);
  // The rebuilt entry goes up at the next round with its provisional stamp.
  ASSERT_TRUE(step());
  EXPECT_TRUE(row("laptop-live")->synced);

  // A later record the laptop made of the same entry before it fell silent comes after the
  // rebuild (the laptop's uploads were late): the rebuilt entry holds all of it and goes up
  // again. An older or shorter one after that changes nothing.
  const struct {
    const char* what;
    std::int64_t duration, seen_ago, expected;
  } later[] = {
      {"a later, longer record", 700, 11 + kLiveSilenceSeconds, 700},
      {"an older record", 650, 250, 700},
      {"a shorter one seen later", 680, 1 + kLiveSilenceSeconds, 700},
  };
  std::int64_t n = 0;
  for (const auto& c : later) {
    SCOPED_TRACE(c.what);
    Json again = live;
    again["duration_seconds"] = c.duration;
    again["seen_unix"] = now - c.seen_ago;
    control("POST", "/control/sync/changes",
            {{"accountId", account},
             {"changes", Json::array({Json{{"collection", "time_segments_live"}, {"id", "live-laptop"},
                                           {"workspaceId", nullptr}, {"updatedAt", now * 1000 + ++n}, {"deleted", false},
                                           {"payload", again}}})}});
    ASSERT_TRUE(call("sync_pull"));
    ASSERT_TRUE(step());
    EXPECT_EQ(row("laptop-live")->duration_seconds, c.expected);
    EXPECT_EQ(row("laptop-live")->close_reason, "recovered-live");
    ASSERT_TRUE(step());
    EXPECT_TRUE(row("laptop-live")->synced);
  }
}

// An entry from another computer that ends before it starts was never recorded as it says:
// it is set aside, and so is a recorded one that ends further ahead of the present than a
// clock can be off. One that ends a little ahead hides no minute the user recorded here (one
// typed by hand for a later day is taken as typed): it waits, uncounted, until this
// computer's clock has passed its end (a computer whose clock runs a little ahead loses
// nothing), and counts from then on.
TEST_F(SegmentSyncTest, AnEntryFromElsewhereEndingAfterThePresentOrBeforeItStartsIsSetAside) {
  // Two minutes the user recorded, ending a minute ago.
  const std::int64_t now = clock.now_seconds();
  const std::int64_t started = now - 180;
  const std::string mine = "mine";
  {
    TimeSegment own;
    own.id = mine;
    own.workspace_id = "W";
    own.category_id = "gcat-meeting";
    own.started_at_unix = started;
    own.duration_seconds = 120;
    own.closed = true;
    own.close_reason = "user";
    own.account = account;
    ASSERT_TRUE(insert_pulled_segment(timer()->journal, own));
  }
  entry_from_elsewhere("future", started - 60, now + 3600 - (started - 60), account);
  entry_from_elsewhere("soon", started - 60, now + 120 - (started - 60), account);
  entry_from_elsewhere("backwards", started - 600, -30, account);
  entry_from_elsewhere("past", started - 900, 300, account);
  // Typed by hand on the other computer, for later today or for a day two months on: taken as
  // typed there, so here too. One recorded 95 years ahead is past the bounds: set aside.
  entry_from_elsewhere("planned", now + 22 * 3600, 3600, account, "manual");
  entry_from_elsewhere("planned-far", now + 66 * 86400, 3600, account, "manual");
  entry_from_elsewhere("absurd", now + 95LL * 365 * 86400, 3600, account);
  auto r = step();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(row("planned"));
  EXPECT_TRUE(row("planned-far"));
  EXPECT_FALSE(row("absurd"));
  EXPECT_EQ(lines.with("sync: set aside time_segments:absurd - it ends more than a day after this computer's clock").size(),
            1u);
  EXPECT_FALSE(row("future"));
  EXPECT_EQ(
      lines.with("sync: set aside time_segments:future - it ends more than five minutes after this computer's clock")
          .size(),
      1u);
  EXPECT_FALSE(row("soon"));
  EXPECT_FALSE(row("backwards"));
  EXPECT_TRUE(row("past"));
  EXPECT_EQ(lines.with("sync: time entry soon ends after this computer's clock - held").size(), 1u);
  EXPECT_EQ(lines.with("sync: set aside time_segments:backwards - it ends before it starts").size(), 1u);
  // The timesheet counts the user's two minutes, and today nothing more than what was recorded.
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE(ensure_categories_schema(**l));
  }
  const auto listed = list_time_entries_rows(*app, "W", started - 3600, now + 7200);
  ASSERT_TRUE(listed) << listed.error().message;
  const auto& rows = *listed;
  std::int64_t counted = 0;
  for (const auto& e : rows) {
    if (e.id == mine) {
      EXPECT_EQ(e.duration_seconds, 120);
    }
    counted += e.duration_seconds;
  }
  EXPECT_EQ(counted, 120 + 300);

  // A round later, still ahead: still held. Once the clock has passed its end, it counts;
  // what was set aside never does.
  ASSERT_TRUE(step());
  EXPECT_FALSE(row("soon"));
  clock.advance_ms(3600 * 1000);
  ASSERT_TRUE(step());
  EXPECT_TRUE(row("soon"));
  EXPECT_FALSE(row("future"));
  EXPECT_FALSE(row("backwards"));
  EXPECT_EQ(lines.with("sync: time entry soon held until this computer's clock passed its end").size(), 1u);
}

// Time from elsewhere is bounded by what a clock can be off. A recorded entry that ends more
// than five minutes after this computer's clock is set aside at once and listed, whatever
// else waits; within them it is held until the clock passes its end; within the minute of
// leeway it is written at once. Nothing that waits or is set aside stops the pull: the entry
// behind them arrives in the same step.
TEST_F(SegmentSyncTest, EntriesAheadOfTheClockAreSetAsideOrHeldAndThePullGoesOn) {
  struct Case {
    const char* what;
    std::int64_t ends_after_now;
    int entries;
    std::size_t held;
    std::size_t set_aside;
  };
  const Case cases[] = {
      {"ten minutes ahead", 600, 1, 0, 1},
      {"23 hours ahead, a thousand of them", 23 * 3600, 1000, 0, 1000},
      {"two minutes ahead, 1,001 of them", 120, 1001, kSegmentsHeldAhead, 1},
      {"one second past the few minutes", kClockOffMaxSeconds + 1, 1, 0, 1},
      {"at the few minutes", kClockOffMaxSeconds, 1, 1, 0},
      {"one second within the few minutes", kClockOffMaxSeconds - 1, 1, 1, 0},
      {"one second past the leeway", kClockLeewaySeconds + 1, 1, 1, 0},
      {"at the leeway", kClockLeewaySeconds, 1, 0, 0},
  };
  auto rows = [&] {
    return timer()->journal.db.query_value<std::int64_t>("SELECT COUNT(*) FROM time_segments").value().value_or(-1);
  };
  auto held = [&] { return Json::parse(state("seg_ahead").value_or("{}")).size(); };
  auto aside = [&] {
    return static_cast<std::size_t>(number("SELECT COUNT(*) FROM sync_set_aside WHERE collection = 'time_segments'"));
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    const std::int64_t now = clock.now_seconds();
    Json changes = Json::array();
    auto add = [&](const std::string& id, std::int64_t start, std::int64_t seconds) {
      Json entry{{"id", id},          {"workspace_id", "W"},   {"category_id", "gcat-meeting"},
                 {"started_at_unix", start}, {"duration_seconds", seconds}, {"closed", true},
                 {"close_reason", "user"}, {"note", nullptr}, {"account", account},
                 {"invoice_id", nullptr}, {"project_id", nullptr}};
      changes.push_back({{"collection", "time_segments"}, {"id", id}, {"workspaceId", "W"},
                         {"updatedAt", clock.now_ms()}, {"deleted", false}, {"payload", entry}});
    };
    for (int i = 0; i < c.entries; ++i) add(fmt::format("c{}-{:04}", n, i), now - 600, 600 + c.ends_after_now);
    add(fmt::format("c{}-behind", n), now - 600, 300);
    // The stand-in takes 500 a request, in order.
    for (std::size_t at = 0; at < changes.size(); at += 500) {
      Json part(changes.begin() + at, changes.begin() + std::min(changes.size(), at + 500));
      control("POST", "/control/sync/changes", {{"accountId", account}, {"changes", part}});
    }
    const auto rows_before = rows();
    const auto aside_before = aside();
    auto r = step();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(row(fmt::format("c{}-behind", n)));
    EXPECT_EQ(held(), c.held);
    EXPECT_EQ(aside() - aside_before, c.set_aside);
    const auto written = static_cast<std::size_t>(c.entries) - c.held - c.set_aside;
    EXPECT_EQ(rows() - rows_before, static_cast<std::int64_t>(written) + 1);
    EXPECT_TRUE(lines.with("the pull of time entries stops").empty());
    // Once the clock has passed their ends, the held entries count; what was set aside never.
    clock.advance_ms((kClockOffMaxSeconds + 1) * 1000);
    ASSERT_TRUE(step());
    EXPECT_EQ(held(), 0u);
    EXPECT_EQ(rows() - rows_before, static_cast<std::int64_t>(c.entries - c.set_aside) + 1);
  }
  // Listed where the user sees what could not be read here.
  const Json listed = call("sync_set_aside_list").value();
  std::size_t entries = 0;
  for (const auto& e : listed)
    if (e["collection"] == "time_segments") ++entries;
  EXPECT_EQ(entries, aside());
}

// Entries an older build held ahead past the bounds (an end an hour or 95 years on) are set
// aside when looked at again, never counted; one within them waits on.
TEST_F(SegmentSyncTest, EntriesHeldPastTheBoundsByAnOlderBuildAreSetAside) {
  const std::int64_t now = clock.now_seconds();
  auto payload = [&](const std::string& id, std::int64_t start, std::int64_t seconds) {
    return Json{{"id", id},          {"workspace_id", "W"},   {"category_id", "gcat-meeting"},
                {"started_at_unix", start}, {"duration_seconds", seconds}, {"closed", true},
                {"close_reason", "user"}, {"note", nullptr}, {"account", account},
                {"invoice_id", nullptr}, {"project_id", nullptr}};
  };
  const Json held{{"far", payload("far", now + 95LL * 365 * 86400, 3600)},
                  {"later", payload("later", now, 3600)},
                  {"soon", payload("soon", now, 120)}};
  {
    auto l = db_state().lock("test");
    ASSERT_TRUE(sync::sync_state_set(**l, "seg_ahead", held.dump()));
  }
  ASSERT_TRUE(step());
  EXPECT_FALSE(row("far"));
  EXPECT_FALSE(row("soon"));
  EXPECT_EQ(lines.with("sync: set aside time_segments:far - it ends more than a day after this computer's clock").size(),
            1u);
  EXPECT_FALSE(row("later"));
  EXPECT_EQ(
      lines.with("sync: set aside time_segments:later - it ends more than five minutes after this computer's clock")
          .size(),
      1u);
  const Json left = Json::parse(state("seg_ahead").value_or("{}"));
  EXPECT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.contains("soon"));
}

// An entry held ahead of the clock gives way to a newer version of it, or to its deletion.
TEST_F(SegmentSyncTest, ANewerVersionOfAnEntryHeldAheadTakesItsPlace) {
  const std::int64_t now = clock.now_seconds();
  entry_from_elsewhere("moved", now - 600, 120 + 600, account);
  entry_from_elsewhere("far", now - 600, 3600 + 600, account);
  ASSERT_TRUE(step());
  EXPECT_FALSE(row("moved"));
  EXPECT_FALSE(row("far"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_set_aside WHERE id = 'far'"), 1);
  // The other computer's clock was put right: the entries now end five minutes ago, and what
  // was set aside is listed no more.
  clock.advance_ms(1000);
  entry_from_elsewhere("moved", now - 600, 300, account);
  entry_from_elsewhere("far", now - 600, 300, account);
  ASSERT_TRUE(step());
  ASSERT_TRUE(row("moved"));
  EXPECT_EQ(row("moved")->duration_seconds, 300);
  ASSERT_TRUE(row("far"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM sync_set_aside WHERE id = 'far'"), 0);
  // Nothing older comes back once the clock passes the first version's end.
  clock.advance_ms(7200 * 1000);
  ASSERT_TRUE(step());
  EXPECT_EQ(row("moved")->duration_seconds, 300);
}

// The clocks of today's time beside the home cards and in the toolbar follow what the pull
// brings: an entry recorded elsewhere, or removed elsewhere, tells its workspace's today anew.
TEST_F(SegmentSyncTest, EntriesThePullBringsOrRemovesTellTheirWorkspacesToday) {
  const std::int64_t now = clock.now_seconds();
  const auto told = [&](const std::string& ws) {
    std::vector<std::int64_t> out;
    for (const auto& e : app->events("time-today-changed"))
      if (e["workspaceId"] == ws) out.push_back(e["seconds"].get<std::int64_t>());
    return out;
  };
  entry_from_elsewhere("laptop-w", now - 400, 300, account);
  Json other{{"id", "laptop-v"},       {"workspace_id", "V"}, {"category_id", "gcat-meeting"},
             {"started_at_unix", now - 400}, {"duration_seconds", 120}, {"closed", true},
             {"close_reason", "user"}, {"note", nullptr},  {"account", account},
             {"invoice_id", nullptr},  {"project_id", nullptr}};
  control("POST", "/control/sync/changes",
          {{"accountId", account},
           {"changes", Json::array({Json{{"collection", "time_segments"}, {"id", "laptop-v"}, {"workspaceId", "V"},
                                         {"updatedAt", clock.now_ms()}, {"deleted", false}, {"payload", other}}})}});
  ASSERT_TRUE(step());
  ASSERT_TRUE(row("laptop-w"));
  ASSERT_EQ(told("W").size(), 1u);
  EXPECT_EQ(told("W").back(), timer_today_seconds(*app, "W"));
  ASSERT_EQ(told("V").size(), 1u);
  EXPECT_EQ(told("V").back(), timer_today_seconds(*app, "V"));

  // A round that brings nothing tells nothing.
  ASSERT_TRUE(step());
  EXPECT_EQ(told("W").size(), 1u);

  // Removed on the other computer: W is told again, V is not.
  control("POST", "/control/sync/changes",
          {{"accountId", account},
           {"changes", Json::array({Json{{"collection", "time_segments"}, {"id", "laptop-w"}, {"workspaceId", "W"},
                                         {"updatedAt", clock.now_ms() + 1}, {"deleted", true},
                                         {"payload", Json::object()}}})}});
  ASSERT_TRUE(step());
  EXPECT_FALSE(row("laptop-w"));
  ASSERT_EQ(told("W").size(), 2u);
  EXPECT_EQ(told("W").back(), timer_today_seconds(*app, "W"));
  EXPECT_EQ(told("V").size(), 1u);
}

// One person with two computers open: when another computer of the account (live, and
// known from the entries it recorded) starts recording after this one, this one stops within
// the round and keeps all it recorded; the person's minutes are counted once where both
// entries cover them. It records again only on an input here after it stopped.
TEST_F(SegmentSyncTest, AnotherComputerStartingLaterStopsThisOneWhichKeepsWhatItRecorded) {
  auto& s = app->states().get<TimerState>();
  std::optional<std::int64_t> idle = 0;
  s.env.idle_seconds = [&] { return idle; };
  s.env.foreground = [] { return Foreground{Foreground::workspace, "W"}; };
  const auto pass = [&](std::int64_t seconds) {
    for (std::int64_t done = 0; done < seconds; done += 15) {
      clock.advance_ms(15'000);
      (void)timer_status_now(*app);
    }
  };
  notices::clear_unseen_alerts();
  computer_of_the_account("laptop");
  // What came before today's first minute is none of this test's figures.
  clock.advance_ms(24 * 3600 * 1000);

  const std::int64_t t0 = clock.now_seconds();
  const auto here = start_recording();
  pass(60);
  // The laptop has been recording since before this one started: this one goes on.
  live_from("laptop", "laptop-early", t0 - 30, t0 + 60);
  EXPECT_EQ(timer()->current_segment->id, here);

  // The laptop starts again 90 s in; the record arrives 60 s later.
  pass(90);
  const auto statuses = app->events("timer-status").size();
  live_from("laptop", "laptop-late", t0 + 90, t0 + 150);
  EXPECT_FALSE(timer()->current_segment);
  const auto ended = row(here);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->closed);
  EXPECT_EQ(ended->close_reason, "displaced");
  EXPECT_EQ(ended->started_at_unix, t0);
  EXPECT_EQ(ended->duration_seconds, 150);
  EXPECT_FALSE(ended->synced);
  ASSERT_GT(app->events("timer-status").size(), statuses);
  EXPECT_EQ(app->events("timer-status").back()["tracking"], false);
  const auto told = notices::unseen_alerts();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].title, "Recording moved to your other computer");
  EXPECT_EQ(told[0].body,
            "You started recording on another computer of your account, so this one stopped. The 3m it recorded "
            "stays in your timesheet; minutes both computers recorded count once.");
  // The laptop's entry arrives: the minutes both recorded count once.
  entry_from_elsewhere("laptop-late", t0 + 90, 120, account);
  ASSERT_TRUE(step());
  EXPECT_EQ(row(here)->duration_seconds, 150);
  EXPECT_EQ(timer_today_seconds(*app, "W"), 210);
  // Healing: the last input here was before this one stopped, so nothing restarts, be it
  // before the laptop started or after (an input this computer recorded before it heard of
  // the laptop's entry).
  for (const std::int64_t last_input : {t0 + 89, t0 + 91, t0 + 149}) {
    idle = clock.now_seconds() - last_input;
    heal_timer(*app);
    EXPECT_FALSE(timer()->current_segment) << "an input at t0+" << last_input - t0;
  }
  idle = std::nullopt;  // unknown input says nothing either
  heal_timer(*app);
  EXPECT_FALSE(timer()->current_segment);
  // The user comes back to this computer: it records again, from now.
  clock.advance_ms(10'000);
  idle = 5;
  heal_timer(*app);
  const auto again = timer()->current_segment;
  ASSERT_TRUE(again);
  EXPECT_EQ(row(again->id)->started_at_unix, clock.now_seconds());
  // The laptop's same record, judged again, stops nothing newer than it.
  live_from("laptop", "laptop-late", t0 + 90, t0 + 150);
  EXPECT_TRUE(timer()->current_segment);
  EXPECT_EQ(notices::unseen_alerts().size(), 1u);
  notices::clear_unseen_alerts();
}

// Whose record stops this computer: only a computer the account's entries have shown to be
// one of its own, and only for an entry started after this one's, or in the same second by
// the install whose id sorts after this one's (the larger id keeps recording, so both
// computers decide alike).
TEST_F(SegmentSyncTest, WhichComputersRecordStopsThisOne) {
  set_own_device("m-here");
  notices::clear_unseen_alerts();
  computer_of_the_account("a-before");
  computer_of_the_account("z-after");
  computer_of_the_account("rebuilt-only", "recovered-live");
  computer_of_the_account("one-round", "user", false);
  computer_of_the_account("one-entry", "user", true, 1);
  struct Case {
    const char* what;
    std::string device;
    std::int64_t started;  // from this entry's start
    bool stops;
    bool told;  // a live record alone: the user hears of it, and nothing stops
  } cases[] = {
      {"a device the account's entries never showed, 20 s after", "forged", 20, false, true},
      {"a device whose entry came in only as another computer rebuilt it", "rebuilt-only", 20, false, true},
      {"a device whose live record and entry came in one round", "one-round", 20, false, true},
      {"a device one entry of which came in, in one round", "one-entry", 20, false, true},
      {"a known computer, a second before", "z-after", -1, false, false},
      {"a known computer sorting before this one, the same second", "a-before", 0, false, false},
      {"a known computer sorting after this one, the same second", "z-after", 0, true, true},
      {"a known computer, a second after", "a-before", 1, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(timer()->journal.db.exec("DELETE FROM live_inbox"));
    const auto here = start_recording();
    const std::int64_t start = timer()->current_start_unix;
    clock.advance_ms(60'000);
    live_from(c.device, c.device + "-live-" + std::to_string(n++), start + c.started, clock.now_seconds());
    EXPECT_EQ(!timer()->current_segment, c.stops);
    timer_close_current(*app);
    // Stopped or not, what was recorded here is all there.
    EXPECT_EQ(row(here)->close_reason, std::string(c.stops ? "displaced" : "user"));
    EXPECT_EQ(row(here)->duration_seconds, 60);
    const auto alerts = notices::unseen_alerts();
    ASSERT_EQ(alerts.size(), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_EQ(alerts[0].title,
                c.stops ? "Recording moved to your other computer" : "Another computer says it is recording");
    }
    notices::clear_unseen_alerts();
  }
}

TEST_F(SegmentSyncTest, QuitUploadSaysWhatBecameOfTheEntries) {
  struct Case {
    const char* name;
    Json fault;
    bool signed_out;
    std::string line;
  } cases[] = {
      {"ok", nullptr, false, "quit: time entries uploaded"},
      {"error", {{"route", "POST /v1/sync/push"}, {"status", 500}}, false,
       "quit: time entries not uploaded (segment push failed: HTTP 500) - they go up at the next launch"},
      {"hanging", {{"route", "POST /v1/sync/push"}, {"delayMs", 4'000}}, false,
       "quit: upload timed out - time entries go up at the next launch"},
      {"signed out", nullptr, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = closed(100);
    if (!c.fault.is_null()) fault(c.fault);
    if (c.signed_out) {
      ASSERT_TRUE(call("sync_sign_out"));
    }
    lines.clear();
    commands::QuitHooks hooks;
    hooks.add("upload_time_entries_at_quit", kQuitUploadBound,
              [this](std::stop_token stop) { upload_time_entries_at_quit(*app, std::move(stop)); });
    const auto outcome = hooks.run_all();
    ASSERT_EQ(outcome.size(), 1u);
    std::vector<std::string> said;
    for (const auto& line : lines.with("quit: "))
      if (line.find("upload") != std::string::npos || line.find("time entries") != std::string::npos)
        said.push_back(line);
    std::erase_if(said, [](const std::string& l) { return l.find("upload_time_entries_at_quit") != std::string::npos; });
    if (c.line.empty()) {
      EXPECT_TRUE(said.empty());
    } else {
      ASSERT_EQ(said.size(), 1u);
      EXPECT_EQ(said[0], c.line);
    }
    EXPECT_EQ(outcome[0].overran, std::string_view(c.name) == "hanging");
    EXPECT_EQ(row(id)->synced, std::string_view(c.name) == "ok");
    control("DELETE", "/control/faults");
    if (!c.signed_out) {
      ASSERT_TRUE(push_time_segments(*app, session()->token, account));
    }
  }
  // The program's list holds the hook once, with its bound.
  EXPECT_EQ(commands::quit_hooks(app->states()).names(), std::vector<std::string>{"upload_time_entries_at_quit"});
}

}  // namespace
}  // namespace zv::timetrack

namespace zv::timetrack {
namespace {

// Through the round's frame: the step's count joins the round's, its failure is logged with
// the segment text and marks an expired session.
TEST_F(SegmentSyncTest, TheRoundRunsTheStepInItsSlot) {
  ASSERT_NE(sync::round_steps(app->states()).step(sync::RoundSlot::time_segments), nullptr);
  closed(100);
  auto s = session();
  auto out = sync::run_sync_round(*app, s->token, s->account_id, {}, clock);
  EXPECT_EQ(out.applied_count, 1u);  // this computer's own entry, pulled back once
  EXPECT_FALSE(out.session_rejected);

  fault({{"route", "GET /v1/sync/pull"}, {"status", 401}});
  out = sync::run_sync_round(*app, s->token, s->account_id, {}, clock);
  EXPECT_TRUE(out.session_rejected);
  EXPECT_EQ(out.applied_count, 0u);
  EXPECT_EQ(lines.with("segment sync failed").at(0),
            "sync: segment sync failed \u2014 auth401: segment pull rejected (session expired)");
}

}  // namespace
}  // namespace zv::timetrack

// ---- one person's entries on two computers -------------------------------------------------------

#include "commands/test_app_handle.h"
#include "platform/headless/headless_platform.h"
#include "store/account_db.h"
#include "sync/account.h"
#include "sync/push.h"
#include "sync/replaced.h"

namespace zv::timetrack {
namespace {

// The world's application is the desk (its clock the fixture's); the laptop is a second
// computer of the same account, with its own data folder, account database, time journal
// and clock, signed in through the stand-in.
class TwoComputersTimeTest : public SegmentSyncTest {
 protected:
  struct Computer {
    zv::testing::TempDir data{"zv-time-laptop"};
    std::unique_ptr<commands::testing::TestApp> app;
    std::unique_ptr<commands::Dispatcher> dispatcher;
    ManualClock clock{1'717'408'800'000};
  };
  void SetUp() override {
    SegmentSyncTest::SetUp();
    desk_shown = std::make_shared<platform::HeadlessNotifier>();
    app->states().manage<platform::Notifier>(desk_shown);
    laptop.app = std::make_unique<commands::testing::TestApp>(laptop.data.path);
    auto& states = laptop.app->states();
    auto& state = states.emplace<store::DbState>(store::open_memory_account_db().value());
    sync::register_account_state(states, sync::restore_at_start(state));
    sync::account_hooks(states).load_db_key = [this](const std::filesystem::path& dir) {
      return store::load_db_key(dir, *protector);
    };
    laptop.dispatcher = std::make_unique<commands::Dispatcher>(2, laptop.app.get());
    sync::register_account_commands(*laptop.dispatcher);
    sync::register_sync_commands(*laptop.dispatcher);
    auto r = laptop.dispatcher->call("sync_sign_in",
                                     {{"email", "segments@user.test"}, {"password", "password1"}, {"remember", true}});
    ASSERT_TRUE(r) << r.error().message;
    control("POST", "/control/sync/keep-sessions", {{"accountId", account}});
    TimerEnv env;
    env.account = [this]() -> std::optional<std::string> {
      return sync::current_account_id(laptop.app->states().get<sync::SyncSession>());
    };
    states.emplace<TimerState>(open_time_store({}, nullptr, laptop.clock).value(), std::move(env));
    register_segment_sync(*laptop.app);
    laptop_shown = std::make_shared<platform::HeadlessNotifier>();
    states.manage<platform::Notifier>(laptop_shown);
    for (auto* db : {&db_state(), &state}) {
      auto l = db->lock("test");
      ASSERT_TRUE(l);
      ASSERT_TRUE((*l)->exec("INSERT OR REPLACE INTO sync_state(key, value) VALUES('seg_reattributed', '1')"));
      ASSERT_TRUE(ensure_categories_schema(**l));
    }
  }
  void TearDown() override {
    if (laptop.dispatcher) laptop.dispatcher->shutdown();
    laptop.dispatcher.reset();
    laptop.app.reset();
    SegmentSyncTest::TearDown();
  }

  commands::AppHandle& of(bool on_laptop) { return on_laptop ? static_cast<commands::AppHandle&>(*laptop.app) : *app; }
  commands::Dispatcher& commands_of(bool on_laptop) { return on_laptop ? *laptop.dispatcher : *dispatcher; }
  // Both clocks move together: what differs between the computers is what they were told.
  void pass(std::int64_t ms) {
    clock.advance_ms(ms);
    laptop.clock.advance_ms(ms);
  }
  // One time-entry step of a computer.
  void sync_on(bool on_laptop) {
    auto& a = of(on_laptop);
    std::optional<sync::ServerSession> held;
    {
      auto s = a.states().get<sync::SyncSession>().slot.lock();
      ASSERT_TRUE(s && **s);
      held = **s;
    }
    const sync::ServerSession session = *held;
    sync::RoundContext ctx{a, session.token, session.account_id, {}, on_laptop ? laptop.clock : clock};
    auto r = sync_time_segments(ctx);
    // As the round ends.
    sync::announce_replaced(a, ctx.replaced, ctx.bound());
    ASSERT_TRUE(r) << (on_laptop ? "laptop: " : "desk: ") << r.error().message;
  }
  void both_sync() {
    for (const bool on_laptop : {false, true, false, true, false, true}) {
      sync_on(on_laptop);
      pass(1000);
    }
  }
  std::optional<TimeSegment> entry_on(bool on_laptop, const std::string& id) {
    auto m = lock_timer(of(on_laptop).states().get<TimerState>());
    return read_segment(m->journal, id).value();
  }
  // The timesheet's edit of an entry: its note and its length.
  void edit_on(bool on_laptop, const std::string& id, const std::optional<std::string>& note,
               std::optional<std::int64_t> seconds) {
    auto m = lock_timer(of(on_laptop).states().get<TimerState>());
    auto e = read_segment(m->journal, id).value();
    ASSERT_TRUE(e);
    ASSERT_TRUE(update_segment(m->journal, id, e->category_id, e->started_at_unix,
                               seconds.value_or(e->duration_seconds), note ? note : e->note, e->project_id));
  }
  // An entry the desk's timer recorded, on both computers.
  std::string recorded_on_desk(const std::string& id, std::int64_t start, std::int64_t seconds) {
    {
      auto m = timer();
      EXPECT_TRUE(m->journal.db.execute(
          "INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, closed, "
          "close_reason, account) VALUES (?1, 'W', 'gcat-meeting', ?2, ?3, 1, 'user', ?4)",
          id, start, seconds, account));
    }
    sync_on(false);
    sync_on(true);
    EXPECT_TRUE(entry_on(true, id));
    return id;
  }
  std::size_t offers_on(bool on_laptop, const std::string& id) {
    std::size_t n = 0;
    const Json listed = commands_of(on_laptop).call("sync_replaced_list").value();
    for (const auto& v : listed)
      n += v["collection"] == "time_segments" && v["id"] == id;
    return n;
  }
  // One person's timesheet as a computer shows it: every row with what it counts.
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::optional<std::string>>> timesheet(
      bool on_laptop) {
    const std::int64_t now = (on_laptop ? laptop.clock : clock).now_seconds();
    auto rows = list_time_entries_rows(of(on_laptop), "W", now - 86'400, now + 3600);
    EXPECT_TRUE(rows) << rows.error().message;
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::optional<std::string>>> out;
    if (rows)
      for (const auto& r : *rows) out.emplace_back(r.id, r.started_at_unix, r.duration_seconds, r.note);
    std::sort(out.begin(), out.end());
    return out;
  }

  Computer laptop;
  std::shared_ptr<platform::HeadlessNotifier> desk_shown, laptop_shown;
};

// One entry changed on both computers, each in its own order of saving and syncing: every
// field one of them changed stays, and where both changed one the later stands, the other
// computer told once and offered "Keep mine". Both computers and the server end alike.
TEST_F(TwoComputersTimeTest, AnEntryChangedOnBothComputersMeetsThroughTheMerge) {
  struct Edit {
    std::optional<std::string> note;
    std::optional<std::int64_t> seconds;
  };
  struct Case {
    const char* what;
    Edit laptop, desk;
    bool laptop_first;        // the laptop saved its change first
    bool laptop_syncs_first;  // and synced first (else it was offline till the desk had synced)
    std::string note;
    std::int64_t seconds;
    bool laptop_offered, desk_offered;
    bool keep_mine = false;   // the laptop keeps its lost version
  };
  const Case cases[] = {
      {"note on the laptop offline, note and end on the desk later", {"laptop note", {}}, {"desk note", 1800}, true,
       false, "desk note", 1800, true, false},
      {"note on the laptop offline, length on the desk later", {"laptop note", {}}, {{}, 1800}, true, false,
       "laptop note", 1800, false, false},
      {"length on the laptop, note on the desk later, the laptop syncing first", {{}, 1800}, {"desk note", {}}, true,
       true, "desk note", 1800, false, false},
      {"note on the desk, note on the laptop later, the desk syncing first", {"laptop note", {}}, {"desk note", {}},
       false, false, "laptop note", 900, false, true},
      {"note on the desk, note on the laptop later, the laptop syncing first", {"laptop note", {}}, {"desk note", {}},
       false, true, "laptop note", 900, false, true},
      {"the laptop keeps its note, lost to the desk's later one", {"laptop note", {}}, {"desk note", 1800}, true,
       false, "laptop note", 1800, false, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = recorded_on_desk(fmt::format("entry-{}", ++n), clock.now_seconds() - 3600, 900);
    const auto desk_alerts = desk_shown->alerts().size();
    const auto laptop_alerts = laptop_shown->alerts().size();
    pass(60'000);
    const Edit& first = c.laptop_first ? c.laptop : c.desk;
    const Edit& second = c.laptop_first ? c.desk : c.laptop;
    edit_on(c.laptop_first, id, first.note, first.seconds);
    pass(60'000);
    edit_on(!c.laptop_first, id, second.note, second.seconds);
    pass(60'000);
    sync_on(c.laptop_syncs_first);
    pass(1000);
    sync_on(!c.laptop_syncs_first);
    pass(1000);
    both_sync();
    if (c.keep_mine) {
      ASSERT_EQ(offers_on(true, id), 1u);
      auto kept = laptop.dispatcher->call("sync_keep_mine", {{"collection", "time_segments"}, {"id", id}});
      ASSERT_TRUE(kept) << kept.error().message;
      both_sync();
    }
    for (const bool on_laptop : {false, true}) {
      SCOPED_TRACE(on_laptop ? "laptop" : "desk");
      const auto e = entry_on(on_laptop, id);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->note, c.note);
      EXPECT_EQ(e->duration_seconds, c.seconds);
      EXPECT_TRUE(e->synced);
    }
    Json stored;
    for (const auto& r : server_segments())
      if (r["id"] == id) stored = r["payload"];
    EXPECT_EQ(stored["note"], c.note) << stored.dump();
    EXPECT_EQ(stored["duration_seconds"], c.seconds) << stored.dump();
    EXPECT_EQ(offers_on(true, id), c.laptop_offered ? 1u : 0u);
    EXPECT_EQ(laptop_shown->alerts().size() - laptop_alerts, c.laptop_offered || c.keep_mine ? 1u : 0u);
    // The laptop kept its version over the desk's, which it had seen: the desk lost nothing.
    EXPECT_EQ(offers_on(false, id), c.desk_offered ? 1u : 0u);
    EXPECT_EQ(desk_shown->alerts().size() - desk_alerts, c.desk_offered ? 1u : 0u);
    EXPECT_EQ(timesheet(true), timesheet(false));
  }
}

// One person's timesheet reads alike on both computers once they have synced: entries both
// timers recorded over the same minutes count each minute once, and in the same rows on each
// (which computer recorded one says nothing of where its minutes count); entries recorded
// while a computer was offline arrive; an entry the laptop rebuilt from the desk's last live
// record gives way to the one the desk finished.
TEST_F(TwoComputersTimeTest, OnePersonsTimesheetIsAlikeOnBothComputers) {
  const std::int64_t now = clock.now_seconds();
  auto record = [&](bool on_laptop, const std::string& id, std::int64_t start, std::int64_t seconds) {
    auto m = lock_timer(of(on_laptop).states().get<TimerState>());
    ASSERT_TRUE(m->journal.db.execute(
        "INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, duration_seconds, closed, "
        "close_reason, account) VALUES (?1, 'W', 'gcat-meeting', ?2, ?3, 1, 'user', ?4)",
        id, start, seconds, account));
  };
  // Both timers ran over the same two minutes, the laptop's from a minute earlier.
  record(false, "desk-mine", now - 1800, 120);
  record(true, "laptop-over", now - 1860, 230);
  // The laptop, offline, recorded two more.
  record(true, "offline-1", now - 1500, 300);
  record(true, "offline-2", now - 1100, 200);
  // It had rebuilt the desk's running entry from the desk's last live record, at 300 s; the
  // desk finished it at 449 s.
  LiveRecord last;
  last.segment_id = "desk-449";
  last.workspace_id = "W";
  last.category_id = "gcat-meeting";
  last.started_at_unix = now - 800;
  last.duration_seconds = 300;
  last.seen_unix = now - 500;
  {
    auto m = lock_timer(laptop.app->states().get<TimerState>());
    ASSERT_TRUE(insert_live_recovered_segment(m->journal, last, account).value());
  }
  record(false, "desk-449", now - 800, 449);
  both_sync();
  const auto desk = timesheet(false);
  EXPECT_EQ(timesheet(true), desk);
  std::map<std::string, std::int64_t> counted;
  std::int64_t total = 0;
  for (const auto& [id, start, seconds, note] : desk) {
    counted[id] = seconds;
    total += seconds;
  }
  EXPECT_EQ(counted.size(), 5u);
  EXPECT_EQ(counted["laptop-over"], 230);
  EXPECT_EQ(counted["desk-mine"], 0);
  EXPECT_EQ(counted["offline-1"], 300);
  EXPECT_EQ(counted["offline-2"], 200);
  EXPECT_EQ(counted["desk-449"], 449);
  EXPECT_EQ(total, 230 + 300 + 200 + 449);
  for (const bool on_laptop : {false, true}) EXPECT_EQ(entry_on(on_laptop, "desk-449")->duration_seconds, 449);
}

// A teammate's entry in a shared workspace, its length set right here while the teammate
// added a note to the copy before: both stay, on both of this person's computers and at the
// server, and nobody is told of a loss.
TEST_F(TwoComputersTimeTest, ATeammatesEntryInASharedWorkspaceKeepsBothChanges) {
  const std::string mate = make_account("mate@time.test", "password1");
  control("POST", "/control/teams",
          {{"workspaceId", "W"}, {"name", "Team"}, {"owner", account}, {"members", {{{"accountId", mate}}}}});
  const std::int64_t start = clock.now_seconds() - 3600;
  auto saved_by_mate = [&](const Json& note) {
    Json entry{{"id", "mate-entry"},       {"workspace_id", "W"},   {"category_id", "gcat-meeting"},
               {"started_at_unix", start}, {"duration_seconds", 900}, {"closed", true},
               {"close_reason", "user"},  {"note", note},          {"account", mate},
               {"invoice_id", nullptr},   {"project_id", nullptr}};
    const Json answer =
        control("POST", "/control/sync/changes",
                {{"accountId", mate},
                 {"changes", Json::array({Json{{"collection", "time_segments"}, {"id", "mate-entry"},
                                               {"workspaceId", "W"}, {"updatedAt", clock.now_ms()},
                                               {"deleted", false}, {"payload", entry}}})}});
    ASSERT_EQ(answer["accepted"], 1) << answer.dump();
  };
  saved_by_mate(nullptr);
  sync_on(false);
  sync_on(true);
  ASSERT_TRUE(entry_on(true, "mate-entry"));
  pass(60'000);
  edit_on(false, "mate-entry", std::nullopt, 1200);
  pass(60'000);
  saved_by_mate("met the client");
  pass(1000);
  both_sync();
  for (const bool on_laptop : {false, true}) {
    SCOPED_TRACE(on_laptop ? "laptop" : "desk");
    const auto e = entry_on(on_laptop, "mate-entry");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->note, "met the client");
    EXPECT_EQ(e->duration_seconds, 1200);
    EXPECT_EQ(e->account, mate);
    EXPECT_EQ(offers_on(on_laptop, "mate-entry"), 0u);
  }
  Json stored;
  for (const auto& r : server_segments())
    if (r["id"] == "mate-entry") stored = r["payload"];
  EXPECT_EQ(stored["note"], "met the client") << stored.dump();
  EXPECT_EQ(stored["duration_seconds"], 1200) << stored.dump();
  EXPECT_TRUE(desk_shown->alerts().empty());
  EXPECT_TRUE(laptop_shown->alerts().empty());
}

// The time journal's own rule is asked first: an entry on an invoice keeps the time the
// invoice bills on both computers, whichever changed it; what else was changed merges; a
// kept version is not written over an entry that went on an invoice since.
TEST_F(TwoComputersTimeTest, AnEntryOnAnInvoiceKeepsItsBilledTimeOnBothComputers) {
  struct Case {
    const char* what;
    std::optional<std::string> laptop_note;
    std::optional<std::int64_t> laptop_seconds;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {"its length changed on the laptop", std::nullopt, 1800, std::nullopt},
      {"a note added on the laptop", "laptop note", std::nullopt, "laptop note"},
      {"its length and a note changed on the laptop", "laptop note", 1800, "laptop note"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = recorded_on_desk(fmt::format("billed-{}", ++n), clock.now_seconds() - 3600, 900);
    pass(60'000);
    {
      auto m = timer();
      ASSERT_TRUE(stamp_invoice_on_segments(m->journal, {"gcat-meeting"}, {"W"}, clock.now_seconds() - 3700,
                                            clock.now_seconds(), "inv-1"));
    }
    pass(60'000);
    edit_on(true, id, c.laptop_note, c.laptop_seconds);
    pass(60'000);
    sync_on(false);
    pass(1000);
    sync_on(true);
    pass(1000);
    both_sync();
    for (const bool on_laptop : {false, true}) {
      SCOPED_TRACE(on_laptop ? "laptop" : "desk");
      const auto e = entry_on(on_laptop, id);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->invoice_id, "inv-1");
      EXPECT_EQ(e->duration_seconds, 900);
      EXPECT_EQ(e->note, c.note);
      EXPECT_TRUE(e->synced);
      EXPECT_EQ(offers_on(on_laptop, id), 0u);
    }
    EXPECT_TRUE(laptop_shown->alerts().empty());
    EXPECT_TRUE(desk_shown->alerts().empty());
  }

  // The laptop's note lost to the desk's later one; the entry then goes on an invoice there
  // before "Keep mine": the kept note is not written over it, and is offered no more.
  const std::string id = recorded_on_desk("kept-then-billed", clock.now_seconds() - 3600, 900);
  pass(60'000);
  edit_on(true, id, "laptop note", std::nullopt);
  pass(60'000);
  edit_on(false, id, "desk note", std::nullopt);
  pass(60'000);
  sync_on(false);
  pass(1000);
  sync_on(true);
  ASSERT_EQ(offers_on(true, id), 1u);
  {
    auto m = lock_timer(laptop.app->states().get<TimerState>());
    ASSERT_TRUE(m->journal.db.execute("UPDATE time_segments SET invoice_id = 'inv-2' WHERE id = ?1", id));
  }
  ASSERT_TRUE(laptop.dispatcher->call("sync_keep_mine", {{"collection", "time_segments"}, {"id", id}}));
  EXPECT_EQ(offers_on(true, id), 0u);
  EXPECT_EQ(entry_on(true, id)->note, "desk note");
}

}  // namespace
}  // namespace zv::timetrack
