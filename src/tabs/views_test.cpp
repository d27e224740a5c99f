#include "tabs/views.h"

#include "tabs/tab_ops.h"
#include "tabs/test_support.h"

namespace zv::tabs {
namespace {

using testing::LogCapture;
using testing::TabFixture;

TEST(TabBoundsTest, TheTabAreaOfWindows) {
  using P = std::pair<double, double>;
  struct Case {
    const char* name;
    WindowMetrics m;
    bool torn;
    TabArea area;
  };
  const Case cases[] = {
      {"workspace window at 1.5", {P(1920, 1080), 1.5, false, std::nullopt}, false, {56, 156, 1224, 564}},
      {"the same in full screen", {P(1920, 1080), 1.5, true, std::nullopt}, false, {0, 0, 1280, 720}},
      {"torn, size unknown, chrome 90", {std::nullopt, 1.0, false, 90.0}, true, {0, 90, 1000, 660}},
      {"torn at its default chrome", {P(800, 600), 1.0, false, std::nullopt}, true, {0, 116, 800, 484}},
      {"workspace, size unknown", {std::nullopt, 1.0, false, std::nullopt}, false, {56, 156, 1224, 684}},
      {"full screen, size unknown", {std::nullopt, 1.0, true, std::nullopt}, false, {56, 156, 1224, 684}},
      {"chrome taller than the window", {P(40, 100), 1.0, false, 500.0}, false, {56, 500, 1, 0}},
      {"scale zero counts as one", {P(1000, 800), 0.0, false, std::nullopt}, false, {56, 156, 944, 644}},
      {"scale NaN counts as one", {P(1000, 800), std::nan(""), false, 100.0}, false, {56, 100, 944, 700}},
  };
  for (const auto& c : cases) EXPECT_EQ(compute_tab_bounds(c.m, c.torn), c.area) << c.name;
  EXPECT_EQ(compute_tab_bounds_px({P(1920, 1080), 1.5, false, std::nullopt}, false), (TabAreaPx{84, 234, 1920, 1080}));
  EXPECT_EQ(compute_tab_bounds_px({P(1920, 1080), 1.5, true, std::nullopt}, false), (TabAreaPx{0, 0, 1920, 1080}));
  EXPECT_EQ(compute_tab_bounds_px({P(1e12, 100), 1.0, false, 0.0}, true), (TabAreaPx{0, 0, INT32_MAX, 100}));
}

class ViewsTest : public TabFixture {
 protected:
  void SetUp() override {
    TabFixture::SetUp();
    open_window("w");
  }
  // A hidden, live tab whose view exists.
  void hidden_tab(const std::string& id, const std::string& url) {
    add_tab(id, "w", "w", url, static_cast<std::int64_t>(list("w").size()));
    ensure_tab_webview(app, "w", id, url);
    hide_tab_view(app, id);
  }
  bool parked(const std::string& id) {
    auto l = tab_runtime(app.states()).parked_views.lock();
    return (*l)->contains(id);
  }
  void sweep() {
    sweep_hidden_tabs(app);
    app.shell_.pump();
  }
};

TEST_F(ViewsTest, ShowingBuildsOnceHidesTheOtherAndRecordsTheActiveTab) {
  add_tab("a", "w", "w", "https://a/", 0);
  add_tab("b", "w", "w", "https://b/", 1);
  LogCapture log;
  show_tab_in_group(app, "w", "a", "https://a/");
  show_tab_in_group(app, "w", "b", "https://b/");
  show_tab_in_group(app, "w", "b", "https://b/");
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(view_of("a")->bounds().y, kHiddenViewY);
  EXPECT_TRUE(view_of("a")->visible());  // hidden, still running
  EXPECT_EQ(view_of("b")->bounds(), (platform::Rect{56, 156, 1224, 564}));
  EXPECT_EQ(get_tab_group(app, "w")->active_tab_id, "b");
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(log.lines()[0].starts_with("build tab a on ws_w ok (")) << log.lines()[0];

  // A view marked live that vanished is rebuilt.
  view_of("a")->close();
  show_tab_in_group(app, "w", "a", "https://a/");
  EXPECT_EQ(builds, 3);
  EXPECT_EQ(log.lines()[2], "reuse a STALE (marked live, webview missing) - rebuilding");
}

TEST_F(ViewsTest, ABuildThatFailsOrCannotBeLabelledLeavesTheTabUnbuilt) {
  add_tab("a", "w", "w", "https://a/", 0);
  {
    auto l = tab_runtime(app.states()).sleeping_tabs.lock();
    (*l)->insert("a");
  }
  LogCapture log;
  fail_builds = true;
  show_tab_in_group(app, "w", "a", "https://a/");
  EXPECT_EQ(log.lines()[0], "build tab a on ws_w FAILED: engine refused the view");
  EXPECT_EQ(log.lines()[1], "show a: webview MISSING — blank content");
  EXPECT_TRUE(is_tab_asleep(app, "a"));
  EXPECT_FALSE(is_tab_marked_live(app, "a"));
  EXPECT_EQ(get_tab_group(app, "w")->active_tab_id, "a");

  // An id outside [0-9A-Za-z-] never becomes a label: no build, the row stays.
  fail_builds = false;
  add_tab("a_b", "w", "w", "https://ab/", 1);
  ensure_tab_webview(app, "w", "a_b", "https://ab/");
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(list("w").size(), 2u);
  EXPECT_FALSE(tab_webview_label("a_b"));
  EXPECT_EQ(tab_webview_label("a-b-c"), "tabwv_a_b_c");

  // Without tab views a public tab gets the plain view of the workspace windows, in the
  // workspace's profile, and a private tab none at all.
  tab_view_hooks(app.states()).build_tab_view = nullptr;
  ASSERT_TRUE(ensure_tab_webview(app, "w", "a", "https://a/"));
  ASSERT_TRUE(view_of("a"));
  EXPECT_FALSE(view_of("a")->options().bridge);
  EXPECT_EQ(view_of("a")->url(), "https://a/");
  EXPECT_NE(view_of("a")->options().data_dir.find("workspaces"), std::string::npos);
  add_tab("p", "w", "w", "https://p/", 2, false, true);
  EXPECT_EQ(ensure_tab_webview(app, "w", "p", "https://p/").error().message, "private tabs need the tab views");
  EXPECT_FALSE(view_of("p"));
}

TEST_F(ViewsTest, TheSweepParksAtNinetySecondsAndSleepsAtHalfAnHour) {
  std::set<std::string> capturing{"cam"};
  auto& h = tab_view_hooks(app.states());
  h.is_tab_capturing = [&](commands::AppHandle&, const std::string& id) { return capturing.contains(id); };
  h.is_webmail = [](std::string_view url) { return url.starts_with("https://mail."); };
  hidden_tab("plain", "https://plain/");
  hidden_tab("sound", "https://sound/");
  hidden_tab("cam", "https://cam/");
  hidden_tab("mail", "https://mail.example/");
  hidden_tab("builtin", "zorvane://calendar");
  note_tab_audible(app, "sound", true);

  clock.advance_ms(89'999);
  sweep();
  EXPECT_FALSE(parked("plain"));
  clock.advance_ms(1);
  sweep();
  EXPECT_TRUE(parked("plain"));
  EXPECT_FALSE(view_of("plain")->visible());
  EXPECT_TRUE(parked("sound"));
  EXPECT_TRUE(view_of("sound")->visible());  // audible pages keep running visibly
  EXPECT_TRUE(view_of("cam")->visible());
  EXPECT_FALSE(parked("builtin"));
  EXPECT_TRUE(view_of("builtin")->visible());
  // Parked once: a later sweep leaves it alone.
  view_of("plain")->set_visible(true);
  sweep();
  EXPECT_TRUE(view_of("plain")->visible());

  LogCapture log;
  clock.advance_ms(1800'000);
  sweep();
  sweep();
  EXPECT_FALSE(view_of("plain"));
  EXPECT_TRUE(is_tab_asleep(app, "plain"));
  EXPECT_TRUE(view_of("sound"));
  EXPECT_TRUE(view_of("cam"));
  EXPECT_TRUE(view_of("mail"));
  EXPECT_TRUE(view_of("builtin"));
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "sweep: mail tab mail kept alive for unread badges"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "tab sleep plain (idle 30m+) - webview released"), 1);
  auto tabs = list("w");
  EXPECT_TRUE(tabs[0].is_asleep);
  // The capturing tab left the hidden list; the audible one stays to be tried again.
  auto hidden = tab_runtime(app.states()).hidden_since.get().value();
  EXPECT_FALSE(hidden.contains("cam"));
  EXPECT_TRUE(hidden.contains("sound"));

  // Showing the sleeping tab wakes it at its stored address.
  show_tab_in_group(app, "w", "plain", "https://plain/");
  EXPECT_FALSE(is_tab_asleep(app, "plain"));
  EXPECT_EQ(view_of("plain")->navigations(), std::vector<std::string>{"https://plain/"});
}

TEST_F(ViewsTest, TheActiveTabNeverSleeps) {
  add_tab("a", "w", "w", "https://a/", 0, true);
  show_tab_in_group(app, "w", "a", "https://a/");
  {
    auto l = tab_runtime(app.states()).hidden_since.lock();
    (**l)["a"] = 0;
  }
  clock.advance_ms(4000'000);
  sweep();
  EXPECT_TRUE(view_of("a"));
  EXPECT_FALSE(is_tab_asleep(app, "a"));
}

TEST_F(ViewsTest, ActivateLastTabShowsTheLastOrADefaultTab) {
  activate_last_tab(app, "unknown");
  EXPECT_TRUE(event_names("tabs-changed-unknown").empty());
  add_tab("a", "w", "w", "https://a/", 0);
  add_tab("b", "w", "w", "https://b/", 1);
  add_tab("c", "w", "w", "https://c/", 2);
  activate_last_tab(app, "w");
  EXPECT_EQ(active_id("w"), "c");
  EXPECT_EQ(get_tab_group(app, "w")->active_tab_id, "c");
  EXPECT_EQ(app.events("url-changed-w").back(), "https://c/");
  exec("DELETE FROM tabs");
  activate_last_tab(app, "w");
  auto tabs = list("w");
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].url, kDefaultTabUrl);
  EXPECT_EQ(app.events("tabs-changed-w").back()["tabs"].size(), 1u);
}

TEST_F(ViewsTest, FullScreenRefitsNowAndAfterTheDelay) {
  add_tab("a", "w", "w", "https://a/", 0, true);
  show_tab_in_group(app, "w", "a", "https://a/");
  platform::ViewOptions o;
  o.label = toolbar_label("w");
  ASSERT_TRUE(app.shell().create_view("ws_w", o));
  o.label = rail_label("w");
  ASSERT_TRUE(app.shell().create_view("ws_w", o));
  LogCapture log;
  const int asked = view_of("a")->focus_requests();
  set_group_fullscreen(app, "w", true);
  // The page has the keys: the hidden toolbar cannot keep them, F11 and Escape reach the page.
  EXPECT_EQ(view_of("a")->focus_requests(), asked + 1);
  set_group_fullscreen(app, "w", true);
  EXPECT_EQ(tab_runtime(app.states()).fullscreen_windows.get().value(), std::vector<std::string>{"ws_w"});
  EXPECT_TRUE(app.shell_.window("ws_w")->is_fullscreen());
  EXPECT_FALSE(app.shell_.view("toolbar_w")->visible());
  EXPECT_FALSE(app.shell_.view("rail_w")->visible());
  EXPECT_EQ(view_of("a")->bounds(), (platform::Rect{0, 0, 1280, 720}));
  EXPECT_EQ(log.lines()[0], "fullscreen ENTER group=w");

  // The delayed refit places the tab for the window as it is by then.
  view_of("a")->set_bounds({1, 2, 3, 4});
  auto& rt = tab_runtime(app.states());
  EXPECT_EQ(rt.delayed.run_due(clock.steady_ms() + 179), 0);
  EXPECT_EQ(rt.delayed.run_due(clock.steady_ms() + 180), 2);
  app.shell_.pump();
  EXPECT_EQ(view_of("a")->bounds(), (platform::Rect{0, 0, 1280, 720}));

  const int before_exit = view_of("a")->focus_requests();
  set_group_fullscreen(app, "w", false);
  EXPECT_EQ(view_of("a")->focus_requests(), before_exit);
  EXPECT_TRUE(app.shell_.view("toolbar_w")->visible());
  EXPECT_EQ(view_of("a")->bounds(), (platform::Rect{56, 156, 1224, 564}));
  EXPECT_EQ(log.lines().size(), 3u);
  set_group_fullscreen(app, "nobody", true);  // no group: nothing, not even a line
  EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(ViewsTest, LookupsOfTheActiveTabAndTheHistoryCommands) {
  EXPECT_EQ(active_tab_webview(app, "w").error().message, "no active tab");
  EXPECT_EQ(reload_active_tab(app, "torn_none").error().message, "no active tab");
  add_tab("a", "w", "w", "https://a/", 0, true);
  set_group_active_tab(app, "w", "a");
  EXPECT_EQ(history_back_in_tab(app, "w").error().message, "active tab webview not found");
  show_tab_in_group(app, "w", "a", "https://a/");
  // Back and Forward step through the view's own back list; nothing there is no failure.
  auto v = view_of("a");
  v->load_url("https://a/next");
  ASSERT_TRUE(history_back_in_tab(app, "w"));
  EXPECT_EQ(v->url(), "https://a/");
  ASSERT_TRUE(history_back_in_tab(app, "w"));
  EXPECT_EQ(v->url(), "https://a/");
  ASSERT_TRUE(history_forward_in_tab(app, "w"));
  EXPECT_EQ(v->url(), "https://a/next");
  ASSERT_TRUE(history_forward_in_tab(app, "w"));
  ASSERT_TRUE(reload_active_tab(app, "w"));
  EXPECT_EQ(v->scripts(), (std::vector<std::string>{"window.location.reload()"}));

  // Putting a group again replaces it whole.
  put_tab_group(app, "w", TabGroup{"w", "ws_w", false, std::nullopt});
  EXPECT_FALSE(get_tab_group(app, "w")->active_tab_id);
  forget_tab_group(app, "w");
  EXPECT_FALSE(get_tab_group(app, "w"));
  EXPECT_FALSE(is_tab_marked_live(app, "a"));
}

TEST_F(ViewsTest, APoisonedRecordReadsAsAbsentAndTakesNoChange) {
  auto& rt = tab_runtime(app.states());
  {
    auto l = rt.groups.lock();
    l->poison();
  }
  put_tab_group(app, "x", TabGroup{"x", "ws_x", false, std::nullopt});
  EXPECT_FALSE(get_tab_group(app, "w"));
  EXPECT_FALSE(get_tab_group(app, "x"));
  {
    auto l = rt.live_tab_webviews.lock();
    l->poison();
  }
  register_tab_key(app, "a");
  EXPECT_FALSE(is_tab_marked_live(app, "a"));
  {
    auto l = rt.hidden_since.lock();
    l->poison();
  }
  sweep_hidden_tabs(app);  // does nothing, fails nobody
  EXPECT_EQ(active_tab_webview(app, "w").error().message, "no active tab");
}

TEST_F(ViewsTest, TheNoticeOfATornWindowRefreshesItsToolbar) {
  platform::WindowOptions wo;
  wo.label = "torn_q";
  ASSERT_TRUE(app.shell().create_window(wo));
  platform::ViewOptions o;
  o.label = "torntoolbar_torn_q";
  ASSERT_TRUE(app.shell().create_view("torn_q", o));
  add_tab("t", "w", "torn_q", "https://t/", 0);
  ASSERT_TRUE(tabs_for_app(app, "torn_q"));
  ASSERT_TRUE(tabs_for_app(app, "w"));
  EXPECT_EQ(app.shell_.view("torntoolbar_torn_q")->scripts(),
            std::vector<std::string>{"window.__zorvaneRefresh && window.__zorvaneRefresh()"});
  EXPECT_EQ(app.events("tabs-changed-torn_q").at(0)["tabs"].size(), 1u);
  EXPECT_EQ(app.events("tabs-changed-w").at(0), (Json{{"tabs", Json::array()}}));
  {
    auto l = state().lock("test").value();
    l.poison();
  }
  EXPECT_EQ(tabs_for_app(app, "w").error().message, kPoisonedText);
}

}  // namespace
}  // namespace zv::tabs
