// A team workspace that leaves this computer while it is open: removed by its owner (the
// round's membership check) or left by the user. Its windows close through their own
// clean-up, a timer running on it stops with its time kept, and one alert says why.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/app.h"
#include "core/clock.h"
#include "core/standin.h"
#include "core/test_support.h"
#include "notices/alerts.h"
#include "platform/headless/headless_platform.h"
#include "platform/headless/headless_shell.h"
#include "store/db_state.h"
#include "sync/api.h"
#include "sync/round.h"
#include "sync/session.h"

namespace zv::app {
namespace {

class WorkspaceLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = standin::StandIn::start({.data_dir = dir.path / "server", .keep_alive_seconds = 1});
    ASSERT_TRUE(s) << s.error().message;
    server = std::move(*s);
    const std::string api = "http://127.0.0.1:" + std::to_string(server->api_port());
    app = std::make_unique<App>(shell, AppOptions{.data_dir = dir.path / "data", .worker_threads = 2,
                                                  .protector = &key, .api_origin = api, .clock = &clock});
    ASSERT_TRUE(app->setup());
    sync::set_endpoints({api, "http://127.0.0.1:" + std::to_string(server->identity_port()), api});
    app->states().manage<platform::Notifier>(notifier);
    ASSERT_TRUE(app->open_main_window());
    owner = control("POST", "/control/accounts", {{"email", "owner@loss.test"}, {"password", "password1"}})["accountId"];
    me = control("POST", "/control/accounts", {{"email", "mem@loss.test"}, {"password", "password1"}})["accountId"];
    auto in = call("sync_sign_in", {{"email", "mem@loss.test"}, {"password", "password1"}, {"remember", false}});
    ASSERT_TRUE(in) << in.error().message;
    notices::clear_held_alerts();
  }
  void TearDown() override {
    if (app) app->shutdown();
    app.reset();
    shell.pump();
    sync::reset_endpoints();
    server.reset();
  }

  Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
    httplib::Client c("127.0.0.1", server->control_port());
    const httplib::Headers h{{"X-Control-Token", server->token()}};
    const std::string text = body.is_null() ? "" : body.dump();
    auto r = method == "DELETE" ? c.Delete(path, h, text, "application/json")
             : method == "PUT"  ? c.Put(path, h, text, "application/json")
                                : c.Post(path, h, text, "application/json");
    EXPECT_TRUE(r && r->status < 300) << method << ' ' << path << ": " << (r ? r->body : "no answer");
    return r ? Json::parse(r->body, nullptr, false) : Json(nullptr);
  }

  // Plays the main loop until `done` or a ceiling only a hang reaches.
  bool pump_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      if (shell.pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    shell.pump();
    return true;
  }
  // A command on a worker, as the bridge runs it, the main loop playing meanwhile.
  Result<Json> call(const std::string& name, Json args = Json::object()) {
    auto f = std::async(std::launch::async, [&] { return app->dispatcher().call(name, args); });
    pump_until([&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    return f.get();
  }
  void round() {
    auto s = sync::current_server_session(app->states().get<sync::SyncSession>());
    ASSERT_TRUE(s);
    auto f = std::async(std::launch::async, [&] { return sync::run_sync_round(*app, s->token, s->account_id); });
    pump_until([&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    (void)f.get();
  }

  static std::string underscored(std::string s) {
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
  }
  bool window_alive(const std::string& label) {
    auto w = shell.find_window(label);
    return w && w->alive();
  }
  // A team workspace of the owner's with the user as a member, open here with a torn-off
  // tab, its downloads panel and a timer running on it for 90 s.
  struct Open {
    std::string ws, window, torn, panel;
  };
  Open open_team_workspace(const std::string& name) {
    Open o;
    auto made = call("create_workspace", {{"input", {{"name", name}, {"homepageUrl", "https://one.test/"}}}});
    EXPECT_TRUE(made) << made.error().message;
    if (!made) return o;
    o.ws = made->at("id").get<std::string>();
    {
      // The owner's record: this computer's copy is not pushed as the member's own.
      auto l = app->states().get<store::DbState>().lock("test");
      EXPECT_TRUE(l && (*l)->execute("DELETE FROM sync_outbox"));
    }
    control("PUT", "/control/teams/members", {{"workspaceId", o.ws}, {"accountId", owner}, {"role", "owner"}});
    control("PUT", "/control/teams/members", {{"workspaceId", o.ws}, {"accountId", me}, {"role", "member"}});
    round();  // the membership is known here from now on
    o.window = "ws_" + underscored(o.ws);
    EXPECT_TRUE(call("open_workspace", {{"id", o.ws}}));
    EXPECT_TRUE(call("create_tab", {{"workspaceId", o.ws}, {"url", "https://two.test/"}}));
    auto tabs = call("get_tabs", {{"workspaceId", o.ws}});
    EXPECT_TRUE(tabs && tabs->size() == 2u);
    if (!tabs || tabs->size() != 2u) return o;
    EXPECT_TRUE(call("tear_out_tab", {{"workspaceId", o.ws}, {"tabId", (*tabs)[1].at("id")}}));
    EXPECT_TRUE(call("open_downloads", {{"workspaceId", o.ws}}));
    for (const auto& w : shell.windows()) {
      if (w->label().starts_with("torn_")) o.torn = w->label();
      if (w->label().starts_with("dl_")) o.panel = w->label();
    }
    EXPECT_FALSE(o.torn.empty());
    EXPECT_FALSE(o.panel.empty());
    auto started = call("timer_start", {{"workspaceId", o.ws}, {"categoryId", "gcat-meeting"}});
    EXPECT_TRUE(started && (*started)["tracking"] == true);
    clock.advance_ms(90'000);
    return o;
  }
  void expect_gone(const Open& o, const std::string& notice) {
    ASSERT_TRUE(pump_until([&] { return !window_alive(o.window) && !window_alive(o.torn) && !window_alive(o.panel); }))
        << "windows still open";
    EXPECT_EQ(call("timer_status")->at("tracking"), false);
    EXPECT_EQ(call("get_time_today", {{"workspaceId", o.ws}}).value(), 90);
    // The loss is told once; what the server refused before it is told apart.
    std::vector<std::string> lost;
    for (const auto& a : notifier->alerts())
      if (a.body.starts_with("You no longer have access")) lost.push_back(a.body);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0], notice);
    auto listed = call("list_workspaces");
    ASSERT_TRUE(listed);
    for (const auto& w : *listed) EXPECT_NE(w.at("id"), o.ws);
  }

  platform::HeadlessShell shell;
  zv::testing::TempDir dir{"zv-ws-loss"};
  platform::HeadlessProtector key{std::string(32, 'l')};
  ManualClock clock{RealClock::instance().now_ms()};
  std::shared_ptr<platform::HeadlessNotifier> notifier = std::make_shared<platform::HeadlessNotifier>();
  std::unique_ptr<standin::StandIn> server;
  std::unique_ptr<App> app;
  std::string owner, me;
};

// The member's own time stays theirs: listed for the timesheet under the workspace's name
// until the workspace comes back, and the notice says so.
TEST_F(WorkspaceLossTest, AMemberTheOwnerRemovedLosesTheWindowsAndKeepsTheirOwnTime) {
  const Open o = open_team_workspace("Acme Site");
  ASSERT_TRUE(window_alive(o.window));
  control("DELETE", "/control/teams/members", {{"workspaceId", o.ws}, {"accountId", me}});
  round();
  // One reply without it is not enough. What this computer sent since is refused, and the
  // user told so once.
  ASSERT_TRUE(window_alive(o.window));
  ASSERT_EQ(notifier->alerts().size(), 1u);
  EXPECT_TRUE(notifier->alerts()[0].body.ends_with("refused by the server: you no longer have access."))
      << notifier->alerts()[0].body;
  round();
  // The refused change to the workspace is kept with it.
  std::string kept;
  for (const auto& e : std::filesystem::directory_iterator(dir.path / "data"))
    if (e.path().filename().string().starts_with("unsent-" + o.ws)) kept = e.path().filename().string();
  ASSERT_FALSE(kept.empty());
  expect_gone(o,
              "You no longer have access to Acme Site. This computer's changes to Acme Site that were not yet sent are "
              "kept in Settings \u203a Kept changes, which saves them to a file of your choice, and puts them back "
              "if the workspace returns. Your own time in Acme Site stays on this computer: the Timesheet and the Business "
                  "Overview list it under \"Acme Site (no longer in this workspace)\".");
  const Json left = call("time_left_workspaces").value();
  ASSERT_EQ(left.size(), 1u) << left.dump();
  EXPECT_EQ(left[0]["workspaceId"], o.ws);
  EXPECT_EQ(left[0]["name"], "Acme Site");
  EXPECT_EQ(left[0]["seconds"], 90);
  const Json entries =
      call("list_time_entries", {{"workspaceId", o.ws}, {"startUnix", 0}, {"endUnix", 4'000'000'000}}).value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["durationSeconds"], 90);
  // Nothing more is said on later rounds.
  round();
  EXPECT_EQ(notifier->alerts().size(), 2u);

  // Back in the team (the owner's record of it on the server): a workspace again, no longer
  // listed as left.
  control("POST", "/control/sync/changes",
          {{"accountId", owner},
           {"changes",
            {{{"collection", "workspaces"}, {"id", o.ws}, {"workspaceId", o.ws},
              {"updatedAt", RealClock::instance().now_ms()}, {"deleted", false},
              {"payload", {{"id", o.ws}, {"name", "Acme Site"}}}}}}});
  control("PUT", "/control/teams/members", {{"workspaceId", o.ws}, {"accountId", me}, {"role", "member"}});
  round();
  round();
  auto listed = call("list_workspaces");
  ASSERT_TRUE(listed);
  EXPECT_TRUE(std::any_of(listed->begin(), listed->end(), [&](const Json& w) { return w.at("id") == o.ws; }));
  EXPECT_EQ(call("time_left_workspaces").value(), Json::array());
}

TEST_F(WorkspaceLossTest, LeavingATeamClosesItsWindowsAndSaysSoOnce) {
  const Open o = open_team_workspace("Beta Team");
  ASSERT_TRUE(window_alive(o.window));
  auto left = call("team_leave", {{"workspaceId", o.ws}});
  ASSERT_TRUE(left) << left.error().message;
  expect_gone(o,
              "You no longer have access to Beta Team. Your own time in Beta Team stays on this computer: the "
              "Timesheet and the Business Overview list it under \"Beta Team (no longer in this workspace)\".");
}

// The account deleted the workspace on its other computer: the pulled deletion closes what
// showed it here too.
TEST_F(WorkspaceLossTest, AWorkspaceDeletedOnAnotherComputerClosesItsWindowsHere) {
  auto made = call("create_workspace", {{"input", {{"name", "Own Desk"}, {"homepageUrl", "https://one.test/"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = made->at("id").get<std::string>();
  round();  // the record goes up: this account owns it
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  ASSERT_TRUE(call("timer_start", {{"workspaceId", ws}, {"categoryId", "gcat-meeting"}}));
  clock.advance_ms(90'000);
  const std::string window = "ws_" + underscored(ws);
  ASSERT_TRUE(window_alive(window));
  control("POST", "/control/sync/changes",
          {{"accountId", me},
           {"changes",
            {{{"collection", "workspaces"}, {"id", ws}, {"workspaceId", ws},
              {"updatedAt", RealClock::instance().now_ms() + 60'000}, {"deleted", true}, {"payload", nullptr}}}}});
  round();
  Open o{ws, window, "", ""};
  expect_gone(o,
              "You no longer have access to Own Desk. Your own time in Own Desk stays on this computer: the "
              "Timesheet and the Business Overview list it under \"Own Desk (no longer in this workspace)\".");
}

}  // namespace
}  // namespace zv::app
