// The tab views on the tab model: tabs made by the tab commands get real tab views whose
// engine events reach the stored rows.
#include "webviews/tabs_wiring.h"

#include "commands/dispatcher.h"
#include "platform/headless/headless_tab_view.h"
#include "tabs/commands.h"
#include "store/db_state.h"
#include "store/zoom.h"
#include "tabs/test_support.h"
#include "webviews/commands.h"
#include "webviews/tab_views.h"

namespace zv::webviews {
namespace {

using tabs::testing::kW;
using tabs::testing::kW2;

// Runs both command modules over the headless shell with no worker pool, so a seam's job is
// finished before the seam returns. Tests act through invoke() or the view's page events and read
// the stored rows back with list().
class TabsWiringTest : public tabs::testing::TabFixture {
 protected:
  void SetUp() override {
    TabFixture::SetUp();
    app.states().emplace<WebviewsState>(clock);
    tabs::register_tabs_module(dispatcher, app, tabs::TabsModuleOptions{&clock, false});
    register_webviews_module(dispatcher, app);
    // Comes after register_tabs_module, as connect_tab_model requires, and before the first tab,
    // so that create_tab finds the view builder filled in.
    connect_tab_model(app);
    open_window(kW);
  }
  Result<Json> invoke(const std::string& name, Json args) {
    return dispatch_and_wait(dispatcher, name, std::move(args));
  }
  std::shared_ptr<platform::HeadlessTabView> tab_view(const std::string& tab_id) {
    // Looks the view up afresh by its label, so a tab whose view is gone gives null; the new tab
    // page test relies on that.
    return app.shell_.tab_view(tab_webview_label(tab_id));
  }
  // A member of the derived class is destroyed before those of the base, so the dispatcher goes
  // before the fixture's app that it points to.
  commands::Dispatcher dispatcher{2, &app};
};

// Follows one view's events into the model in turn: navigation, title, sound, and a link opened by
// the user.
TEST_F(TabsWiringTest, TabsGetTabViewsWhoseEventsReachTheirRows) {
  ASSERT_TRUE(invoke("create_tab", {{"workspaceId", kW}, {"url", "https://one.example/"}}));
  const auto id = list(kW).at(0).id;
  auto view = tab_view(id);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->kind(), platform::TabViewKind::Web);
  EXPECT_FALSE(view->inner()->options().bridge);

  view->page_navigates("https://two.example/x?login_hint=me&q=1");
  app.shell_.pump();
  auto row = list(kW).at(0);
  // The login_hint parameter is left out of the stored URL while q=1 stays. The title becomes the
  // host because the navigation left one.example.
  EXPECT_EQ(row.url, "https://two.example/x?q=1");
  EXPECT_EQ(row.title, "two.example");
  view->page_sets_title("Two");
  // Read with no pump in between: the title must be stored by the time the page event returns.
  EXPECT_EQ(list(kW).at(0).title, "Two");

  view->page_plays_audio(true);
  // The answer names the workspace that is playing, not the tab.
  EXPECT_EQ(invoke("audio_state", Json::object()).value(), Json::array({kW}));
  EXPECT_TRUE(list(kW).at(0).is_audible);
  view->page_plays_audio(false);
  EXPECT_FALSE(list(kW).at(0).is_audible);

