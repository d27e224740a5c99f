// The workspace windows and the tab model together, as the program registers them: a
// window's tab area is its tab group's active tab, built through the tab views' hook (or
// the plain view while there is none), placed by every relayout, switched by the tab
// commands and forgotten with the window.
#include "commands/dispatcher.h"
#include "tabs/commands.h"
#include "tabs/tab_ops.h"
#include "tabs/test_support.h"
#include "workspaces/commands.h"
#include "workspaces/profile.h"
#include "workspaces/window_open.h"
#include "workspaces/window_registry.h"

namespace zv::tabs {
namespace {

using testing::kW;
using testing::kW2;
using testing::TabFixture;

class WindowSeamsTest : public TabFixture {
 protected:
  void SetUp() override {
    TabFixture::SetUp();
    workspaces::WorkspacesModuleOptions o;
    o.windows.clock = &clock;
    workspaces::register_workspaces_module(dispatcher, app.states(), std::move(o));
    register_tabs_module(dispatcher, app, TabsModuleOptions{&clock, false});
    platform::Monitor m;
    m.name = "DP-1";
    m.geometry = {0, 0, 1920, 1080};
    m.work_area = {0, 0, 1920, 1040};
    m.primary = true;
    app.shell_.set_monitors({m});
    exec(fmt::format("INSERT INTO workspaces (id, name, homepage_url) VALUES ('{}', 'One', 'https://one.test/'),"
                     "('{}', 'Two', 'https://two.test/')",
                     kW, kW2));
  }
  void TearDown() override { dispatcher.shutdown(); }

  Result<Json> invoke(const std::string& name, Json args, std::shared_ptr<platform::View> caller = nullptr) {
    auto done = std::make_shared<std::optional<Result<Json>>>();
    commands::CommandCall call{name, std::move(args), std::move(caller),
                               commands::AnswerChannel([done](Result<Json> r) { *done = std::move(r); })};
    call.app = &app;
    if (!dispatcher.dispatch(std::move(call))) return fail(commands::not_found_text(name));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!*done && std::chrono::steady_clock::now() < give_up) {
      app.shell_.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    app.shell_.pump();
    return done->value_or(fail("no answer"));
  }
  Result<Json> open(const std::string& id) { return invoke("open_workspace", {{"id", id}}); }

  std::shared_ptr<platform::HeadlessWindow> window(const std::string& ws) {
    return app.shell_.window(workspaces::workspace_window_label(ws));
  }
  // Where the tab area of the workspace's window is now.
  platform::Rect area(const std::string& ws) {
    const auto a = tab_bounds(app, *window(ws), false);
    return {static_cast<int>(std::lround(a.x)), static_cast<int>(std::lround(a.y)),
            static_cast<int>(std::lround(a.width)), static_cast<int>(std::lround(a.height))};
  }
  bool shown(const std::string& tab_id, const std::string& ws) {
    auto v = view_of(tab_id);
    return v && v->alive() && v->visible() && v->bounds() == area(ws);
  }

