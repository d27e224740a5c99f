/*
 * Drives headless tab views through their handlers and checks what reaches the tab model, the
 * page-message channel, the window's events and the log. The fixture registers the shared state on
 * a clock moved by hand, puts fakes behind the tab-model seams and opens one window; `build` then
 * writes a row and makes the view for it. A test plays the page or the engine through the view's
 * page_* calls, or calls the handlers in events() directly, and then reads what the fakes and the
 * app recorded. Some effects are queued on the shell and show only after pump(), so the order of
 * calls and pumps matters.
 */
#include "webviews/tab_views.h"

#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/test_support.h"
#include "platform/headless/headless_tab_view.h"
#include "webviews/commands.h"
#include "webviews/tab_model_seams.h"

namespace zv::webviews {
namespace {

using platform::HeadlessTabView;
using platform::NavigationDecision;
using platform::ScriptWorld;
using platform::TabViewKind;

// The tab model as the views see it: rows in memory, every call recorded.
struct FakeTabs {
  // Keyed by tab id. A test erases an entry to stand for a tab whose row is gone while its view
  // lives on.
  std::map<std::string, TabRow> rows;
  std::vector<std::string> opened;
  std::vector<std::string> history;
  std::vector<std::string> tabs_changed;
  std::vector<std::string> forwarded;
  std::vector<std::string> swapped;
  // Lowered on each question, so the first two are answered yes and later ones no.
  int auto_opens_left = 2;
  // Makes each tab count as an office document, whichever id is asked about.
  bool office = false;
};

// Each test gets a fresh fixture, so rows, logs of calls and the registered state never carry
// over. The seams keep `this`, and the state keeps a reference to `clock`, which ties the order of
// the members below.
class TabViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the first webviews_state() call, which would otherwise register a state on
    // the real clock, and advance_ms would then move nothing.
    app.states().emplace<WebviewsState>(clock);
    auto& s = tab_model_seams(app.states());
    // Hands out a copy, so a handler never holds a reference into `rows` while a test changes or
    // erases the entry.
    s.tab_row = [this](const std::string& id) -> std::optional<TabRow> {
      auto it = tabs.rows.find(id);
      return it == tabs.rows.end() ? std::nullopt : std::optional<TabRow>(it->second);
    };
    // A title stays only when the host is the same and the title is not empty; otherwise the host
    // replaces it, if one is given. With "Page one" on a.example, going to another a.example page
    // keeps "Page one", while going to c.example gives "c.example". A missing row is created by
    // the lookup.
    s.write_navigation = [this](const std::string& id, const std::string& url, const std::optional<std::string>& host,
                                bool same_host) {
      auto& row = tabs.rows[id];
      row.url = url;
      if (!(same_host && !row.title.empty()) && host) row.title = *host;
    };
    // The result tells whether the row changed: writing the title it already holds returns false.
    s.write_title = [this](const std::string& id, const std::string& title) {
      auto& row = tabs.rows[id];
      if (row.title == title) return false;
      row.title = title;
      return true;
    };
    // Returns no value for the visit, so these tests see that visits are written but nothing of
    // taking one back.
    s.record_history_visit = [this](const std::string& ws, const std::string& url,
                                    const std::string&) -> std::optional<std::string> {
      tabs.history.push_back(ws + " " + url);
      return std::nullopt;
    };
    s.tabs_for_app = [this](const std::string& w) { tabs.tabs_changed.push_back(w); };
    s.open_in_new_tab = [this](const std::string&, const std::string& url) { tabs.opened.push_back(url); };
    s.auto_open_new_tab = [this](const std::string&) { return tabs.auto_opens_left-- > 0; };
    s.swap_to_newtab = [this](const std::string& id) { tabs.swapped.push_back(id); };
    // Knows two shortcuts, both by upper-case letter. The tests press 'f' and 't', so the key
    // handler has to bring letters to upper case before it asks.
    s.shortcut_action = [](int key, bool ctrl, bool, bool) -> std::optional<std::string> {
      if (ctrl && key == 'F') return "find";
      if (ctrl && key == 'T') return "new-tab";
      return std::nullopt;
    };
    s.forward_shortcut = [this](const std::string&, const std::string& a) { tabs.forwarded.push_back(a); };
    s.is_office_document_tab = [this](const std::string&) { return tabs.office; };
    // Names the view of t-1 whatever window is asked about, so find_step(app, "w1", ...) works
    // only on a test's t-1.
    s.current_tab_view = [](const std::string&) -> std::optional<std::string> { return tab_webview_label("t-1"); };
    register_page_kinds(app, webviews_state(app.states()).channel);
    platform::WindowOptions w;
    w.label = "ws_w1";
    // The expected bounds come from this size: 1280 less the 56 of the rail is 1224 wide, 900 less
    // the 156 of the chrome is 744 high.
    w.size = {1280, 900};
    ASSERT_TRUE(app.shell_.create_window(w));
  }

