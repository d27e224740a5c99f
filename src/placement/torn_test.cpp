// Tearing tabs off and moving them between a workspace's windows: the live view moves,
// rows follow in one transaction, torn windows are numbered, kept or dropped as they close.
#include "placement/torn.h"

#include "placement/placement_test_support.h"
#include "tabs/tab_ops.h"

namespace zv::placement {
namespace {

using namespace zv::tabs;

using platform::Monitor;
using platform::Point;
using platform::Rect;

// Checks the size and position rules apart: a bad size must bring back the full default, a bad
// position only centring. The rows at 1840 and 1841 sit on either side of the right-hand limit,
// 1920 - 80.
TEST(TornPlacement, StoredGeometryAndTheMonitorTest) {
  const std::vector<Monitor> one{{"a", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0, true}};
  // A 2880×1620 display at scale 1.5 is 1920×1080 logical pixels.
  const std::vector<Monitor> scaled{{"b", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.5, true}};
  struct Case {
    std::optional<Rect> stored;
    std::vector<Monitor> monitors;
    TornPlacement want;
  };
  // Written as plain numbers, not the header's constants, so a change of the defaults shows up
  // here.
  const TornPlacement fallback{{1000, 750}, Point{140, 100}};
  for (const auto& c : std::vector<Case>{
           {std::nullopt, one, fallback},
           {Rect{5000, 5000, 200, 100}, one, {{300, 240}, std::nullopt}},  // off every monitor: centred
           {Rect{-8, 40, 800, 600}, one, {{800, 600}, Point{-8, 40}}},  // within the 8 px margin
           {Rect{-20, 40, 800, 600}, one, {{800, 600}, std::nullopt}},
           {Rect{1840, 1040, 800, 600}, one, {{800, 600}, Point{1840, 1040}}},
           {Rect{1841, 10, 800, 600}, one, {{800, 600}, std::nullopt}},
           {Rect{100, 80, 1000, 750}, scaled, {{1000, 750}, Point{100, 80}}},
           {Rect{100, 80, -5, 750}, one, fallback},  // negative size: not a window's
           {Rect{100, 80, 1000, 99999}, one, fallback},
           {Rect{100, 80, 1000, 750}, {}, {{1000, 750}, std::nullopt}},
       })
    EXPECT_EQ(torn_window_placement(c.stored, c.monitors), c.want)
        << (c.stored ? fmt::format("{},{} {}x{}", c.stored->x, c.stored->y, c.stored->width, c.stored->height) : "none");
}

// The helpers go through the named commands with JSON arguments, so the tests cover argument
// parsing as well as the moves.
class TornTest : public PlacementFixture {
 protected:
  // The window id in the tab's row, which may be the workspace id; "" when the tab has no row.
  std::string torn_of(const std::string& tab) { return query<std::string>("SELECT window_id FROM tabs WHERE id = ?1", tab).value_or(""); }
  Result<Json> tear(const std::string& tab, std::optional<std::string> window = {}) {
    Json args{{"workspaceId", kW}, {"tabId", tab}};
    // Left out when not given, unlike move below, which sends explicit nulls for missing windows.
    if (window) args["windowId"] = *window;
    return invoke("tear_out_tab", args);
  }
  Result<Json> move(const std::string& tab, std::optional<std::string> from, std::optional<std::string> to) {
    Json args{{"workspaceId", kW}, {"tabId", tab}};
    args["fromWindow"] = from ? Json(*from) : Json(nullptr);
    args["toWindow"] = to ? Json(*to) : Json(nullptr);
    return invoke("move_tab", args);
  }
  // A missing window fails the test but returns an empty title, so the caller doesn't dereference
  // null.
  std::string title_of(const std::string& label) {
    auto w = app.shell_.window(label);
    if (!w) ADD_FAILURE() << "no window " << label;
    return w ? w->options().title : "";
  }
};

// Follows one tear-out through view, rows, toolbar and titles, then closes the first torn window
// to see how the numbering goes on.
TEST_F(TornTest, TearingOffMovesTheLiveViewAndNumbersTheWindows) {
  const auto a = new_tab("https://a.example/");
  const auto b = new_tab("https://b.example/?q=1&r=2");
  auto view = tab_view(b);
  const int built = static_cast<int>(events("").size());
  (void)built;

  ASSERT_EQ(tear(b).value(), Json(nullptr));
  const std::string t1 = torn_of(b);
  ASSERT_TRUE(t1.starts_with("torn_")) << t1;
  // 5 characters of "torn_" and 36 of the UUID.
  EXPECT_EQ(t1.size(), 41u);
  // The same view object proves that the page was carried over and not loaded afresh.
  EXPECT_EQ(tab_view(b), view);  // moved, not rebuilt
  EXPECT_EQ(view->window_label(), t1);
  EXPECT_EQ(view->url(), "https://b.example/?q=1&r=2");
  EXPECT_EQ(query<std::int64_t>("SELECT seq FROM torn_windows WHERE label = ?1", t1), 1);
  EXPECT_EQ(query<std::int64_t>("SELECT position FROM tabs WHERE id = ?1", b), 0);
  EXPECT_EQ(title_of(t1), "Window 1 — Zorvane");
  EXPECT_EQ(app.shell_.window(t1)->options().min_size, (platform::Size{500, 360}));
  auto toolbar = app.shell_.view("torntoolbar_" + t1);
  ASSERT_TRUE(toolbar);
  EXPECT_TRUE(toolbar->options().bridge);
  // The last view in the list is the topmost, so the toolbar has to be above the tab that arrived
  // after it.
  EXPECT_EQ(app.shell_.window(t1)->views().back()->label(), "torntoolbar_" + t1);
  EXPECT_EQ(toolbar->url(), "zorvane-app://localhost/index.html?view=torn&ws=" + kW + "&win=" + t1 +
                                "&url=https%3A%2F%2Fb.example%2F%3Fq%3D1%26r%3D2");
  // The source window's active tab was the torn one: another tab is shown there.
  EXPECT_EQ(active_id(kW), a);
  EXPECT_EQ(tabs::get_tab_group(app, t1)->active_tab_id, b);
  // The page starts right below the torn chrome, which is 116 pixels high.
  EXPECT_EQ(view->bounds().y, 116);

  // Seq and titles across a close.
  const auto c = new_tab("https://c.example/");
  ASSERT_TRUE(tear(c));
  const std::string t2 = torn_of(c);
  EXPECT_EQ(query<std::int64_t>("SELECT seq FROM torn_windows WHERE label = ?1", t2), 2);
  // A user's close, without the keep mark, takes the window's tabs with it: both the window's row
  // and tab b's row must be gone.
  app.shell_.user_closes(t1);
  app.shell_.pump();
  // The fallback of 1 makes a failed query fail the check instead of passing as a count of zero.
  EXPECT_FALSE(query<std::int64_t>("SELECT count(*) FROM torn_windows WHERE label = ?1", t1).value_or(1));
  EXPECT_EQ(query<std::int64_t>("SELECT count(*) FROM tabs WHERE id = ?1", b), 0);
  const auto d = new_tab("https://d.example/");
  ASSERT_TRUE(tear(d));
  const std::string t3 = torn_of(d);
  // The number 1 is free again but is not reused, while titles count the open windows in order:
  // seq 2 and 3 are shown as "Window 1" and "Window 2".
  EXPECT_EQ(query<std::int64_t>("SELECT seq FROM torn_windows WHERE label = ?1", t3), 3);
  EXPECT_EQ(tabs::list_torn_windows(app, kW), (Json::array({Json{{"id", t2}, {"title", "Window 1"}},
                                                        Json{{"id", t3}, {"title", "Window 2"}}})));
  EXPECT_EQ(title_of(t2), "Window 1 — Zorvane");
  EXPECT_EQ(title_of(t3), "Window 2 — Zorvane");
}

// Separates three outcomes: a built-in page answers null and stays, a well-formed id without a row
// gives the database's text, and a malformed id is refused by the argument check.
TEST_F(TornTest, BuiltInPagesAndBadIdsStay) {
  const auto home = new_tab("zorvane://newtab");
  EXPECT_EQ(tear(home).value(), Json(nullptr));
  EXPECT_EQ(torn_of(home), kW);
  // Built-in: never moves.
  EXPECT_EQ(move(home, std::nullopt, "torn_00000000-0000-4000-8000-000000000000").value(), Json(nullptr));
  EXPECT_EQ(tear("00000000-0000-4000-8000-000000000000").error().message, "Query returned no rows");
  // Texts that are not ids are refused before any window is looked at.
  EXPECT_NE(move(home, std::nullopt, "torn_x").error().message.find("not a window id"), std::string::npos);
  EXPECT_NE(tear("no-such-tab").error().message.find("not an id"), std::string::npos);
  EXPECT_EQ(torn_of(home), kW);
  // None of the calls above may leave a torn window's row behind.
  EXPECT_EQ(query<std::int64_t>("SELECT count(*) FROM torn_windows"), 0);
}

// Triggers make the database refuse the write after the view has already moved, which is the one
// point where a move has to be undone.
TEST_F(TornTest, AFailedRowWriteTakesTheViewBack) {
  const auto a = new_tab("https://a.example/");
  auto view = tab_view(a);
  // It fires on the insert, the second statement of the tear-out, so the tab's update has already
  // run. Finding the old window id in the row below therefore proves that the transaction was
  // rolled back.
  exec("CREATE TRIGGER no_torn BEFORE INSERT ON torn_windows BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  auto r = tear(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "disk is full");
  EXPECT_EQ(torn_of(a), kW);
  EXPECT_EQ(view->window_label(), workspaces::workspace_window_label(kW));
  EXPECT_EQ(tab_view(a), view);
  EXPECT_LT(view->bounds().y, 100000);  // shown again where it was
  // The window built for the tear-out must be gone, and the registry check below shows that its
  // destroy handler ran.
  for (auto& w : app.shell_.windows()) EXPECT_FALSE(w->label().starts_with("torn_")) << w->label();
  EXPECT_TRUE(tabs::torn_labels_of_workspace(app, kW).empty());

  // A failed move does the same.
  exec("DROP TRIGGER no_torn");
  const auto b = new_tab("https://b.example/");
  ASSERT_TRUE(tear(b));
  const std::string torn = torn_of(b);
  // It fires only for updates that set window_id. Clearing the target's active flags comes first
  // and passes; the tab's own update is what fails.
  exec("CREATE TRIGGER no_move BEFORE UPDATE OF window_id ON tabs BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  auto moved = move(a, std::nullopt, torn);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "disk is full");
  EXPECT_EQ(torn_of(a), kW);
  EXPECT_EQ(view->window_label(), workspaces::workspace_window_label(kW));
}

// Covers what move_tab decides from the rows: the new position, the source window and whether the
// target is allowed.
TEST_F(TornTest, MovesAppendTrustTheRowAndRefuseForeignWindows) {
  const auto a = new_tab("https://a.example/");
  const auto b = new_tab("https://b.example/");
  ASSERT_TRUE(tear(b));
  const std::string torn = torn_of(b);
  // Positions 0, 1 and 5 in the target: the moved tab gets 6.
  add_tab("t1", kW, torn, "https://t1.example/", 1);
  add_tab("t5", kW, torn, "https://t5.example/", 5);
  const auto c = new_tab("https://c.example/");
  // A stale fromWindow is ignored: the tab leaves the window its row names.
  ASSERT_EQ(move(c, "torn_00000000-0000-4000-8000-000000000000", torn).value(), Json(nullptr));
  EXPECT_EQ(torn_of(c), torn);
  // One past the highest position, 5; the gap between 1 and 5 is not filled.
  EXPECT_EQ(query<std::int64_t>("SELECT position FROM tabs WHERE id = ?1", c), 6);
  EXPECT_EQ(active_id(torn), c);
  EXPECT_EQ(tab_view(c)->window_label(), torn);
  EXPECT_EQ(events("url-changed-" + torn).back().payload, "https://c.example/");

  // The other workspace's window is really open, so the refusal rests on whom it belongs to, not
  // on whether it exists.
  open_window(kW2);
  EXPECT_EQ(move(a, std::nullopt, kW2).error().message, "target window not found");
  // A well-formed torn id that no window has gets the same answer as a foreign window.
  EXPECT_EQ(move(a, std::nullopt, "torn_00000000-0000-4000-8000-000000000000").error().message,
            "target window not found");
  EXPECT_EQ(torn_of(a), kW);
  // Two nulls both stand for the workspace's own window, so there is nothing to move.
  EXPECT_EQ(move(a, std::nullopt, std::nullopt).value(), Json(nullptr));  // same window
}

// The two kinds of window react differently when their last tab leaves: the workspace window gets
// a new tab, the torn window closes.
TEST_F(TornTest, EmptiedWindowsCloseOrRefill) {
  const auto a = new_tab("https://a.example/");
  ASSERT_TRUE(tear(a));
  const std::string torn = torn_of(a);
  // The last tab of the workspace window leaves: a new first tab takes its place.
  auto left = list(kW);
  ASSERT_EQ(left.size(), 1u);
  // One tab is listed, but it is not the torn one: it was created to fill the empty window.
  EXPECT_NE(left[0].id, a);
  // The only tab of a torn window docks back: the torn window closes.
  ASSERT_TRUE(move(a, torn, std::nullopt));
  // The close is carried through by the pump; the window is looked for afterwards.
  app.shell_.pump();
  EXPECT_FALSE(app.shell_.window(torn));
  EXPECT_EQ(torn_of(a), kW);
  EXPECT_EQ(active_id(kW), a);
  // The docked tab comes after the replacement tab created earlier, because moves append.
  EXPECT_EQ(list(kW).back().id, a);
  // The destroy handler removed the row, yet tab a is still there: its row named the workspace
  // window before the torn one closed.
  EXPECT_EQ(query<std::int64_t>("SELECT count(*) FROM torn_windows"), 0);
}

// Closes two torn windows, one marked and one not, so that the mark is the only difference between
// them.
TEST_F(TornTest, TornWindowsClosedWithTheirWorkspaceKeepTheirRows) {
  const auto a = new_tab("https://a.example/");
  const auto b = new_tab("https://b.example/");
  ASSERT_TRUE(tear(a));
  ASSERT_TRUE(tear(b));
  const std::string kept = torn_of(a), closed = torn_of(b);
  app.shell_.user_closes(closed);
  // The mark has to be set before the close, since the destroy handler asks for it.
  tabs::mark_torn_keep_rows(app, kept);
  app.shell_.user_closes(kept);
  app.shell_.pump();
  EXPECT_EQ(query<std::int64_t>("SELECT count(*) FROM torn_windows WHERE label = ?1", kept), 1);
  // The tab still names the closed window, so the kept rows belong together.
  EXPECT_EQ(torn_of(a), kept);
  EXPECT_EQ(query<std::int64_t>("SELECT count(*) FROM torn_windows WHERE label = ?1", closed), 0);
  EXPECT_EQ(query<std::int64_t>("SELECT count(*) FROM tabs WHERE id = ?1", b), 0);
  // Keeping rows concerns the database alone: the group and the registry entry are dropped for the
  // kept window too.
  EXPECT_FALSE(tabs::get_tab_group(app, kept));
  EXPECT_TRUE(tabs::torn_labels_of_workspace(app, kW).empty());
}

// Sends the window's own events and checks what the handler does with them: the focus seam, the
// stored geometry and the layout.
TEST_F(TornTest, TornWindowEventsFollowFocusSizeAndPlace) {
  std::vector<std::string> followed;
  workspaces::workspace_seams(app.states()).timer_follow_workspace_focus =
      [&](commands::AppHandle&, const std::string& ws) { followed.push_back(ws); };
  const auto a = new_tab("https://a.example/");
  ASSERT_TRUE(tear(a));
  const std::string torn = torn_of(a);
  auto window = app.shell_.window(torn);
  window->focus_changes(true);
  // One gain of focus gives one call, carrying the workspace id and not the torn window's label.
  EXPECT_EQ(followed, std::vector<std::string>{kW});

  window->user_moves({300, 200});
  EXPECT_EQ(query<std::int64_t>("SELECT win_x FROM torn_windows WHERE label = ?1", torn), 300);
  EXPECT_EQ(query<std::int64_t>("SELECT win_y FROM torn_windows WHERE label = ?1", torn), 200);
  // Expanded, the toolbar covers the window; collapsed it has its chrome height again.
  workspaces::set_toolbar_expanded_flag(torn, true);
  window->user_resizes({900, 640});
  auto toolbar = app.shell_.view("torntoolbar_" + torn);
  // Expanded, the toolbar is as tall as the window, 640.
  EXPECT_EQ(toolbar->bounds().height, 640);
  EXPECT_EQ(query<std::int64_t>("SELECT win_w FROM torn_windows WHERE label = ?1", torn), 900);
  workspaces::set_toolbar_expanded_flag(torn, false);
  window->user_resizes({900, 600});
  EXPECT_EQ(toolbar->bounds().height, 116);
  // The tab gets what the chrome leaves: 600 - 116 = 484.
  EXPECT_EQ(tab_view(a)->bounds(), (Rect{0, 116, 900, 484}));
}

// Steps the clock to just before and exactly onto both deadlines, 220 ms and 220 + 70 = 290 ms.
TEST_F(TornTest, RefitNudgesAt220AndRestoresAt290) {
  const auto a = new_tab("https://a.example/");
  auto view = tab_view(a);
  const int full = view->bounds().height;
  // Above 2, so that two pixels less is still at least 1 and the floor in the nudge doesn't blur
  // the check.
  ASSERT_GT(full, 2);
  schedule_tab_view_refit(app, kW);
  advance(219);
  EXPECT_EQ(view->bounds().height, full);
  advance(1);
  EXPECT_EQ(view->bounds().height, full - 2);
  // Hidden between the passes: the second one has to restore the height and also bring the view
  // back.
  view->set_visible(false);
  advance(69);
  EXPECT_EQ(view->bounds().height, full - 2);
  advance(1);
  EXPECT_EQ(view->bounds().height, full);
  EXPECT_TRUE(view->visible());  // revived
}

// Toggles on and off by the group's id, while the state is checked by the window's label.
TEST_F(TornTest, GroupFullScreenToggles) {
  (void)new_tab("https://a.example/");
  ASSERT_TRUE(invoke("tab_group_fullscreen_toggle", {{"group", kW}}));
  EXPECT_TRUE(tabs::is_window_fullscreen(app, workspaces::workspace_window_label(kW)));
  // Passes when the toolbar is hidden and also when this fixture has no toolbar view at all.
  EXPECT_FALSE(app.shell_.view(tabs::toolbar_label(kW)) && app.shell_.view(tabs::toolbar_label(kW))->visible());
  ASSERT_TRUE(invoke("tab_group_fullscreen_toggle", {{"group", kW}}));
  EXPECT_FALSE(tabs::is_window_fullscreen(app, workspaces::workspace_window_label(kW)));
  // The second workspace was not opened here, so there is no group to toggle and the answer is
  // null all the same.
  EXPECT_EQ(invoke("tab_group_fullscreen_toggle", {{"group", kW2}}).value(), Json(nullptr));
}

// A shortcut pressed in a page reaches the page's window: the toolbar gets the keyboard
// for those whose next keys are its own, find, print and full screen act at once.
TEST_F(TornTest, ShortcutsPressedInAPageReachTheirWindow) {
  const auto a = new_tab("https://a.example/");
  // The toolbar view is made by hand so that there is something to receive the focus requests
  // counted below.
  ASSERT_TRUE(app.shell().create_view(workspaces::workspace_window_label(kW), platform::ViewOptions{.label = tabs::toolbar_label(kW)}));
  auto toolbar = app.shell_.view(tabs::toolbar_label(kW));
  auto page = tab_view(a);
  ASSERT_TRUE(toolbar && page);
  // One key press with Ctrl held, the event it should cause and whether the toolbar should be
  // focused for it.
  struct Case {
    unsigned keyval;
    bool shift;
    std::string event;    // the one event the window gets, "" for none
    Json payload;
    bool toolbar_takes_keys;
  };
  const Case cases[] = {
      {'t', false, "shortcut-" + kW, "new-tab", true},
      {'l', false, "shortcut-" + kW, "focus-address", true},
      {'f', false, "find-open-" + kW, nullptr, true},
      {'r', false, "shortcut-" + kW, "reload", false},
      {'t', true, "shortcut-" + kW, "reopen-tab", false},
      {'p', false, "", nullptr, false},
  };
  for (const auto& c : cases) {
    // Counters are taken before each press, so every case is judged by its own difference and the
    // order of the table doesn't matter.
    const auto before = app.shell_.all_events().size();
    const int focused = toolbar->focus_requests();
    const int prints = page->prints();
    EXPECT_TRUE(page->events().on_key({c.keyval, true, c.shift, false, false})) << c.keyval;
    app.shell_.pump();
    const auto all = app.shell_.all_events();
    std::vector<platform::RecordedEvent> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // Events not addressed to this window by their suffix are dropped, so unrelated traffic can't
    // upset the count.
    std::erase_if(sent, [](const auto& e) { return !e.name.ends_with("-" + kW); });
    if (!c.event.empty()) {
      ASSERT_EQ(sent.size(), 1u) << c.event;
      EXPECT_EQ(sent[0].name, c.event);
      EXPECT_EQ(sent[0].payload, c.payload);
    } else {
      EXPECT_TRUE(sent.empty()) << sent[0].name;
      EXPECT_EQ(page->prints(), prints + 1) << "Ctrl+P prints the page";
    }
    // Exactly one request or none: plain T opens a field to type in, while Shift+T reopens a tab
    // and leaves the keyboard with the page.
    EXPECT_EQ(toolbar->focus_requests(), focused + (c.toolbar_takes_keys ? 1 : 0)) << c.event << " " << c.payload;
  }
  EXPECT_EQ(page->inner()->focus_requests(), 0) << "the page never took the keys back";

  // F11 makes the window full screen without telling the toolbar.
  EXPECT_TRUE(page->events().on_key({0xffc8, false, false, false, false}));
  EXPECT_TRUE(tabs::is_window_fullscreen(app, workspaces::workspace_window_label(kW)));

  // In a torn window the torn toolbar takes the keys and hears the shortcut from its page.
  const auto b = new_tab("https://b.example/");
  ASSERT_TRUE(tear(b));
  const std::string t = torn_of(b);
  auto torn_toolbar = app.shell_.view("torntoolbar_" + t);
  ASSERT_TRUE(torn_toolbar);
  // Remembered because loading or laying out the window may already have run scripts in the
  // toolbar.
  const auto scripts = torn_toolbar->scripts().size();
  EXPECT_TRUE(tab_view(b)->events().on_key({'t', true, false, false, false}));
  app.shell_.pump();
  EXPECT_EQ(torn_toolbar->focus_requests(), 1);
  ASSERT_GT(torn_toolbar->scripts().size(), scripts);
  EXPECT_EQ(torn_toolbar->scripts().back(), "window.__zorvaneShortcut&&window.__zorvaneShortcut(\"new-tab\")");
  // The script comes in addition to the event, which is still sent once.
  EXPECT_EQ(events("shortcut-" + t).size(), 1u);

  // A tab whose row is gone: nothing at all.
  const auto gone = app.shell_.all_events().size();
  // The row goes but the view stays, so a key press still reaches forward_shortcut, which finds no
  // row and stops.
  exec("DELETE FROM tabs WHERE id = '" + b + "'");
  EXPECT_TRUE(tab_view(b)->events().on_key({'t', true, false, false, false}));
  app.shell_.pump();
  EXPECT_EQ(app.shell_.all_events().size(), gone);
  // Still the one request from before: a tab without a row doesn't move the keyboard either.
  EXPECT_EQ(torn_toolbar->focus_requests(), 1);
}

}  // namespace
}  // namespace zv::placement
