// Another computer's live record travels through the real pull into this install's inbox.
#include <gtest/gtest.h>

#include "sync/account_test_support.h"
#include "sync/pull.h"
#include "timetrack/timer.h"
#include "timetrack/timer_services.h"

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