  // Writes the row before building, because the handlers look the tab up as soon as the first load
  // starts. The row begins with an empty title and address, so what a test finds there afterwards
  // was written by the handlers. A failed build is reported but does not stop the test; callers
  // that could get null assert on the result.
  std::shared_ptr<HeadlessTabView> build(const std::string& tab, const std::string& url, bool is_private = false,
                                         bool active = true) {
    tabs.rows[tab] = TabRow{"", "", "w1", "w1", active, is_private, false};
    auto made = build_tab_webview(app, {"ws_w1", "w1", "w1", tab, url, is_private, false});
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return app.shell_.tab_view(tab_webview_label(tab));
  }

  std::size_t count(std::string_view event) { return app.events(event).size(); }

  testing::TempDir dir{"zv-tabviews"};
  // Declared before `app` so that it is destroyed after it: the state inside `app` holds this
  // clock by reference.
  ManualClock clock;
  commands::testing::TestApp app{dir.path};
  FakeTabs tabs;
};

// The kind follows from the address and the private flag, and with it go the scripts, the bridge
// and the background.
TEST_F(TabViewsTest, BuildsEachKindInItsProfileOutOfSight) {
  auto web = build("t-1", "https://a.example/start");
  auto priv = build("t-2", "https://b.example/", true);
  auto own = build("t-3", "zorvane://newtab//");
  auto bad = build("t-4", "not an address");
  ASSERT_TRUE(web && priv && own && bad);

  EXPECT_EQ(web->label(), "tabwv_t_1");
  EXPECT_EQ(web->kind(), TabViewKind::Web);
  EXPECT_EQ(web->options().data_dir, (dir.path / "workspaces/w1/webkit/data").string());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path / "workspaces/w1/extensions"));
  // The media reporter, the clipboard's note to the password probe, the store's shim.
  ASSERT_EQ(web->options().page_scripts.size(), 3u);
  // The position is part of the check: scripts are told apart by a marker in their text at a fixed
  // index, so adding or reordering one changes these lines.
  EXPECT_NE(web->options().page_scripts[1].find("zvclipboardwrite"), std::string::npos);
  // with each store's page script, the password probe and the form typing's
  ASSERT_EQ(web->options().isolated_scripts.size(), 7u);
  // The probe comes before the menu script.
  EXPECT_NE(web->options().isolated_scripts[1].find("__zpw"), std::string::npos);
  // The menu script has to follow the probe, hence index 2 after index 1.
  EXPECT_NE(web->options().isolated_scripts[2].find("__zctx"), std::string::npos);
  // The bridge to the program is given to built-in pages alone; a web page or a private one
  // holding it could call into the program.
  EXPECT_FALSE(web->inner()->options().bridge);
  // Out of sight means far below the window, at y 100000, with the final size already set: 1280 -
  // 56 = 1224 by 900 - 156 = 744.
  EXPECT_EQ(web->bounds(), (platform::Rect{0, 100000, 1224, 900 - 156}));
  // Pages without a ground of their own show on white; the program's own on the chrome's.
  EXPECT_EQ(web->options().background, (platform::Rgba{255, 255, 255, 255}));

  EXPECT_EQ(priv->kind(), TabViewKind::Private);
  // A private tab never gets the password probe.
  EXPECT_EQ(priv->options().isolated_scripts.size(), 6u);
  for (const auto& script : priv->options().isolated_scripts) EXPECT_EQ(script.find("__zpw"), std::string::npos);
  EXPECT_FALSE(priv->inner()->options().bridge);
  EXPECT_EQ(priv->options().background, (platform::Rgba{255, 255, 255, 255}));

  EXPECT_EQ(own->kind(), TabViewKind::BuiltIn);
  EXPECT_EQ(own->options().background, (platform::Rgba{244, 244, 249, 255}));
  EXPECT_TRUE(own->inner()->options().bridge);
  EXPECT_TRUE(own->options().page_scripts.empty());
  // The doubled slash in the address still names the new-tab page, and the workspace of the build
  // goes along as `ws`.
  EXPECT_EQ(own->url(), std::string(platform::kAppOrigin) + "/index.html?view=newtab&ws=w1");
  EXPECT_FALSE(own->ctrl_wheel(true)) << "built-in pages never zoom";

  // An address that cannot be loaded does not fail the build; the view opens on a blank page.
  EXPECT_EQ(bad->url(), "about:blank");
}

TEST_F(TabViewsTest, ATabsIconIsKeptByItsHostButNeverAPrivateTabsOrAProgramPagesOne) {
  std::vector<std::string> kept;
  // Replaces the seam for this test only. It is set before the views are built and records the
  // workspace, the host and the image.
  tab_model_seams(app.states()).remember_site_icon = [&](const std::string& ws, const std::string& host,
                                                         const std::string& png) {
    kept.push_back(ws + " " + host + " " + png);
  };
  auto web = build("t-1", "https://a.example/landing/secret?x=1");
  auto priv = build("t-2", "https://b.example/", true);
  auto own = build("t-3", "zorvane://newtab//");
  auto file = build("t-4", "file:///tmp/page.html");
  ASSERT_TRUE(web && priv && own && file);
  for (const auto& v : {web, priv, own, file}) v->page_sets_favicon("PNG");
  web->page_sets_favicon("");  // the page dropped its icon: nothing to keep
  // Four views report an icon and one entry is left: the private tab, the program page and the
  // file, which has no host, give nothing. The host alone is the key, so "/landing/secret?x=1"
  // does not get into what is kept.
  EXPECT_EQ(kept, std::vector<std::string>{"w1 a.example PNG"});
  // The empty report took the tab's icon out of memory, although the one kept for the host stays.
  EXPECT_EQ(tab_favicon(app.states(), "t-1"), std::nullopt);
}

