#include "tabs/commands.h"

#include "commands/dispatcher.h"
#include "tabs/test_support.h"

namespace zv::tabs {
namespace {

using testing::TabFixture;

class TabCommandsTest : public TabFixture {
 protected:
  void SetUp() override {
    TabFixture::SetUp();
    register_tabs_module(dispatcher, app, TabsModuleOptions{&clock, false});
    open_window("w");
  }
  // Calls a command as the bridge does and plays the main loop until it is answered.
  Result<Json> invoke(const std::string& name, Json args) {
    return dispatch_and_wait(dispatcher, name, std::move(args));
  }

  commands::Dispatcher dispatcher{2, &app};
};

TEST_F(TabCommandsTest, TheEventsOfCreateSwitchCloseAndReopen) {
  ASSERT_TRUE(invoke("create_tab", {{"workspaceId", "w"}, {"url", "https://one/"}}));
  ASSERT_TRUE(invoke("create_tab", {{"workspaceId", "w"}, {"url", "https://two/"}, {"windowId", nullptr}}));
  const auto first = list("w").at(0).id;
  ASSERT_TRUE(invoke("switch_tab", {{"workspaceId", "w"}, {"tabId", first}}));
  ASSERT_TRUE(invoke("close_tab", {{"workspaceId", "w"}, {"tabId", first}}));
  ASSERT_TRUE(invoke("reopen_closed_tab", {{"workspaceId", "w"}}));
  std::vector<std::string> seq;
  for (const auto& e : app.shell_.all_events())
    if (e.name.ends_with("-w")) seq.push_back(e.name + " " + (e.payload.is_string() ? e.payload.get<std::string>() : ""));
  EXPECT_EQ(seq, (std::vector<std::string>{"tabs-changed-w ", "url-changed-w https://one/", "tabs-changed-w ",
                                           "url-changed-w https://two/", "tabs-changed-w ", "url-changed-w https://one/",
                                           "tabs-changed-w ", "url-changed-w https://two/", "tabs-changed-w ",
                                           "url-changed-w https://one/"}));
  auto tabs = invoke("get_tabs", {{"workspaceId", "w"}});
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->size(), 2u);
  EXPECT_EQ((*tabs)[1]["url"], "https://one/");
  EXPECT_EQ((*tabs)[1]["isActive"], true);
}

TEST_F(TabCommandsTest, ArgumentsAreCheckedBeforeAnythingChanges) {
  auto missing = invoke("get_tabs", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("workspaceId"), std::string::npos) << missing.error().message;
  EXPECT_FALSE(invoke("reorder_tabs", {{"tabIds", "t1"}}));
  EXPECT_FALSE(invoke("set_tab_pinned", {{"tabId", "t1"}, {"pinned", "yes"}}));
  auto none = invoke("open_in_new_tab", {{"sourceTabId", "nope"}, {"url", "https://x/"}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  EXPECT_EQ(*invoke("list_torn_windows", {{"workspaceId", "w"}}), Json::array());
  EXPECT_EQ(invoke("torn_reload", {{"windowId", "torn_x"}}).error().message, "no active tab");
  EXPECT_TRUE(invoke("reveal_torn_tab", {{"windowId", "torn_x"}}));
  EXPECT_TRUE(invoke("active_tab_snapshot", {{"workspaceId", "w"}})->is_null());
  EXPECT_TRUE(list("w").empty());
}

TEST_F(TabCommandsTest, TheWorkspaceSeamIsFilled) {
  auto& seams = workspaces::workspace_seams(app.states());
  ASSERT_TRUE(seams.ensure_workspace_tabs);
  auto l = state().lock("test").value();
  auto tab = seams.ensure_workspace_tabs(*l, "w9", "https://start/");
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->url, "https://start/");
}

TEST(TabLoopTest, RunsDelayedStepsAndStopsCleanly) {
  ManualClock clock;
  testing::TestApp app;
  auto& rt = app.states().emplace<TabRuntime>(clock);
  std::atomic<int> ran = 0;
  {
    TabLoop loop(app);
    loop.start();
    rt.delayed.schedule(clock.steady_ms(), [&] { ++ran; });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ran == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ran, 1);
    rt.delayed.schedule(clock.steady_ms() + 1000, [&] { ++ran; });
    loop.stop();
  }
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace zv::tabs
