/*
 * Drives the tabs module from outside: through commands sent to a dispatcher as JSON, through the
 * seam the workspace windows use, and through the background loop. The command tests run on the
 * fixture's clock with the loop off, so nothing happens between two calls that the test did not
 * ask for. The loop tests build only an app and a TabRuntime and start a real thread, so they poll
 * an atomic counter.
 */
#include "tabs/commands.h"

#include "commands/dispatcher.h"
#include "tabs/test_support.h"

namespace zv::tabs {
namespace {

using testing::kW;
using testing::TabFixture;

class TabCommandsTest : public TabFixture {
 protected:
  void SetUp() override {
    TabFixture::SetUp();
    // Registered before the window is opened, so that the window already finds the tab seams
    // filled.
    register_tabs_module(dispatcher, app, TabsModuleOptions{&clock, false});
    open_window(kW);
  }
  // Calls a command as the bridge does and plays the main loop until it is answered.
  Result<Json> invoke(const std::string& name, Json args) {
    return dispatch_and_wait(dispatcher, name, std::move(args));
  }

  // A member of this class while the app belongs to the fixture, so it is destroyed before the app
  // it points to.
  commands::Dispatcher dispatcher{2, &app};
};

TEST_F(TabCommandsTest, TheEventsOfCreateSwitchCloseAndReopen) {
  ASSERT_TRUE(invoke("create_tab", {{"workspaceId", kW}, {"url", "https://one/"}}));
  // An explicit null for windowId counts as leaving it out: this tab lands in the same window as
  // the first.
  ASSERT_TRUE(invoke("create_tab", {{"workspaceId", kW}, {"url", "https://two/"}, {"windowId", nullptr}}));
  const auto first = list(kW).at(0).id;
  ASSERT_TRUE(invoke("switch_tab", {{"workspaceId", kW}, {"tabId", first}}));
  ASSERT_TRUE(invoke("close_tab", {{"workspaceId", kW}, {"tabId", first}}));
  ASSERT_TRUE(invoke("reopen_closed_tab", {{"workspaceId", kW}}));
  std::vector<std::string> seq;  // the window's events, named without its id
  // Keeps the events whose name ends in this window's id and cuts the id off but leaves the dash.
  // A payload that is not a text is shown as nothing, which is why the tabs-changed entries end in
  // a blank.
  for (const auto& e : app.shell_.all_events())
    if (e.name.ends_with("-" + kW))
      seq.push_back(e.name.substr(0, e.name.size() - kW.size()) + " " +
                    (e.payload.is_string() ? e.payload.get<std::string>() : ""));
  // Five commands, each giving a list change and then an address: create one, create two, switch
  // to one, close it (two takes over), reopen it.
  EXPECT_EQ(seq, (std::vector<std::string>{"tabs-changed- ", "url-changed- https://one/", "tabs-changed- ",
                                           "url-changed- https://two/", "tabs-changed- ", "url-changed- https://one/",
                                           "tabs-changed- ", "url-changed- https://two/", "tabs-changed- ",
                                           "url-changed- https://one/"}));
  auto tabs = invoke("get_tabs", {{"workspaceId", kW}});
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->size(), 2u);
  // The reopened tab was first in the strip and comes back at the end, as the active one.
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
  EXPECT_EQ(*invoke("list_torn_windows", {{"workspaceId", kW}}), Json::array());
  // The right form for a torn-off window's id, but no such window is open, so it passes the
  // argument check and shows what the handlers do.
  const std::string unknown = "torn_00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(invoke("torn_reload", {{"windowId", unknown}}).error().message, "no active tab");
  EXPECT_TRUE(invoke("reveal_torn_tab", {{"windowId", unknown}}));
  for (const char* name : {"torn_reload", "reveal_torn_tab"}) {
    auto bad = invoke(name, {{"windowId", "torn_x"}});
    ASSERT_FALSE(bad) << name;
    EXPECT_NE(bad.error().message.find("not a window id"), std::string::npos) << bad.error().message;
  }
  EXPECT_TRUE(invoke("active_tab_snapshot", {{"workspaceId", kW}})->is_null());
  // Neither the refused calls nor the accepted ones may have left a tab behind.
  EXPECT_TRUE(list(kW).empty());
}

TEST_F(TabCommandsTest, TheWorkspaceSeamIsFilled) {
  auto& seams = workspaces::workspace_seams(app.states());
  ASSERT_TRUE(seams.ensure_workspace_tabs);
  // The seam takes the locked state as an argument, so the caller holds the lock across the call.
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
    // Due at the present time, so the loop can run it without the manual clock being moved.
    rt.delayed.schedule(clock.steady_ms(), [&] { ++ran; });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ran == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ran, 1);
    // Due 1000 ms ahead on a clock that nobody advances, so it must still be waiting when the loop
    // stops. The last check comes after the loop is destroyed, when no thread is left to run it.
    rt.delayed.schedule(clock.steady_ms() + 1000, [&] { ++ran; });
    loop.stop();
  }
  EXPECT_EQ(ran, 1);
}

// On the real clock the loop sleeps to the next due step: one scheduled while it sleeps
// must still wake it, sooner than the sweep it was waiting for.
TEST(TabLoopTest, AStepScheduledWhileTheLoopSleepsOnTheRealClockRunsOnTime) {
  testing::TestApp app;
  auto& rt = app.states().emplace<TabRuntime>(RealClock::instance());
  std::atomic<int> ran = 0;
  TabLoop loop(app);
  loop.start();
  rt.delayed.schedule(RealClock::instance().steady_ms() + 20, [&] { ++ran; });
  // Ten seconds is only the point at which the poll gives up, so that a loop that never wakes
  // fails the test and does not hang it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ran == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ran, 1);
  loop.stop();
}

}  // namespace
}  // namespace zv::tabs