TEST_F(TabViewsTest, BuildFailsWithTheShellsWordsAndAnUnsafeWorkspace) {
  tabs.rows["t-9"] = TabRow{};
  // The shell has only the window "ws_w1", so the view cannot be made and the shell's error comes
  // back behind the prefix.
  auto missing = build_tab_webview(app, {"no_window", "w1", "w1", "t-9", "https://a.example/", false, false});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("tab webview: ")) << missing.error().message;
  // The workspace id becomes a folder name under "workspaces", so one that steps out of that
  // folder has to be refused before anything is created.
  EXPECT_FALSE(build_tab_webview(app, {"ws_w1", "w1", "../x", "t-9", "https://a.example/", false, false}));
}

TEST_F(TabViewsTest, NavigationsUpdateTheRowHistoryAndWindow) {
  auto view = build("t-1", "https://a.example/one");
  tabs.rows["t-1"].title = "Page one";
  // Holding the load stops it between its start and its commit, which is the moment the next
  // checks look at.
  view->hold_loads(true);
  view->page_navigates("https://a.example/two?login_hint=me%40x.example&q=1");
  // Only the sign-in parameter goes: "?login_hint=me%40x.example&q=1" is stored as "?q=1".
  EXPECT_EQ(tabs.rows["t-1"].url, "https://a.example/two?q=1");
  EXPECT_EQ(tabs.rows["t-1"].title, "Page one") << "same host keeps the title while the page loads";
  view->hold_loads(false);
  view->page_commits();
  view->page_finishes();
  // The old title survives the start of the load and gives way once the page has finished without
  // naming itself.
  EXPECT_EQ(tabs.rows["t-1"].title, "a.example") << "a page that names itself nothing shows its host";
  view->page_navigates("https://c.example/");
  EXPECT_EQ(tabs.rows["t-1"].title, "c.example");
  auto urls = app.events("url-changed-w1");
  // One each for the build's own load, the second page and c.example.
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[1], "https://a.example/two?q=1") << "the stripped address reaches the window";
  EXPECT_EQ(tabs.history.back(), "w1 https://c.example/");
  // Holds the address before the latest navigation, in its stored form.
  EXPECT_EQ(webviews_state(app.states()).previous_tab_urls["t-1"], "https://a.example/two?q=1");
  // The engine keeps the page's icon under the address it loaded, which only memory holds.
  EXPECT_EQ(engine_address(app.states(), "w1", "https://a.example/two?q=1"),
            "https://a.example/two?login_hint=me%40x.example&q=1");
  // The memory is kept per workspace, so w2 gets the stored address back unchanged, as does an
  // address that lost nothing.
  EXPECT_EQ(engine_address(app.states(), "w2", "https://a.example/two?q=1"), "https://a.example/two?q=1");
  EXPECT_EQ(engine_address(app.states(), "w1", "https://c.example/"), "https://c.example/");

  // Refused navigations record nothing; the browser's new-tab page becomes ours.
  const auto before = tabs.history.size();
  EXPECT_EQ(view->page_navigates("chrome://settings"), NavigationDecision::Cancel);
  EXPECT_EQ(view->page_navigates("zorvane-app://localhost/index.html"), NavigationDecision::Cancel);
  EXPECT_EQ(view->page_navigates("chrome://newtab"), NavigationDecision::Cancel);
  EXPECT_EQ(tabs.history.size(), before);
  EXPECT_EQ(tabs.swapped, std::vector<std::string>{"t-1"});
  // A cancelled navigation leaves the row on the page that is still shown.
  EXPECT_EQ(tabs.rows["t-1"].url, "https://c.example/");

  // Same-document changes count too; blank and data pages do not.
  view->page_changes_address("https://c.example/#inbox");
  // The address is taken up in a queued step, so the row is read only after the pump.
  app.shell_.pump();
  EXPECT_EQ(tabs.rows["t-1"].url, "https://c.example/#inbox");
  view->page_navigates("about:blank");
  EXPECT_EQ(tabs.rows["t-1"].url, "https://c.example/#inbox");
}