  // A link the user opens becomes a tab of the window.
  view->user_input();
  view->page_opens_window({"https://three.example/", true}, false);
  // Polls because the new row need not be there when the event returns. It allows 200 rounds of 2
  // ms, about 0.4 s of sleep, and stops at the second row; the assertion below decides the
  // outcome.
  for (int i = 0; i < 200 && list(kW).size() < 2; ++i) {
    app.shell_.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(list(kW).size(), 2u);
}

TEST_F(TabsWiringTest, BuiltInPagesGetTheProgramsPageWithTheBridge) {
  ASSERT_TRUE(invoke("create_tab", {{"workspaceId", kW}, {"url", "zorvane://newtab"}}));
  auto view = tab_view(list(kW).at(0).id);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->kind(), platform::TabViewKind::BuiltIn);
  EXPECT_TRUE(view->inner()->options().bridge);
  EXPECT_EQ(view->url(), std::string(platform::kAppOrigin) + "/index.html?view=newtab&ws=" + kW);
}


// Navigating to another browser's new tab address is cancelled, and a fresh tab takes the old
// one's place, for ordinary and private tabs alike.
TEST_F(TabsWiringTest, ABrowsersNewTabPageBecomesOursInPlace) {
  for (bool priv : {false, true}) {
    SCOPED_TRACE(priv ? "private" : "ordinary");
    // Each round uses its own window, so the tabs of the first round do not disturb the counts of
    // the second.
    const std::string window = priv ? kW2 : "33333333-3333-4333-8333-333333333333";
    open_window(window);
    ASSERT_TRUE(invoke("create_tab", {{"workspaceId", window}, {"url", "https://one.example/"}, {"incognito", priv}}));
    // The second tab is a neighbour that must keep its id and its place through the swap.
    ASSERT_TRUE(invoke("create_tab", {{"workspaceId", window}, {"url", "https://two.example/"}, {"incognito", priv}}));
    const auto before = list(window);
    ASSERT_EQ(before.size(), 2u);
    auto view = tab_view(before.at(0).id);
    ASSERT_TRUE(view);

    EXPECT_EQ(view->page_navigates("chrome://newtab/", true), platform::NavigationDecision::Cancel);
    app.shell_.pump();
    const auto after = list(window);
    ASSERT_EQ(after.size(), 2u);
    // A different id at the same position shows that the tab was replaced, not that its URL was
    // edited.
    EXPECT_NE(after.at(0).id, before.at(0).id);
    EXPECT_EQ(after.at(0).position, before.at(0).position);
    EXPECT_EQ(after.at(0).url, priv ? "zorvane://newtab?private=1" : "zorvane://newtab");
    EXPECT_EQ(after.at(0).is_incognito, priv);
    EXPECT_TRUE(after.at(0).is_active);
    EXPECT_EQ(after.at(1).id, before.at(1).id);
    EXPECT_FALSE(after.at(1).is_active);
    // The old tab's view must have gone along with its row.
    EXPECT_FALSE(tab_view(before.at(0).id));
  }
}


TEST_F(TabsWiringTest, TheToolbarZoomsTheActiveTabAndRemembersTheSite) {
  ASSERT_TRUE(invoke("create_tab", {{"workspaceId", kW}, {"url", "https://one.example/a"}}));
  auto view = tab_view(list(kW).at(0).id);
  ASSERT_TRUE(view);
  struct Step {
    const char* action;
    // Each factor builds on the step before: in gives 1.1, in again 1.25, out goes back to 1.1,
    // reset gives 1.0, and out from there 0.9.
    double factor;
  } steps[] = {{"in", 1.1}, {"in", 1.25}, {"out", 1.1}, {"reset", 1.0}, {"out", 0.9}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.action);
    EXPECT_EQ(invoke("zoom_active_tab", {{"workspaceId", kW}, {"action", step.action}}).value(), Json(nullptr));
    app.shell_.pump();
    EXPECT_DOUBLE_EQ(view->zoom(), step.factor);
    // Asks for another path on the same host, which shows that the zoom is stored for the site and
    // not for the single page.
    EXPECT_DOUBLE_EQ(store::get_url_zoom(app.states().get<store::DbState>(), kW, "https://one.example/other").value(),
                     step.factor);
    EXPECT_DOUBLE_EQ(app.events("zoom-changed-" + kW).back().get<double>(), step.factor);
  }
  // A built-in page has no site: nothing changes and nothing is announced.
  const auto events = app.events("zoom-changed-" + kW).size();
  // The new tab is expected to become the active one, so the zoom command below meets the built-in
  // page.
  ASSERT_TRUE(invoke("create_tab", {{"workspaceId", kW}, {"url", "zorvane://newtab"}}));
  EXPECT_EQ(invoke("zoom_active_tab", {{"workspaceId", kW}, {"action", "in"}}).value(), Json(nullptr));
  EXPECT_EQ(app.events("zoom-changed-" + kW).size(), events);
  // A window with no tabs answers null as well.
  EXPECT_EQ(invoke("zoom_active_tab", {{"workspaceId", "00000000-0000-4000-8000-000000000000"}, {"action", "in"}}).value(), Json(nullptr));
}

}  // namespace
}  // namespace zv::webviews