  commands::Dispatcher dispatcher{2, &app};
};

TEST_F(WindowSeamsTest, OpeningRegistersTheGroupAndShowsTheActiveTab) {
  ASSERT_EQ(open(kW).value(), Json(nullptr));
  const auto active = active_id(kW);
  ASSERT_TRUE(active);
  auto group = get_tab_group(app, kW);
  ASSERT_TRUE(group);
  EXPECT_EQ(*group, (TabGroup{kW, workspaces::workspace_window_label(kW), false, *active}));
  EXPECT_TRUE(is_tab_marked_live(app, *active));
  ASSERT_EQ(builds, 1);
  EXPECT_EQ(built[0].window_label, workspaces::workspace_window_label(kW));
  EXPECT_EQ(built[0].url, "https://one.test/");
  EXPECT_TRUE(shown(*active, kW));
  EXPECT_EQ(view_of(*active)->url(), "https://one.test/");
  // The chrome goes above the tab area: the tab view is the window's first view.
  EXPECT_EQ(window(kW)->views().front()->label(), *tab_webview_label(*active));
}

TEST_F(WindowSeamsTest, EveryRelayoutPlacesTheActiveTabAtTheTabArea) {
  ASSERT_TRUE(open(kW));
  const auto active = *active_id(kW);
  ASSERT_TRUE(invoke("set_chrome_height", {{"workspaceId", kW}, {"height", 100.0}}));
  EXPECT_EQ(area(kW).y, 100);
  EXPECT_TRUE(shown(active, kW));
  window(kW)->user_resizes({1000, 700});
  app.shell_.pump();
  EXPECT_EQ(area(kW).width, 1000 - 56);
  EXPECT_TRUE(shown(active, kW));
  // A view moved away is put back by the reveal command.
  view_of(active)->set_bounds({0, kHiddenViewY, 10, 10});
  ASSERT_TRUE(invoke("reveal_active_tab", {{"workspaceId", kW}}));
  EXPECT_TRUE(shown(active, kW));
  // The window's own full screen places the tab again too.
  auto toolbar = app.shell_.find_view(toolbar_label(kW));
  view_of(active)->set_bounds({0, kHiddenViewY, 10, 10});
  ASSERT_TRUE(invoke("window_fullscreen_toggle", Json::object(), toolbar));
  EXPECT_TRUE(window(kW)->is_fullscreen());
  EXPECT_TRUE(shown(active, kW));
}

TEST_F(WindowSeamsTest, CreateAndSwitchChangeTheViewTheWindowShows) {
  ASSERT_TRUE(open(kW));
  const auto first = *active_id(kW);
  ASSERT_TRUE(invoke("create_tab", {{"workspaceId", kW}, {"url", "https://second.test/"}}));
  const auto second = *active_id(kW);
  ASSERT_NE(second, first);
  EXPECT_TRUE(shown(second, kW));
  EXPECT_EQ(view_of(first)->bounds().y, kHiddenViewY);
  EXPECT_EQ(get_tab_group(app, kW)->active_tab_id, second);
  ASSERT_TRUE(invoke("switch_tab", {{"workspaceId", kW}, {"tabId", first}}));
  EXPECT_TRUE(shown(first, kW));
  EXPECT_EQ(view_of(second)->bounds().y, kHiddenViewY);
  // The relayout now places the switched-to tab, not the one the window opened with.
  ASSERT_TRUE(invoke("set_chrome_height", {{"workspaceId", kW}, {"height", 120.0}}));
  EXPECT_TRUE(shown(first, kW));
  EXPECT_EQ(view_of(second)->bounds().y, kHiddenViewY);
}

TEST_F(WindowSeamsTest, BackAndForwardReachTheActiveTabsView) {
  EXPECT_EQ(invoke("workspace_go_back", {{"workspaceId", kW}}).error().message, "no active tab");
  ASSERT_TRUE(open(kW));
  ASSERT_TRUE(invoke("create_tab", {{"workspaceId", kW}, {"url", "https://second.test/"}}));
  const auto second = *active_id(kW);
  auto v = view_of(second);
  v->load_url("https://second.test/next");
  ASSERT_TRUE(invoke("workspace_go_back", {{"workspaceId", kW}}));
  EXPECT_EQ(v->url(), "https://second.test/");
  ASSERT_TRUE(invoke("workspace_go_forward", {{"workspaceId", kW}}));
  EXPECT_EQ(v->url(), "https://second.test/next");
  ASSERT_TRUE(invoke("stop_loading", {{"tabId", second}}));
  EXPECT_EQ(v->stops(), 1);
  // A text that is not an id is refused; an id without a view has no webview.
  for (const char* name : {"stop_loading", "open_tab_devtools"}) {
    auto bad = invoke(name, {{"tabId", "a_b"}});
    ASSERT_FALSE(bad) << name;
    EXPECT_NE(bad.error().message.find("not an id"), std::string::npos) << bad.error().message;
  }
  EXPECT_EQ(v->stops(), 1);
  EXPECT_EQ(invoke("open_tab_devtools", {{"tabId", kW2}}).error().message, "tab has no webview");
  v->close();
  EXPECT_EQ(invoke("workspace_go_back", {{"workspaceId", kW}}).error().message, "active tab webview not found");
}

// An address typed on a program page opens in a view of its own, which has no page before it:
// Back from its first page shows the program page again, and only then; in the workspace's
// window and in a torn-off one alike.
TEST_F(WindowSeamsTest, BackFromAWebPageTypedOnAProgramPageReturnsToThatPage) {
  ASSERT_TRUE(open(kW));
  const std::string torn = "torn_0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f";
  open_torn_window(kW, torn);
  struct Case {
    std::string window;  // the tab group
    std::string back, forward;
    Json args;
  };
  const std::vector<Case> cases{
      {kW, "workspace_go_back", "workspace_go_forward", {{"workspaceId", kW}}},
      {torn, "torn_go_back", "torn_go_forward", {{"windowId", torn}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    const auto before = list(c.window).size();
    ASSERT_TRUE(invoke("create_tab", {{"workspaceId", kW}, {"windowId", c.window}, {"url", "zorvane://files"}}));
    const auto files = *active_id(c.window);
    ASSERT_TRUE(invoke("open_url_here", {{"workspaceId", kW}, {"windowId", c.window}, {"url", "https://report.test/"}}));
    const auto web = *active_id(c.window);
    ASSERT_NE(web, files);
    auto v = view_of(web);
    ASSERT_TRUE(v);
    v->load_url("https://report.test/next");
    // The page's own history first, both ways.
    ASSERT_TRUE(invoke(c.back, c.args));
    EXPECT_EQ(v->url(), "https://report.test/");
    ASSERT_TRUE(invoke(c.forward, c.args));
    EXPECT_EQ(v->url(), "https://report.test/next");
    ASSERT_TRUE(invoke(c.back, c.args));
    EXPECT_EQ(v->url(), "https://report.test/");
    EXPECT_EQ(*active_id(c.window), web);
    // Then the program page it came from, at the tab's place.
    ASSERT_TRUE(invoke(c.back, c.args));
    const auto back = *active_id(c.window);
    EXPECT_NE(back, web);
    auto tabs = list(c.window);
    const auto row = std::find_if(tabs.begin(), tabs.end(), [&](const auto& t) { return t.id == back; });
    ASSERT_NE(row, tabs.end());
    EXPECT_EQ(row->url, "zorvane://files");
    EXPECT_EQ(tabs.size(), before + 1);
    // A program page has nothing before it: Back does nothing more.
    ASSERT_TRUE(invoke(c.back, c.args));
    EXPECT_EQ(*active_id(c.window), back);
    // A web tab opened as such never turns into a program page.
    ASSERT_TRUE(invoke("create_tab", {{"workspaceId", kW}, {"windowId", c.window}, {"url", "https://plain.test/"}}));
    const auto plain = *active_id(c.window);
    ASSERT_TRUE(invoke(c.back, c.args));
    EXPECT_EQ(*active_id(c.window), plain);
    EXPECT_EQ(list(c.window).size(), before + 2);
  }
}

TEST_F(WindowSeamsTest, TheDestroyedWindowsGroupAndMarksAreForgotten) {
  ASSERT_TRUE(open(kW));
  ASSERT_TRUE(open(kW2));
  const auto active = *active_id(kW);
  set_group_fullscreen(app, kW, true);
  ASSERT_TRUE(is_window_fullscreen(app, workspaces::workspace_window_label(kW)));
  put_torn_window(app, "torn_t1", TornEntry{kW, 3});
  platform::WindowOptions torn;
  torn.label = "torn_t1";
  ASSERT_TRUE(app.shell().create_window(torn));
  auto listed = invoke("list_workspace_windows", {{"workspaceId", kW}});
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[1]["id"], "torn_t1");
  EXPECT_EQ((*listed)[1]["title"], "Window 1");

  app.shell_.user_closes(workspaces::workspace_window_label(kW));
  app.shell_.pump();
  EXPECT_FALSE(window(kW));
  EXPECT_FALSE(get_tab_group(app, kW));
  EXPECT_FALSE(is_tab_marked_live(app, active));
  EXPECT_FALSE(is_window_fullscreen(app, workspaces::workspace_window_label(kW)));
  // The torn-off window closed with it and keeps its rows for the next open.
  EXPECT_FALSE(app.shell().find_window("torn_t1"));
  EXPECT_TRUE(take_torn_keep_rows(app, "torn_t1"));
  EXPECT_FALSE(take_torn_keep_rows(app, workspaces::workspace_window_label(kW)));
  // The other window keeps its group; a reopen registers the same tab again.
  EXPECT_TRUE(get_tab_group(app, kW2));
  ASSERT_TRUE(open(kW));
  EXPECT_EQ(get_tab_group(app, kW)->active_tab_id, active);
  EXPECT_TRUE(shown(active, kW));
}

// Torn-off windows are numbered in the order they were torn off (their sequence), in both
// window lists and in their titles; their labels' order says nothing.
TEST_F(WindowSeamsTest, TornWindowsAreNumberedByTheirSequence) {
  ASSERT_TRUE(open(kW));
  const std::vector<std::pair<std::string, std::int64_t>> torn{{"torn_ffffffff-ffff-4fff-8fff-ffffffffffff", 1},
                                                               {"torn_00000000-0000-4000-8000-000000000000", 2},
                                                               {"torn_88888888-8888-4888-8888-888888888888", 3}};
  // Registered in another order again, as a restart that restores them might.
  for (const auto i : {2, 0, 1}) {
    put_torn_window(app, torn[i].first, TornEntry{kW, torn[i].second});
    platform::WindowOptions o;
    o.label = torn[i].first;
    ASSERT_TRUE(app.shell().create_window(o));
  }
  Json numbered = Json::array();
  for (std::size_t i = 0; i < torn.size(); ++i)
    numbered.push_back(Json{{"id", torn[i].first}, {"title", fmt::format("Window {}", i + 1)}});
  EXPECT_EQ(invoke("list_torn_windows", {{"workspaceId", kW}}).value(), numbered);

  auto listed = invoke("list_workspace_windows", {{"workspaceId", kW}});
  ASSERT_TRUE(listed && listed->size() == 4u);
  EXPECT_EQ((*listed)[0]["isMain"], true);
  for (std::size_t i = 0; i < torn.size(); ++i) {
    EXPECT_EQ((*listed)[i + 1]["id"], numbered[i]["id"]) << i;
    EXPECT_EQ((*listed)[i + 1]["title"], numbered[i]["title"]) << i;
  }

  retitle_torn_windows(app, kW);
  for (std::size_t i = 0; i < torn.size(); ++i) {
    auto w = app.shell_.window(torn[i].first);
    ASSERT_TRUE(w) << torn[i].first;
    EXPECT_EQ(w->options().title, fmt::format("Window {} — Zorvane", i + 1));
  }
}

TEST_F(WindowSeamsTest, AFailedTabBuildLeavesNoWindowAndNoGroup) {
  fail_builds = true;
  auto r = open(kW);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "tab webview: engine refused the view");
  EXPECT_FALSE(window(kW));
  EXPECT_FALSE(get_tab_group(app, kW));
  fail_builds = false;
  ASSERT_TRUE(open(kW));
  EXPECT_TRUE(shown(*active_id(kW), kW));
}

TEST_F(WindowSeamsTest, WithoutTheTabViewsEveryPublicTabIsAPlainViewOfTheProfile) {
  tab_view_hooks(app.states()).build_tab_view = nullptr;
  ASSERT_TRUE(open(kW));
  const auto first = *active_id(kW);
  auto paths = workspaces::workspace_profile_dir(app, kW).value();
  auto v = view_of(first);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->options().bridge);
  EXPECT_EQ(v->options().data_dir, paths.engine_data_dir.string());
  EXPECT_EQ(v->options().cache_dir, paths.engine_cache_dir.string());
  EXPECT_EQ(v->url(), "https://one.test/");
  EXPECT_TRUE(shown(first, kW));
  // The profile was checked and armed before the first view.
  EXPECT_TRUE(std::filesystem::exists(paths.session_marker));
  EXPECT_EQ(get_tab_group(app, kW)->active_tab_id, first);

  ASSERT_TRUE(invoke("create_tab", {{"workspaceId", kW}, {"url", "https://two.test/"}}));
  const auto second = *active_id(kW);
  ASSERT_TRUE(view_of(second));
  EXPECT_FALSE(view_of(second)->options().bridge);
  EXPECT_TRUE(shown(second, kW));
  EXPECT_EQ(view_of(first)->bounds().y, kHiddenViewY);

  // A private page never goes into the workspace's profile.
  ASSERT_TRUE(invoke("create_tab", {{"workspaceId", kW}, {"url", "https://secret.test/"}, {"incognito", true}}));
  const auto priv = *active_id(kW);
  EXPECT_FALSE(view_of(priv));
}

}  // namespace
}  // namespace zv::tabs