// A visit is decided by the navigation, not by whether the address differs from the row's.
// Comparing addresses would lose the first page of a new tab and each reload.
TEST_F(TabViewsTest, ANavigationToTheAddressTheRowHoldsIsAVisit) {
  // A new tab's row holds its first address before the page starts loading it.
  tabs.rows["t-4"] = TabRow{"", "https://h.example/", "w1", "w1", true, false, false};
  // Builds without the fixture's helper, which would overwrite the row with an empty address.
  ASSERT_TRUE(build_tab_webview(app, {"ws_w1", "w1", "w1", "t-4", "https://h.example/", false, false}));
  auto view = app.shell_.tab_view(tab_webview_label("t-4"));
  ASSERT_TRUE(view);
  view->page_navigates("https://h.example/");
  ASSERT_FALSE(tabs.history.empty());
  EXPECT_EQ(tabs.history.back(), "w1 https://h.example/");
  const auto before = tabs.history.size();
  const auto told = count("url-changed-w1");
  view->page_navigates("https://h.example/");  // a reload
  // The reload adds a visit, but the window is told nothing, since the address it shows is the
  // same.
  EXPECT_EQ(tabs.history.size(), before + 1);
  EXPECT_EQ(count("url-changed-w1"), told) << "the address did not change";
  // Same-document changes to the address held are not visits.
  view->page_changes_address("https://h.example/");
  app.shell_.pump();
  EXPECT_EQ(tabs.history.size(), before + 1);
}

TEST_F(TabViewsTest, PrivateAndBackgroundTabsTellLess) {
  auto priv = build("t-2", "https://p.example/", true);
  // The row of a private tab is still written, as the tab has to show its address; the history is
  // what it stays out of.
  EXPECT_EQ(tabs.rows["t-2"].url, "https://p.example/");
  EXPECT_TRUE(tabs.history.empty()) << "private tabs leave no history";
  auto background = build("t-3", "https://b.example/", false, false);
  // Two tabs loaded and one event was sent: the background tab is not the one the window shows.
  // Both still announce a changed tab list.
  EXPECT_TRUE(app.events("url-changed-w1").size() == 1u) << "only the private active tab's change";
  EXPECT_GE(std::count(tabs.tabs_changed.begin(), tabs.tabs_changed.end(), "w1"), 2);
}

TEST_F(TabViewsTest, TitlesComeFromTheEngineAndSkipBuiltInRows) {
  int writes = 0;
  auto& write = tab_model_seams(app.states()).write_title;
  // The capture copies the fixture's function before the assignment replaces it, so the wrapper
  // calls the old one and not itself.
  write = [this, &writes, inner = write](const std::string& id, const std::string& title) {
    ++writes;
    return inner(id, title);
  };
  auto view = build("t-1", "https://a.example/");
  view->page_sets_title("Inbox (3)");
  EXPECT_EQ(tabs.rows["t-1"].title, "Inbox (3)");
  // A new query or fragment with the same title is no new report.
  view->page_changes_address("https://a.example/?tab=2#x");
  app.shell_.pump();
  // Set directly in the map, so it does not raise `writes`, which counts calls of the seam and not
  // changed rows.
  tabs.rows["t-1"].title = "Inbox (3)";
  view->page_sets_title("Inbox (3)");
  EXPECT_EQ(writes, 1);
  view->page_sets_title("");
  EXPECT_EQ(tabs.rows["t-1"].title, "Inbox (3)");
  // The row decides here, not the view: the view is still a web one, yet a row on a built-in
  // address takes no title from a page.
  tabs.rows["t-1"].url = "zorvane://newtab";
  view->page_sets_title("Forged");
  EXPECT_EQ(tabs.rows["t-1"].title, "Inbox (3)");
}

// The tab shows the title of the page it shows: its own, or its host when it has none,
// never the title of the page before it on the same site.
TEST_F(TabViewsTest, APageWithoutATitleShowsItsHost) {
  auto view = build("t-1", "https://a.example/one");
  // Plays one whole load in the engine's order: start, commit, title if there is one, finish. The
  // title has to come before the finish, because that is when a page that has not named itself
  // gets its host.
  auto load = [&](const std::string& url, std::optional<std::string> title,
                  platform::LoadStatus status = platform::LoadStatus::Ok) {
    view->hold_loads(true);
    view->page_navigates(url);
    view->hold_loads(false);
    view->page_commits();
    if (title) view->page_sets_title(*title);
    view->page_finishes(status);
  };
  // The steps run on one view and build on each other, so their order is part of the test. The
  // failed load expects "Bee" only because the step before it left "Bee" in the row.
  struct Step {
    std::string what, url;
    std::optional<std::string> title;
    platform::LoadStatus status;
    std::string shown;
  } steps[] = {
      {"titled", "https://a.example/one", "One", platform::LoadStatus::Ok, "One"},
      {"untitled on the same host", "https://a.example/two", std::nullopt, platform::LoadStatus::Ok, "a.example"},
      {"the titled page again", "https://a.example/one", "One", platform::LoadStatus::Ok, "One"},
      {"titled after the same title", "https://a.example/three", "One", platform::LoadStatus::Ok, "One"},
      {"untitled with sign-in parameters", "https://a.example/four?login_hint=me%40x.example", std::nullopt,
       platform::LoadStatus::Ok, "a.example"},
      {"titled on another host", "https://b.example/", "Bee", platform::LoadStatus::Ok, "Bee"},
      {"a load that failed keeps what it had", "https://b.example/gone", std::nullopt, platform::LoadStatus::Failed,
       "Bee"},
      {"a load that was cancelled too", "https://b.example/file.zip", std::nullopt, platform::LoadStatus::Cancelled,
       "Bee"},
  };
  // Failed and cancelled loads commit here too and still keep "Bee", which shows that the host is
  // put in on a successful finish and not at the commit.
  for (const auto& s : steps) {
    load(s.url, s.title, s.status);
    EXPECT_EQ(tabs.rows["t-1"].title, s.shown) << s.what;
  }
  // A title set by the page's script after the load still comes through.
  load("https://b.example/app", std::nullopt);
  EXPECT_EQ(tabs.rows["t-1"].title, "b.example");
  view->page_sets_title("App");
  EXPECT_EQ(tabs.rows["t-1"].title, "App");
  // Built-in rows keep their own titles.
  tabs.rows["t-1"].url = "zorvane://newtab";
  tabs.rows["t-1"].title = "New Tab";
  // A load that finishes without a title would give a web row its host, so this checks that the
  // row's built-in address prevents it.
  view->page_commits();
  view->page_finishes();
  EXPECT_EQ(tabs.rows["t-1"].title, "New Tab");
}

TEST_F(TabViewsTest, PageMessagesAreCheckedBeforeTheirOwner) {
  testing::LogCapture log;
  auto view = build("t-1", "https://a.example/");
  auto& channel = webviews_state(app.states()).channel;
  // The text is optional because a page may post something that is no string; std::nullopt stands
  // for that.
  const auto post = [&](std::optional<std::string> text, ScriptWorld world = ScriptWorld::Isolated) {
    view->page_posts(world, std::move(text));
  };
  view->user_input();  // a press just now changes nothing of it
  // Bad forms, and every kind from the page's own world (the engine gives it no handler;
  // should anything arrive from there, it has no owner): none reaches an owner.
  post(std::nullopt);
  post("not json");
  post("[1,2]");
  // Valid JSON without the "t" that names a kind, so it has no owner.
  post(R"({"url":"https://bank.example/","title":"(99) unread"})");
  // Kinds are matched by exact case: "Ctx" is not "ctx".
  post(R"({"t":"Ctx","action":"open"})");
  // The filler alone is as long as the limit, so the JSON around it takes the message over.
  post(std::string(R"({"t":"ctx","msg":")") + std::string(kIsolatedWorldLimit, 'x') + "\"}");
  post(R"({"t":"newtab","url":"https://x.example/"})");
  for (const char* forged : {R"({"t":"newtab","url":"https://x.example/"})",
                             R"({"t":"print","src":"frame","html":"<p>x</p>","title":"Your bank statement"})",
                             R"({"t":"crashreload","n":"00"})", R"({"t":"ctx","action":"private","url":"https://x/"})"})
    post(forged, ScriptWorld::Page);
  // Seven posts from the isolated world and four from the page's own make 11. The count covers
  // each dropped message, while the log has one line for them.
  EXPECT_EQ(channel.dropped(), 11u);
  EXPECT_EQ(log.count("page message dropped"), 1) << "one line per view per minute";
  // Moves the clock a full minute on, after which the next dropped message is logged again.
  clock.advance_ms(60'000);
  post("{}");
  EXPECT_EQ(log.count("page message dropped"), 2);
  EXPECT_TRUE(tabs.opened.empty());
  EXPECT_EQ(view->prints(), 0);
  EXPECT_TRUE(view->print_windows().empty());
}

TEST_F(TabViewsTest, MessagesNeedALiveWebPage) {
  auto view = build("t-1", "about:blank");
  auto& channel = webviews_state(app.states()).channel;
  // Gives the view a press, so that the refusal below rests on the blank page and not on a missing
  // gesture.
  view->user_input();
  view->page_posts(ScriptWorld::Page, R"({"t":"newtab","url":"https://x.example/"})");
  EXPECT_EQ(channel.dropped(), 1u) << "a page that is no web page has no say";
  auto own = build("t-3", "zorvane://newtab");
  own->page_posts(ScriptWorld::Page, R"({"t":"newtab","url":"https://x.example/"})");
  EXPECT_TRUE(tabs.opened.empty());
  view->close();
  // The test's pointer keeps the view object alive after the close, so a late message can still
  // arrive and must find nobody to act on it.
  view->page_posts(ScriptWorld::Page, R"({"t":"newtab","url":"https://x.example/"})");
  EXPECT_TRUE(tabs.opened.empty());
}

TEST_F(TabViewsTest, APagesPrintNeedsThePressAndOpensOneDialogAtATime) {
  testing::LogCapture log;
  auto view = build("t-1", "https://a.example/");
  // Keeps a dialog open until end_prints, which is what lets the test ask for a second one
  // meanwhile.
  view->hold_prints(true);
  const auto print = [&] {
    view->events().on_print();
    app.shell_.pump();  // the dialog opens once the page's call has returned
  };
  print();  // print() from a timer, no press in the view
  print();
  EXPECT_EQ(view->prints(), 0);
  // Two refusals on the same page leave one log line, so a page printing from a timer cannot fill
  // the log.
  EXPECT_EQ(log.count("print: tab=t-1 page print refused - no user gesture"), 1) << "once per page";
  view->user_input();
  // A press allows a print for one second: 900 ms is inside it, and the 1,001 ms further down is
  // just outside.
  clock.advance_ms(900);
  print();
  EXPECT_EQ(view->prints(), 1);
  view->user_input();
  clock.advance_ms(2'500);  // past our own dialog's echo
  // The press made before the wait is too old by now. This fresh one leaves the open dialog as the
  // only ground for refusing.
  view->user_input();
  print();
  EXPECT_EQ(view->prints(), 1) << "one dialog at a time";
  // Any outcome ends the dialog, a cancelled one too, and the next print is allowed again.
  EXPECT_TRUE(view->end_prints("cancelled"));
  view->user_input();
  print();
  EXPECT_EQ(view->prints(), 2);
  EXPECT_TRUE(view->end_prints("printed"));
  view->user_input();
  clock.advance_ms(1'001);
  print();
  EXPECT_EQ(view->prints(), 2) << "a press more than a second ago";
}

TEST_F(TabViewsTest, ABuiltInPagePrintsOnTheSameTerms) {
  auto own = build("t-3", "zorvane://invoices");
  ASSERT_EQ(own->kind(), TabViewKind::BuiltIn);
  ASSERT_TRUE(own->events().on_print);
  own->events().on_print();
  app.shell_.pump();
  // The program's own pages get no exception: without a native press they are refused as well.
  EXPECT_EQ(own->prints(), 0) << "no press in the view";
  own->user_input();
  own->events().on_print();
  app.shell_.pump();
  EXPECT_EQ(own->prints(), 1);
}

TEST_F(TabViewsTest, NewWindowsNeedThePressAndABlockedOneIsShownOnce) {
  testing::LogCapture log;
  auto view = build("t-1", "https://a.example/");
  auto& ev = view->events();
  for (int i = 0; i < 100; ++i) ev.on_new_window({"https://b.example/?n=" + std::to_string(i), false});
  // The engine's own word that there was a gesture is not enough; a native press recorded on the
  // view has to back it.
  ev.on_new_window({"https://b.example/", true});  // engine says gesture, no press: not the user's
  // Counts as a request but carries no address, so it does not replace the last web address kept
  // for the user.
  ev.on_new_window({"", false});
  ev.on_new_window({"https://accounts.google.com/signin", false, true, 500, 600});
  EXPECT_TRUE(tabs.opened.empty());
  // The window hears of each blocked request, so its count stays current, but the log gets one
  // line for the page.
  EXPECT_EQ(log.count("newwindow BLOCKED"), 1);
  EXPECT_TRUE(log.contains("newwindow BLOCKED tab=t-1 site=a.example: no user gesture uri=https://b.example/"));
  auto blocked = app.events("tab-popup-blocked");
  // The loop's 100 and the three single requests after it.
  ASSERT_EQ(blocked.size(), 103u);
  EXPECT_EQ(blocked.back(), (Json{{"tabId", "t-1"}, {"host", "a.example"}, {"url", "https://accounts.google.com/signin"}, {"count", 103}}))
      << "the last web address among them";
  // The page goes: its count is logged once.
  view->page_navigates("https://c.example/");
  // The count belongs to the page, so leaving it is the moment the total is logged and the next
  // page starts from none.
  EXPECT_TRUE(log.contains("newwindow BLOCKED tab=t-1 site=a.example: 103 requests without a gesture on the page"));

  view->user_input();
  ev.on_new_window({"https://c.example/x", true});
  EXPECT_EQ(tabs.opened, std::vector<std::string>{"https://c.example/x"});
  ev.on_new_window({"chrome://settings", true});
  // The press is already spent on the window above, yet this request is logged as skipped: an
  // address that may not be opened is told apart from one lacking a press.
  EXPECT_EQ(log.count("newwindow SKIP"), 1);
  view->user_input();
  ev.on_new_window({"https://accounts.google.com/signin", true});
  // A sign-in address is first tried as a window of its own. That fails in this set-up, and the
  // page is opened in a tab so that the user's click is not lost.
  EXPECT_TRUE(log.contains("authpop open failed, tab fallback: "));
  EXPECT_EQ(tabs.opened.back(), "https://accounts.google.com/signin");
}

TEST_F(TabViewsTest, OnePressOpensOneWindowTheRestAreBlocked) {
  testing::LogCapture log;
  auto view = build("t-1", "https://a.example/");
  auto& ev = view->events();
  view->user_input();
  for (int i = 0; i < 5; ++i) ev.on_new_window({"https://b.example/" + std::to_string(i), true});
  // The engine flags a gesture on all five requests, but they share one press: the first spends it
  // and the other four are blocked.
  EXPECT_EQ(tabs.opened, std::vector<std::string>{"https://b.example/0"});
  auto blocked = app.events("tab-popup-blocked");
  ASSERT_EQ(blocked.size(), 4u);
  EXPECT_EQ(blocked.back()["count"], 4);
  EXPECT_EQ(log.count("newwindow BLOCKED tab=t-1 site=a.example: the press opened a window already"), 1);
  view->user_input();
  ev.on_new_window({"https://b.example/next", true});
  // A new press has a new number, so it no longer equals the one already spent.
  EXPECT_EQ(tabs.opened.back(), "https://b.example/next") << "the next press opens the next one";
}

TEST_F(TabViewsTest, ZoomStepsAreSavedAndAnnounced) {
  auto view = build("t-1", "https://a.example/");
  app.shell_.pump();  // the origin's stored zoom is applied first
  EXPECT_TRUE(view->ctrl_wheel(true));
  EXPECT_DOUBLE_EQ(view->zoom(), 1.1);
  EXPECT_TRUE(view->ctrl_wheel(false));
  EXPECT_TRUE(view->ctrl_wheel(false));
  // One step up and two down from 1.0: 1.1, 1.0, 0.9.
  EXPECT_DOUBLE_EQ(view->zoom(), 0.9);
  auto zooms = app.events("zoom-changed-w1");
  ASSERT_FALSE(zooms.empty());
  EXPECT_DOUBLE_EQ(zooms.back().get<double>(), 0.9);
}

TEST_F(TabViewsTest, AudibleWorkspacesFollowPlayMuteAndGoneRows) {
  commands::Dispatcher d(1, &app);
  register_webviews_module(d, app);
  auto a = build("t-1", "https://a.example/");
  auto b = build("t-2", "https://b.example/");
  a->page_plays_audio(true);
  b->page_plays_audio(true);
  a->page_plays_audio(true);
  auto changes = app.events("audio-workspaces-changed");
  // Three reports and two events: t-1 said it was playing twice, and the repeat changed nothing in
  // the list.
  ASSERT_EQ(changes.size(), 2u);
  // Two playing tabs of one workspace give its id once.
  EXPECT_EQ(changes.back(), Json::array({"w1"}));
  // Muting is read from the row at each question, so the list of playing tabs itself does not
  // change.
  tabs.rows["t-1"].is_muted = true;
  EXPECT_EQ(audible_workspaces(app), std::vector<std::string>{"w1"});
  tabs.rows["t-2"].is_muted = true;
  EXPECT_TRUE(audible_workspaces(app).empty());
  tabs.rows.erase("t-1");
  // Called for its effect: while going through the playing tabs it drops those whose row no longer
  // exists.
  audible_workspaces(app);
  EXPECT_FALSE(webviews_state(app.states()).audible.contains("t-1")) << "a gone row is purged";
  auto answer = d.call("audio_state");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, Json::array());
}

TEST_F(TabViewsTest, ShortcutsLeaveThePageAndKeyUpsNever) {
  auto view = build("t-1", "https://a.example/");
  auto& key = view->events().on_key;
  // True means the program took the key and the page will not see it. The first flag is Ctrl and
  // the last marks a key-up.
  EXPECT_TRUE(key({'f', true, false, false, false}));
  // The key-up goes to the page; forwarding it too would run "find" twice for one press.
  EXPECT_FALSE(key({'f', true, false, false, true}));
  EXPECT_FALSE(key({0xffc9, false, false, false, false}));  // F12 is the page's
  tabs.office = true;
  // In an office document Ctrl+F is left to the document's own search, while Ctrl+T still belongs
  // to the program.
  EXPECT_FALSE(key({'f', true, false, false, false}));
  EXPECT_TRUE(key({'t', true, false, false, false}));
  EXPECT_EQ(tabs.forwarded, (std::vector<std::string>{"find", "new-tab"}));
}

TEST_F(TabViewsTest, KillPagesEndThePageOnlyForTheUsersOwnLoad) {
  auto view = build("t-1", "https://a.example/");
  EXPECT_EQ(view->page_navigates("chrome://kill"), NavigationDecision::Cancel);
  // The page asked for it, so it is refused and the page process lives on. The same address loaded
  // through load_url ends it.
  EXPECT_EQ(view->terminations(), 0);
  view->load_url("chrome://kill/");
  EXPECT_EQ(view->terminations(), 1);
  // The kill address never becomes the tab's address, so the tab can still load its page again.
  EXPECT_EQ(tabs.rows["t-1"].url, "https://a.example/");
}

TEST_F(TabViewsTest, FullScreenFollowsThePageInItsWindow) {
  std::vector<std::pair<std::string, bool>> calls;
  tab_model_seams(app.states()).set_group_fullscreen = [&](const std::string& w, bool on) { calls.emplace_back(w, on); };
  auto view = build("t-1", "https://a.example/");
  view->events().on_fullscreen(true);
  view->events().on_fullscreen(false);
  // Without a row there is no window to look up, so the last event is dropped and two calls
  // remain.
  tabs.rows.erase("t-1");
  view->events().on_fullscreen(true);
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, bool>>{{"w1", true}, {"w1", false}}));
}

TEST_F(TabViewsTest, EscapeLeavesTheWindowsFullScreenAndStillReachesThePage) {
  std::vector<std::string> left;
  tab_model_seams(app.states()).leave_group_fullscreen = [&](const std::string& w) {
    left.push_back(w);
    // Even when the seam says that full screen was left, the key handler returns false and the
    // page gets its Escape.
    return true;
  };
  auto view = build("t-1", "https://a.example/");
  auto& key = view->events().on_key;
  constexpr unsigned kEscape = 0xff1b;
  EXPECT_FALSE(key({kEscape, false, false, false, false}));
  EXPECT_FALSE(key({kEscape, false, false, false, true}));   // its key-up
  EXPECT_FALSE(key({kEscape, true, false, false, false}));   // Ctrl+Escape is not this key
  EXPECT_FALSE(key({kEscape, false, true, false, false}));
  // Four key events and one call: the key-up and the presses with a modifier do not count.
  EXPECT_EQ(left, std::vector<std::string>{"w1"});
  EXPECT_TRUE(tabs.forwarded.empty());
}

TEST_F(TabViewsTest, FindReportsCountAndActiveMatch) {
  auto view = build("t-1", "https://a.example/");
  start_page_find(app, view->label(), "  ");
  start_page_find(app, view->label(), " word ");
  // A term of blanks alone stops the find, while blanks around a word are searched for as they
  // are.
  EXPECT_EQ(view->find_calls(), (std::vector<std::string>{"stop", "find: word "}));
  view->events().on_find({platform::FindOutcome::Found, 3});
  // A step back from match 1 of 3 wraps round to 3. The engine reports only the count, so the
  // position is worked out on the program's side.
  find_step(app, "w1", false);
  view->events().on_find({platform::FindOutcome::Found, 3});
  auto states = app.events("find-state");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0], (Json{{"tabId", "t-1"}, {"count", 3}, {"active", 1}}));
  EXPECT_EQ(states[1]["active"], 3);
  EXPECT_EQ(view->inner()->focus_requests(), 0) << "a step leaves the keyboard in the find bar";
}

TEST_F(TabViewsTest, AClosedViewOfEveryKindLeavesTheRegistry) {
  auto& views = webviews_state(app.states()).views;
  for (const auto& [tab, url] : {std::pair{"t-1", "https://a.example/"}, std::pair{"t-3", "zorvane://newtab"}}) {
    SCOPED_TRACE(url);
    auto view = build(tab, url);
    ASSERT_TRUE(views.contains(tab_webview_label(tab)));
    view->close();
    // The entry leaves the registry in a queued step after the close, so the map is checked only
    // after the pump.
    app.shell_.pump();
    EXPECT_FALSE(views.contains(tab_webview_label(tab)));
    EXPECT_EQ(find_tab_view(app, tab_webview_label(tab)), nullptr);
  }
}

TEST_F(TabViewsTest, PermissionHookOfAGoneViewSaysSo) {
  testing::LogCapture log;
  auto view = build("t-1", "https://a.example/");
  // Building the view sets up the same handling, and with a live view it must log no failure.
  EXPECT_FALSE(log.contains("PERM hook FAILED"));
  view->close();
  request_permission_hook(app, "tabwv_t_1", "w1", "t-1");
  EXPECT_EQ(log.count("PERM hook FAILED tab=t-1 label=tabwv_t_1 - no webview; camera/mic prompts are OFF for this tab"), 1);
}

TEST_F(TabViewsTest, PermissionsAreDeniedWithoutTheirOwner) {
  struct Request final : platform::PermissionRequest {
    // `state` is 0 while unanswered, 1 once allowed and 2 once denied.
    std::string kind() const override { return "camera"; }
    void allow() override { state = 1; }
    void deny() override { state = 2; }
    bool answered() const override { return state != 0; }
    int state = 0;
  };
  auto view = build("t-1", "https://a.example/");
  auto request = std::make_shared<Request>();
  view->events().on_permission(request);
  // Nothing registers a permission owner here. The request must be denied and not left open, or
  // the page would wait for an answer for good.
  EXPECT_EQ(request->state, 2);
}

TEST_F(TabViewsTest, MainThreadStepsOnOneView) {
  testing::LogCapture log;
  auto view = build("t-1", "https://a.example/");
  // The rectangle is written as left, top, right, bottom, so 744 high from 100000 ends at 100744.
  // The view counts as visible because it is hidden by its place and not by a flag.
  EXPECT_EQ(describe_view_native_state(view.get()),
            "visible=true bounds=(0,100000,1224,100744) parent=0 style=0x0 exstyle=0x0");
  std::optional<Result<void>> enabled;
  // With no such view the outcome comes within the call itself, so it is checked without a pump.
  set_view_extension_enabled(app, "tabwv_nope", "abc", true, [&](Result<void> r) { enabled = std::move(r); });
  ASSERT_TRUE(enabled.has_value());
  EXPECT_EQ(enabled->error().message, "Extension not found");
  revive_if_hidden(app, view->label());
  // A view that is already visible is left alone and nothing is logged.
  EXPECT_FALSE(log.contains("REVIVE"));
  view->set_visible(false);
  revive_if_hidden(app, view->label());
  EXPECT_EQ(log.count("REVIVE tabwv_t_1: active page was INVISIBLE - re-showing (#202)"), 1);
  bool replied = false;
  // The reply has to come even without a view, since the caller waits for it.
  finish_reparent_in_view(nullptr, [&] { replied = true; });
  EXPECT_TRUE(replied);
  reissue_link(*view, "not absolute");
  close_view_by_label(app, view->label());
  EXPECT_FALSE(find_tab_view(app, "tabwv_t_1"));
}

}  // namespace
}  // namespace zv::webviews
