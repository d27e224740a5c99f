// Workspace windows on the headless shell: opening, the window's events, the window
// commands, tiling, panels and the web popup, through the commands as the front end calls
// them, over a real account database and a temp data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "commands/dispatcher.h"
#include "store/workspace_commands.h"
#include "store/workspaces.h"
#include "workspaces/chrome.h"
#include "workspaces/commands.h"
#include "workspaces/panels.h"
#include "workspaces/seams.h"
#include "workspaces/test_support.h"
#include "workspaces/web_popup.h"
#include "workspaces/window_chrome.h"
#include "workspaces/window_events.h"
#include "workspaces/window_open.h"
#include "workspaces/window_registry.h"

namespace zv::workspaces {
namespace {

using namespace testing;
using platform::HeadlessView;
using platform::HeadlessWindow;
using platform::Monitor;
using platform::Point;
using platform::Rect;
using platform::Size;

constexpr const char* kApiOrigin = "https://api.test:8443";

// A label as the windows make it from an id, written out here so that a change of the
// rule shows: the prefix, then the id with every "-" as "_".
std::string labelled(std::string_view prefix, std::string_view id) {
  // For "ws_" and kOne this gives "ws_11111111_1111_4111_8111_111111111111".
  std::string out(prefix);
  for (const char c : id) out += c == '-' ? '_' : c;
  return out;
}

// The workspaces of the fixture (the order of their ids is the order the tiling follows).
const std::string kOne = "11111111-1111-4111-8111-111111111111";
const std::string kTwo = "22222222-2222-4222-8222-222222222222";
const std::string kSub = "55555555-5555-4555-8555-555555555555";  // a sub-workspace of kOne
const std::string kAB = "0a0b0a0b-0a0b-4a0b-8a0b-0a0b0a0b0a0b";
const std::string kABUnderscored = "0a0b0a0b_0a0b_4a0b_8a0b_0a0b0a0b0a0b";  // one label with kAB
const std::string kOld = "99999999-9999-4999-8999-999999999999";  // archived
const std::string kNone = "00000000-0000-4000-8000-000000000000";  // no row
const std::string kTorn = "torn_33333333-3333-4333-8333-333333333333";

// Each test gets its own app, database and data folder. The test thread is the main thread of the
// headless shell: work posted to it runs only while a test pumps the shell, which is what lets
// tests hold a window task back or drop it.
class WindowsTest : public ::testing::Test {
 protected:
  WindowsTest() : app_(dir_.path / "data"), d_(2, &app_) {
    // The state registry owns the database state; state_ only borrows it, and app_ outlives every
    // use in a test.
    state_ = &app_.states().emplace<store::DbState>(account_db());
    WorkspacesModuleOptions o;
    // Time stands still unless a test advances it, so the half-second limit on geometry saves can
    // be counted exactly.
    o.windows.clock = &clock_;
    o.windows.api_origin = kApiOrigin;
    // The flag is read at the time of the question, so a test may switch the theme between two
    // windows.
    o.windows.dark_theme = [this] { return dark_.load(); };
    o.windows.note_recent_action = [this](std::string text) {
      // Recent actions are noted on whichever thread runs the open, while the test reads them on
      // its own; recent() takes the same mutex.
      std::lock_guard l(recent_mutex_);
      recent_.push_back(std::move(text));
    };
    register_workspaces_module(d_, app_.states(), std::move(o));
    // These three take no app: what they clear belongs to the process and outlives a fixture.
    // Without them the marks of one test would be seen by the next, which uses the same ids and so
    // the same labels.
    reset_chrome_state_for_tests();
    reset_refit_log_for_tests();
    reset_window_handle_registry_for_tests();
    Monitor m;
    m.name = "DP-1";
    m.geometry = {0, 0, 1920, 1080};
    // The work area is 40 shorter than the screen, so a layout that used the whole screen by
    // mistake would give other numbers in the tiling test.
    m.work_area = {0, 0, 1920, 1040};
    m.primary = true;
    app_.shell_.set_monitors({m});
    // Besides ids, rows whose ids are not: an underscore form of one, a crafted path and
    // a text that needs encoding in an address.
    exec(*state_, fmt::format("INSERT INTO workspaces (id, name, homepage_url) VALUES ('{}', 'One', 'https://one.test/'),"
                              "('{}', 'Two', 'https://two.test/'), ('{}', 'AB', 'https://ab.test/'),"
                              "('{}', 'A_B', 'https://ab.test/'), ('../outside', 'Crafted', 'https://x.test/'),"
                              "('d&e', 'Amp', 'https://de.test/');"
                              "INSERT INTO workspaces (id, name, homepage_url, parent_id) VALUES "
                              "('{}', 'Sub', 'https://s.test/', '{}');"
                              "INSERT INTO workspaces (id, name, archived_at) VALUES ('{}', 'Old', datetime('now'));",
                              kOne, kTwo, kAB, kABUnderscored, kSub, kOne, kOld));
  }
  // The body runs before any member is destroyed. clock_, recent_mutex_ and recent_ are declared
  // after d_ and go before it, so the dispatcher is shut down here while the things its commands
  // use still exist.
  ~WindowsTest() override { d_.shutdown(); }

  // An asynchronous command, answered while the test thread plays the main loop.
  Result<Json> call_async(const std::string& name, Json args) {
    // The promise is shared because the answer is given from a lambda that the dispatcher keeps,
    // and that lambda must own it for as long as it may be called.
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    {
      // The null is the calling view: these calls come from no page. Commands that act on the
      // caller's window need a view here, as in ActiveTabCommands.
      commands::CommandCall c{name, std::move(args), nullptr,
                              commands::AnswerChannel([promise](Result<Json> r) { promise->set_value(std::move(r)); })};
      EXPECT_TRUE(d_.dispatch(std::move(c)));
    }
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app_.shell_.pump();
    // Tasks posted just before the answer may still be queued; running them now lets the
    // assertions see the settled windows.
    app_.shell_.pump();
    return future.get();
  }
  Result<Json> open(const std::string& id) { return call_async("open_workspace", {{"id", id}}); }
  // For commands that answer on the calling thread. Window work they only posted is done by the
  // pump, so a test can look at the result straight after the call.
  Result<Json> call(const std::string& name, Json args = Json::object()) {
    auto r = d_.call(name, std::move(args));
    app_.shell_.pump();
    return r;
  }
  Lookup<HeadlessWindow> window(const std::string& label) { return {app_.shell_.window(label), label}; }
  Lookup<HeadlessView> view(const std::string& label) { return {app_.shell_.view(label), label}; }
  // The labels run from the lowest view to the topmost, so back() is the one that lies over the
  // others.
  std::vector<std::string> view_labels(const std::string& window_label) {
    std::vector<std::string> out;
    for (auto& v : window(window_label)->views()) out.push_back(v->label());
    return out;
  }
  // Gives a JSON null when no event was sent, which keeps "never told" apart from an event with an
  // empty array.
  Json last_open_event() {
    auto events = app_.events(kOpenWorkspacesChanged);
    return events.empty() ? Json() : events.back();
  }
  std::vector<std::string> recent() {
    std::lock_guard l(recent_mutex_);
    return recent_;
  }
  // The name is pasted into the SELECT, so it may be an expression such as "last_opened IS NULL",
  // which reads as 1 or 0. A NULL column comes back as nullopt.
  std::optional<std::int64_t> column(const std::string& id, const std::string& name) {
    return query<std::int64_t>(*state_, "SELECT " + name + " FROM workspaces WHERE id = ?1", id);
  }

  // The order of these members matters: app_ is built from dir_.path and d_ from app_'s address,
  // so each must be declared after what it needs.
  LogCapture log_;
  TempDir dir_;
  TestApp app_;
  commands::Dispatcher d_;
  store::DbState* state_;
  ManualClock clock_;
  std::atomic<bool> dark_{false};
  std::mutex recent_mutex_;
  std::vector<std::string> recent_;
};

// ---- Opening ---------------------------------------------------------------------------

TEST_F(WindowsTest, OpenBuildsAnUndecoratedWindowWithTabAreaRailAndToolbar) {
  // Set before the open, because the window's ground is chosen while it is built.
  dark_ = true;
  // Null is the answer for an opened, a focused and an archived workspace alike, so the checks on
  // the window itself are what prove that one was built.
  ASSERT_EQ(open(kOne).value(), Json(nullptr));
  auto w = window(labelled("ws_", kOne));
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->options().decorations);
  EXPECT_EQ(w->options().min_size, (Size{700, 500}));
  EXPECT_TRUE(w->options().maximized);  // never saved: opens maximised
  EXPECT_TRUE(w->dark_background());
  EXPECT_EQ(w->options().title, "One");
  // The toolbar is added last, so it lies above the rail and the tab area.
  EXPECT_EQ(view_labels(labelled("ws_", kOne)), (std::vector<std::string>{labelled("tabwv_", kOne), labelled("rail_", kOne), labelled("toolbar_", kOne)}));
  auto tab = view(labelled("tabwv_", kOne));
  EXPECT_FALSE(tab->options().bridge);
  // The fixture stores no tab for the workspace, so its homepage is what the tab area loads.
  EXPECT_EQ(tab->url(), "https://one.test/");
  EXPECT_EQ(tab->options().data_dir, (dir_.path / "data" / "workspaces" / kOne / "webkit" / "data").string());
  // The window is 1280 x 840 here. The toolbar takes the top 156 and the rail the left 56, which
  // leaves 1280 - 56 = 1224 by 840 - 156 = 684.
  EXPECT_EQ(tab->bounds(), (Rect{56, 156, 1224, 684}));  // placed at once, not on the first resize
  for (const auto& chrome : {labelled("rail_", kOne), labelled("toolbar_", kOne)}) {
    EXPECT_TRUE(view(chrome)->options().bridge) << chrome;
    EXPECT_TRUE(view(chrome)->options().transparent) << chrome;
  }
  EXPECT_EQ(view(labelled("toolbar_", kOne))->url(), "zorvane-app://localhost/index.html?view=toolbar&ws=" + kOne);
  EXPECT_EQ(view(labelled("rail_", kOne))->url(), "zorvane-app://localhost/index.html?view=stickies&ws=" + kOne);
  EXPECT_EQ(view(labelled("toolbar_", kOne))->bounds(), (Rect{0, 0, 1280, 156}));
  EXPECT_EQ(view(labelled("rail_", kOne))->bounds(), (Rect{0, 156, 56, 684}));
  EXPECT_EQ(last_open_event(), Json::array({kOne}));
  // The marker file lives as long as the window: a failed build and a finished close both have to
  // remove it, as later tests check.
  EXPECT_TRUE(fs::exists(dir_.path / "data" / "workspaces" / kOne / "session.open"));
  EXPECT_TRUE(log_.contains("workspace window: theme dark=true"));
  EXPECT_TRUE(log_.contains("native ground: class brush set dark=true"));
  const auto r = recent();
  EXPECT_NE(std::find(r.begin(), r.end(), "open workspace " + kOne), r.end());
  EXPECT_NE(std::find(r.begin(), r.end(), "open ws " + kOne + ": active tab built"), r.end());
  // The expression gives 1 once the open has stamped the row; value_or covers a missing row, which
  // then fails the check.
  EXPECT_TRUE(column(kOne, "last_opened IS NOT NULL").value_or(0));
}

// The rail's page shares the program pages' process with the toolbar's: it starts once the
// toolbar has laid out, or after a moment without that.
TEST_F(WindowsTest, TheRailsPageStartsOnceTheToolbarHasLaidOutOrAfterAMoment) {
  const auto stickies = [](const std::string& id) { return "zorvane-app://localhost/index.html?view=stickies&ws=" + id; };
  // Delayed tasks now wait for release_delayed, so the rail's wait cannot run out in the middle of
  // the test.
  app_.shell_.hold_delayed();
  ASSERT_TRUE(open(kOne));
  ASSERT_TRUE(open(kTwo));
  // The rail's view already exists and has its place; an empty address means that only its page
  // has not been started.
  EXPECT_EQ(view(labelled("rail_", kOne))->url(), "");
  EXPECT_EQ(view(labelled("rail_", kTwo))->url(), "");
  // The toolbar's first report, even of the height it has, starts its own window's rail.
  ASSERT_TRUE(call("set_chrome_height", {{"workspaceId", kOne}, {"height", 156}}));
  EXPECT_EQ(view(labelled("rail_", kOne))->url(), stickies(kOne));
  EXPECT_EQ(view(labelled("rail_", kTwo))->url(), "");
  // The other's toolbar never says so: its rail starts when the wait is up; the first, once.
  EXPECT_EQ(app_.shell_.release_delayed(), 2u);
  app_.shell_.pump();
  EXPECT_EQ(view(labelled("rail_", kTwo))->url(), stickies(kTwo));
  EXPECT_EQ(view(labelled("rail_", kOne))->navigations().size(), 1u);
  ASSERT_TRUE(call("set_chrome_height", {{"workspaceId", kTwo}, {"height", 120}}));
  // A report that comes after the wait has run out must not load the page a second time.
  EXPECT_EQ(view(labelled("rail_", kTwo))->navigations().size(), 1u);
}

// Covers the opens that end before any window work: an archived workspace, a missing row, a
// refused id, wrong arguments and a poisoned lock. The shell must stay without windows throughout.
TEST_F(WindowsTest, OpenOutcomesAndBadIdsLeaveNothingBehind) {
  // Archived: success, one line, nothing else changes.
  EXPECT_EQ(open(kOld).value(), Json(nullptr));
  EXPECT_TRUE(log_.contains("open workspace " + kOld + ": archived - ignored"));
  // The archived check comes before the write of last_opened, so the column is still NULL.
  EXPECT_EQ(column(kOld, "last_opened IS NULL"), 1);
  EXPECT_FALSE(window(labelled("ws_", kOld)));
  // No row, and an id that fails the profile's path check: the same text twice in a row
  // (no guard was left to turn the second into a wait).
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(open(kNone).error().message, "Query returned no rows");
    // The fixture has a row for this id, so the refusal comes from the id itself and not from a
    // missing row.
    auto crafted = open("../outside");
    // An ASSERT, since error() may be read only when the call failed.
    ASSERT_FALSE(crafted);
    EXPECT_EQ(crafted.error().message.find("already"), std::string::npos);
  }
  EXPECT_TRUE(app_.shell_.windows().empty());
  // Wrong arguments get the dispatcher's texts.
  EXPECT_NE(call_async("open_workspace", Json::object()).error().message.find("missing required key id"),
            std::string::npos);
  // A poisoned account database.
  {
    // The inner block matters: the lock has to be released before the open tries to take it, and
    // only the poison mark stays behind.
    auto l = state_->lock("test").value();
    l.poison();
  }
  EXPECT_EQ(open(kOne).error().message, "poisoned lock: another task failed inside");
}

// The second open has to take the focus path: same window, same views, but last_opened written
// again.
TEST_F(WindowsTest, AnOpenWindowIsBroughtForwardNotBuiltAgain) {
  ASSERT_TRUE(open(kOne));
  auto w = window(labelled("ws_", kOne));
  w->minimize();
  // Cleared by hand, so that a value found later can only come from the second open.
  exec(*state_, "UPDATE workspaces SET last_opened = NULL WHERE id = '" + kOne + "'");
  ASSERT_EQ(open(kOne).value(), Json(nullptr));
  EXPECT_FALSE(w->is_minimized());
  EXPECT_TRUE(w->focused());
  // Still the tab area, the rail and the toolbar. A rebuild into the same window would have added
  // to them.
  EXPECT_EQ(w->views().size(), 3u);
  EXPECT_TRUE(log_.contains("open_workspace: focused existing " + labelled("ws_", kOne)));
  EXPECT_EQ(column(kOne, "last_opened IS NOT NULL"), 1);
}

// A workspace window's title is its workspace's name on every road of a rename: the rename
// command, the edit of its properties, and a copy pulled from another computer (written to
// the store, then its round says so). Other windows keep theirs.
TEST_F(WindowsTest, AWorkspaceWindowsTitleFollowsItsNameOnEveryRoad) {
  // The rename commands are registered by the store and not by the workspaces module, so this test
  // adds them to the dispatcher itself.
  store::register_workspace_commands(d_);
  ASSERT_TRUE(open(kOne));
  ASSERT_TRUE(open(kTwo));
  auto one = window(labelled("ws_", kOne));
  auto two = window(labelled("ws_", kTwo));
  struct Road {
    const char* what;
    std::function<void()> rename;
    std::string title;
  };
  // The roads run one after another on the same two windows. Each expects a title the one before
  // did not set, so a road that changes nothing is caught by the old title.
  const std::vector<Road> roads = {
      {"renamed", [&] { ASSERT_TRUE(call("rename_workspace", {{"id", kOne}, {"name", "One Renamed"}})); }, "One Renamed"},
      {"its properties edited",
       [&] {
         ASSERT_TRUE(call("update_workspace_props", {{"id", kOne}, {"name", "One Edited"}, {"colour", "#123456"},
                                                    {"homepageUrl", "https://one.test/"}}));
       },
       "One Edited"},
      {"a copy pulled from another computer",
       [&] {
         exec(*state_, "UPDATE workspaces SET name = 'One Pulled' WHERE id = '" + kOne + "'");
         // The plain UPDATE tells no window anything; this notice is what makes the titles be read
         // again.
         store::workspace_services(app_.states()).names_changed(app_);
       },
       "One Pulled"},
  };
  for (const auto& r : roads) {
    r.rename();
    // Titles are set on the main thread, and the last road does not go through call(), so nothing
    // has pumped for it yet.
    app_.shell_.pump();
    EXPECT_EQ(one->options().title, r.title) << r.what;
    EXPECT_EQ(two->options().title, "Two") << r.what;
  }
}

// Breaks the build at each view in turn and then at the window itself, with no clean-up in
// between: what one failure left behind would show in the next round or in the last open.
TEST_F(WindowsTest, AFailedBuildLeavesNothingAndARetryBuildsAnew) {
  struct Case {
    const char* fail_prefix;
    std::string want;
  };
  // The toolbar is added last, so its case has a window and two finished views to undo, while the
  // tab area's case has only the window.
  for (const auto& c : {Case{"toolbar_", "toolbar webview: boom"}, Case{"rail_", "rail webview: boom"},
                        Case{"tabwv_", "tab webview: boom"}}) {
    app_.shell_.fail_views(c.fail_prefix, "boom");
    EXPECT_EQ(open(kOne).error().message, c.want);
    EXPECT_FALSE(window(labelled("ws_", kOne))) << c.want;
    EXPECT_FALSE(registry_contains(app_, kOne));
    // An empty array and not a null: the windows were told that nothing is open after the failed
    // build.
    EXPECT_EQ(last_open_event(), Json::array());
    EXPECT_FALSE(fs::exists(dir_.path / "data" / "workspaces" / kOne / "session.open")) << c.want;
    EXPECT_TRUE(log_.contains("open_workspace failed: " + c.want));
  }
  // The window is created before its views, so this error comes first although the "tabwv_"
  // failure is still set.
  app_.shell_.fail_next_window("no display");
  EXPECT_EQ(open(kOne).error().message, "create window: no display");
  // Takes the view failure back, so the following open can succeed.
  app_.shell_.fail_views("", "");
  ASSERT_TRUE(open(kOne));
  EXPECT_TRUE(window(labelled("ws_", kOne)));
  EXPECT_TRUE(registry_contains(app_, kOne));
}

// Two cases in which the window task could never run: the caller is the main thread itself, or the
// loop has ended. Both must come back with a failure instead of waiting.
TEST_F(WindowsTest, AnOpenWithoutAMainLoopFailsAndTheBlockingFormRefusesTheMainThread) {
  // The test thread is the main thread. Waiting here for a task that only this thread can run
  // would never end, so the call returns false before it posts anything.
  EXPECT_FALSE(open_workspace_blocking(app_, kOne));
  EXPECT_TRUE(app_.shell_.windows().empty());
  // Posted before run(), so the loop finds the quit at once and returns.
  app_.shell_.post([this] { app_.shell_.quit(0); });
  app_.shell_.run({});  // the loop has ended: nothing can be built any more
  EXPECT_EQ(open(kOne).error().message, "the main loop is not running");
  // The guard went with the failure: the next try fails the same way, not as "busy".
  EXPECT_EQ(open(kOne).error().message, "the main loop is not running");
}

// The builder is thrown away while it is still queued, as when a loop ends with work left. The
// waiting open has to notice that its task is gone, answer with an error and free its guard.
TEST_F(WindowsTest, ABuilderDroppedFromTheQueueUnrunFailsTheOpenAndLeavesNothing) {
  // call_async would pump the builder along with the rest, so the call is made by hand and its
  // tasks are run one at a time.
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto answer = promise->get_future();
  {
    commands::CommandCall c{"open_workspace", Json{{"id", kOne}}, nullptr,
                            commands::AnswerChannel([promise](Result<Json> r) { promise->set_value(std::move(r)); })};
    ASSERT_TRUE(d_.dispatch(std::move(c)));
  }
  // The window lookups run one by one; the profile folder appears only after them, and
  // the one task posted after it is the builder.
  const fs::path profile = dir_.path / "data" / "workspaces" / kOne;
  // A limit in real time, so that a failure ends the test instead of hanging it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Only watches the queue and runs nothing: the open works on another thread and posts when it is
  // ready.
  auto wait_for_a_task = [&] {
    while (app_.shell_.queued() == 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return app_.shell_.queued() > 0;
  };
  for (;;) {
    ASSERT_TRUE(wait_for_a_task()) << "the open posted nothing";
    // Checked after a task has been queued and before it is run. Once the folder exists, the
    // queued task is the builder and has to stay where it is.
    if (fs::exists(profile)) break;
    app_.shell_.pump_one();
  }
  // Exactly one: a larger count would mean that something besides the builder had been dropped,
  // and the error below could have another cause.
  EXPECT_EQ(app_.shell_.drop_queued(), 1u);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the window builder ended without an answer");
  EXPECT_TRUE(app_.shell_.windows().empty());
  EXPECT_FALSE(registry_contains(app_, kOne));
  // Unlike a build that failed half-way, this one never started, so there was no change of the
  // open ids to tell anyone about.
  EXPECT_TRUE(app_.events(kOpenWorkspacesChanged).empty());
  EXPECT_FALSE(fs::exists(profile / "session.open"));
  // No guard stayed behind: the next open builds the window.
  ASSERT_TRUE(open(kOne));
  EXPECT_TRUE(window(labelled("ws_", kOne)));
  EXPECT_TRUE(registry_contains(app_, kOne));
  // That line is written by an open that finds another under way; its absence shows that the retry
  // met no guard.
  EXPECT_FALSE(log_.contains("already being opened"));
}

TEST_F(WindowsTest, TwoConcurrentOpensBuildOneWindowAndShareTheOutcome) {
  auto& seams = workspace_seams(app_.states());
  // Counts the calls of the tab builder. It is changed only on the test thread, where the builder
  // runs, so it needs no lock.
  int builds = 0;
  std::future<Result<Json>> second;
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  // The builder is held at this gate until the second open waits for the first.
  seams.build_tab_view = [&](commands::AppHandle&, platform::Window& w, const std::string&,
                             const ActiveTab&) -> Result<std::string> {
    ++builds;
    // The second open is sent from inside the first one's builder, so the first is certain to be
    // unfinished when the second arrives.
    commands::CommandCall c{"open_workspace", Json{{"id", kOne}}, nullptr,
                            commands::AnswerChannel([promise](Result<Json> r) { promise->set_value(std::move(r)); })};
    EXPECT_TRUE(d_.dispatch(std::move(c)));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The log line is the sign that the second open has reached the guard. Letting the builder go
    // on earlier could let the second one arrive late and take the focus path instead.
    while (!log_.contains(kOne + " is already being opened - waiting for it") &&
           std::chrono::steady_clock::now() < give_up) {
      // The second open looks up windows on the main thread, and that thread is busy here. Without
      // this nested pump it would never get as far as the guard.
      app_.shell_.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    platform::ViewOptions v;
    v.label = "tabwv_gate";
    if (!app_.shell_.create_view(w.label(), v)) return fail("gate view");
    return std::string("tabwv_gate");
  };
  const auto first = open(kOne);
  // Taking the future only now loses nothing: an answer already given stays in the promise's
  // shared state.
  auto second_answer = promise->get_future();
  while (second_answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app_.shell_.pump();
  EXPECT_EQ(first.value(), Json(nullptr));
  EXPECT_EQ(second_answer.get().value(), Json(nullptr));
  // Two answers, one build: the second open returned the first one's outcome.
  EXPECT_EQ(builds, 1);
  // Afterwards an open takes the focus path.
  ASSERT_TRUE(open(kOne));
  // The later open found a finished window and did not call the builder again.
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(log_.contains("open_workspace: focused existing " + labelled("ws_", kOne)));
}

// The close is only queued when the open starts. The open must neither focus the dying window nor
// take its place before it is gone.
TEST_F(WindowsTest, AnOpenWhileTheWindowClosesWaitsAndBuildsAnew) {
  ASSERT_TRUE(open(kOne));
  auto old = window(labelled("ws_", kOne));
  ASSERT_TRUE(old->close());  // queued: the window is still there, marked closing
  // While it waits for the answer, call_async pumps the shell, and that is what lets the queued
  // close run to its end.
  ASSERT_TRUE(open(kOne));
  // The old handle still holds the window object, so the test can ask it whether it is alive after
  // the shell has let it go.
  EXPECT_FALSE(old->alive());
  auto fresh = window(labelled("ws_", kOne));
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, old);
  // The focus path would have logged this and handed back a window about to vanish.
  EXPECT_FALSE(log_.contains("focused existing"));
  EXPECT_TRUE(registry_contains(app_, kOne));
}

// The underscore form of an id has the id's label: it is no id, and is refused before any
// window is looked up.
TEST_F(WindowsTest, IdsWhoseLabelsCollideNeverGetEachOthersWindow) {
  // Both ids give the label "ws_0a0b0a0b_0a0b_4a0b_8a0b_0a0b0a0b0a0b", so a look-up by label alone
  // would give the second id the first one's window.
  ASSERT_TRUE(open(kAB));
  auto w = window(labelled("ws_", kAB));
  auto r = open(kABUnderscored);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("not an id"), std::string::npos) << r.error().message;
  EXPECT_EQ(window(labelled("ws_", kAB)), w);
  // The id set holds ids and not labels, so the refused form must not turn up in it beside kAB.
  EXPECT_FALSE(registry_contains(app_, kABUnderscored));
}

TEST_F(WindowsTest, StoredGeometryPlacesTheWindow) {
  // A row without these values opens maximised; with them the window is placed as stored.
  exec(*state_, "UPDATE workspaces SET win_x = 100, win_y = 80, win_w = 1000, win_h = 700 WHERE id = '" + kOne + "'");
  ASSERT_TRUE(open(kOne));
  auto w = window(labelled("ws_", kOne));
  EXPECT_FALSE(w->is_maximized());
  EXPECT_EQ(w->geometry(), (Rect{100, 80, 1000, 700}));
  EXPECT_EQ(view(labelled("toolbar_", kOne))->bounds(), (Rect{0, 0, 1000, 156}));
  // 1000 - 56 = 944 wide and 700 - 156 = 544 high: the views are laid out for the stored size, not
  // the default one.
  EXPECT_EQ(view(labelled("tabwv_", kOne))->bounds(), (Rect{56, 156, 944, 544}));
}

// ---- Families ------------------------------------------------------------------------------

TEST_F(WindowsTest, SingleModeClosesOtherFamiliesAndSameWindowReplacesTheFamilyWindow) {
  // In this mode one family may have windows at a time. A family is a workspace with its
  // sub-workspaces, so kOne and kSub count as one.
  exec(*state_, "INSERT INTO app_settings (key, value) VALUES ('workspace_open_mode', 'single')");
  ASSERT_TRUE(open(kOne));
  ASSERT_TRUE(open(kSub));  // same family: nothing closes
  EXPECT_TRUE(window(labelled("ws_", kOne)));
  // kTwo is outside that family, so both of its windows close.
  ASSERT_TRUE(open(kTwo));
  EXPECT_FALSE(window(labelled("ws_", kOne)));
  EXPECT_FALSE(window(labelled("ws_", kSub)));
  EXPECT_TRUE(window(labelled("ws_", kTwo)));

  // Now families may stand side by side, but within a family a new window replaces the old one.
  exec(*state_, "UPDATE app_settings SET value = 'concurrent' WHERE key = 'workspace_open_mode';"
                "INSERT INTO app_settings (key, value) VALUES ('sub_open_mode', 'same_window')");
  ASSERT_TRUE(open(kOne));
  auto parent = window(labelled("ws_", kOne));
  parent->unmaximize();
  // Four values that no default would give, so finding them on the new window proves that they
  // were copied from the replaced one.
  parent->set_geometry({200, 150, 900, 600});
  ASSERT_TRUE(open(kSub));
  EXPECT_FALSE(window(labelled("ws_", kOne)));  // replaced after the new window was built
  EXPECT_EQ(window(labelled("ws_", kSub))->geometry(), (Rect{200, 150, 900, 600}));
  // The geometry goes by way of the sub-workspace's row: it is written there before the window is
  // built and read from it.
  EXPECT_EQ(column(kSub, "win_w"), 900);
  EXPECT_TRUE(window(labelled("ws_", kTwo)));  // another family stays
}

// ---- Window events -----------------------------------------------------------------------

TEST_F(WindowsTest, MovesSaveAtMostEveryHalfSecondAndResizesRefitTheViews) {
  // The trigger adds a row for each workspace row whose win_maximized is written. A geometry save
  // writes that column, so the table counts saves, even those that store the same values again.
  exec(*state_, "CREATE TEMP TABLE saves (n INTEGER);"
                "CREATE TEMP TRIGGER count_saves AFTER UPDATE OF win_maximized ON main.workspaces "
                "BEGIN INSERT INTO saves VALUES (1); END;");
  exec(*state_, "UPDATE workspaces SET win_x = 10, win_y = 10, win_w = 1000, win_h = 700 WHERE id = '" + kOne + "'");
  // Starts the count at nothing, whatever the preparation above has set off.
  exec(*state_, "DELETE FROM saves");
  ASSERT_TRUE(open(kOne));
  auto w = window(labelled("ws_", kOne));
  auto saves = [&] { return query<std::int64_t>(*state_, "SELECT COUNT(*) FROM saves").value_or(-1); };
  // Still less than half a second after the build, which is where the first interval starts.
  clock_.advance_ms(200);
  w->user_moves({20, 20});
  EXPECT_EQ(saves(), 0);  // 200 ms after the build: not saved
  // A 3 s drag, one event every 50 ms.
  for (int t = 0; t < 3000; t += 50) {
    clock_.advance_ms(50);
    // The events come at 250, 300, ... 3200 ms after the build. The limit lets one through at 500,
    // 1000, 1500, 2000, 2500 and 3000 ms, which makes six saves.
    w->user_moves({20 + t / 10, 20});
  }
  EXPECT_EQ(saves(), 6);
  // The event at 3000 ms has t = 2750, so x is 20 + 275 = 295. The five later moves are not stored
  // yet.
  EXPECT_EQ(column(kOne, "win_x"), 295);  // the last save, at 3.0 s
  // A burst of resizes: the views follow each one, one "refit" line.
  for (int i = 0; i < 10; ++i) {
    clock_.advance_ms(20);
    // The last size is 909 x 650, from which the bounds below follow: 650 - 156 = 494 high, and
    // 909 - 56 = 853 wide for the tab area.
    w->user_resizes({900 + i, 650});
  }
  EXPECT_EQ(view(labelled("toolbar_", kOne))->bounds(), (Rect{0, 0, 909, 156}));
  EXPECT_EQ(view(labelled("rail_", kOne))->bounds(), (Rect{0, 156, 56, 494}));
  EXPECT_EQ(view(labelled("tabwv_", kOne))->bounds(), (Rect{56, 156, 853, 494}));
  // The one line carries the first size of the burst, 900 x 650, while the bounds above already
  // follow the last.
  EXPECT_EQ(log_.count("refit " + labelled("ws_", kOne) + ": toolbar -> 156 on resize (900x650) expanded=false"), 1);
  EXPECT_EQ(log_.count("refit " + labelled("ws_", kOne)), 1);
  // A scale change lays the views out again.
  w->change_scale(2.0, {800, 600});
  // 600 - 156 = 444: the new size is taken as it is given and not divided by the scale.
  EXPECT_EQ(view(labelled("rail_", kOne))->bounds(), (Rect{0, 156, 56, 444}));
}

// Recording seams write down each step of a close, so that the order itself can be compared. Steps
// that ask the registry also note whether the id was still in it.
TEST_F(WindowsTest, ClosingSavesFirstAndTheEndUndoesEverythingInOrder) {
  std::vector<std::string> calls;
  auto& s = workspace_seams(app_.states());
  s.capture_session_cookies = [&](commands::AppHandle&, const std::string& id) { calls.push_back("cookies " + id); };
  s.mark_window_closing = [&](commands::AppHandle&, const std::string& l) { calls.push_back("closing " + l); };
  // Names a window that really exists in the shell, created below, so that the close has something
  // to find and shut.
  s.torn_windows_of = [&](commands::AppHandle&, const std::string&) {
    calls.push_back("torn");
    return std::vector<std::string>{"torn_9"};
  };
  s.timer_close_for_workspace = [&](commands::AppHandle& app, const std::string& id) {
    // The timer must still find the workspace registered, while the tab views are forgotten only
    // after the id has gone; the two flags in the expected list pin that down.
    calls.push_back(fmt::format("timer {} registered={}", id, registry_contains(app, id)));
  };
  s.forget_workspace_tab_views = [&](commands::AppHandle& app, const std::string& id) {
    calls.push_back(fmt::format("tabs {} registered={}", id, registry_contains(app, id)));
  };
  s.forget_window_marks = [&](const std::string& l) { calls.push_back("marks " + l); };
  s.notify_media_capture = [&](commands::AppHandle&) { calls.push_back("media"); };
  s.timer_follow_workspace_focus = [&](commands::AppHandle&, const std::string& id) { calls.push_back("focus " + id); };
  ASSERT_TRUE(open(kOne));
  ASSERT_TRUE(open(kTwo));
  open_panel_window(app_, PanelKind::History, kOne);
  platform::WindowOptions torn;
  torn.label = "torn_9";
  ASSERT_TRUE(app_.shell_.create_window(torn));
  auto w = window(labelled("ws_", kOne));
  // The focus event files the window under its workspace, which is what lets foreground_workspace
  // answer on the next line.
  w->focus_changes(true);
  EXPECT_EQ(foreground_workspace(app_), kOne);
  w->unmaximize();
  // Changed without letting time pass, so the width found in the row afterwards comes from the
  // save at the close request and not from a timed one.
  w->set_geometry({30, 40, 1100, 720});
  // Set by hand, to show that the close clears the mark; a window opened later under the same
  // label would otherwise start out expanded.
  set_toolbar_expanded_flag(labelled("ws_", kOne), true);
  ASSERT_TRUE(call("close_workspace", {{"workspaceId", kOne}}));
  EXPECT_FALSE(window(labelled("ws_", kOne)));
  EXPECT_FALSE(window(labelled("hist_", kOne)));
  EXPECT_FALSE(window("torn_9"));
  // At the request the window is marked as closing and its cookies are captured, and the torn
  // windows are closed. At the end come the timer, the tab views, the marks and the media notice,
  // in that order.
  EXPECT_EQ(calls, (std::vector<std::string>{"focus " + kOne, "closing " + labelled("ws_", kOne), "cookies " + kOne, "torn", "closing torn_9",
                                             "timer " + kOne + " registered=true", "tabs " + kOne + " registered=false",
                                             "marks " + labelled("ws_", kOne), "media"}));
  EXPECT_EQ(column(kOne, "win_w"), 1100);  // saved at the close request
  EXPECT_FALSE(is_toolbar_expanded(labelled("ws_", kOne)));
  EXPECT_FALSE(fs::exists(dir_.path / "data" / "workspaces" / kOne / "session.open"));
  // The other workspace is still open, so its marker must survive.
  EXPECT_TRUE(fs::exists(dir_.path / "data" / "workspaces" / kTwo / "session.open"));
  EXPECT_EQ(last_open_event(), Json::array({kTwo}));
  // The close dropped the workspace's label entries, and no other window has taken the focus.
  EXPECT_EQ(foreground_workspace(app_), std::nullopt);
}

// ---- Chrome commands -----------------------------------------------------------------

TEST_F(WindowsTest, ChromeHeightToolbarAndRailCommandsRelayoutOnce) {
  // A stored size keeps the window from opening maximised and gives round numbers to count with.
  exec(*state_, "UPDATE workspaces SET win_x = 0, win_y = 0, win_w = 1000, win_h = 700 WHERE id = '" + kOne + "'");
  ASSERT_TRUE(open(kOne));
  // 156.3 counts as the 156 the toolbar already has, so there is no new layout and no log line.
  ASSERT_EQ(call("set_chrome_height", {{"workspaceId", kOne}, {"height", 156.3}}).value(), Json(nullptr));
  EXPECT_FALSE(log_.contains("chrome height"));
  ASSERT_TRUE(call("set_chrome_height", {{"workspaceId", kOne}, {"height", 120}}));
  EXPECT_TRUE(log_.contains("chrome height " + labelled("ws_", kOne) + ": 156 -> 120 (toolbar refit)"));
  EXPECT_EQ(view(labelled("toolbar_", kOne))->bounds(), (Rect{0, 0, 1000, 120}));
  EXPECT_EQ(view(labelled("rail_", kOne))->bounds(), (Rect{0, 120, 56, 580}));
  // 700 - 120 = 580: the height given up by the toolbar goes to the rail and the tab area.
  EXPECT_EQ(view(labelled("tabwv_", kOne))->bounds(), (Rect{56, 120, 944, 580}));
  // Counts as 120, the height just set, so the number of log lines stays at one.
  ASSERT_TRUE(call("set_chrome_height", {{"workspaceId", kOne}, {"height", 120.4}}));
  EXPECT_EQ(log_.count("chrome height"), 1);

  // Expanding covers the window and lifts the chrome above the tab, the toolbar on top.
  ASSERT_TRUE(call("set_toolbar_expanded", {{"workspaceId", kOne}, {"expanded", true}}));
  EXPECT_EQ(view(labelled("toolbar_", kOne))->bounds(), (Rect{0, 0, 1000, 700}));
  EXPECT_EQ(view_labels(labelled("ws_", kOne)).back(), labelled("toolbar_", kOne));
  EXPECT_TRUE(log_.contains("toolbar expand " + labelled("ws_", kOne) + ": expanded=true h=700 set_size=Ok(())"));
  EXPECT_TRUE(log_.contains("expand state " + labelled("ws_", kOne) + ": active " + labelled("tabwv_", kOne)));
  // All four parts are zero, so the expanded toolbar is clear and the page stays visible beneath
  // it.
  EXPECT_TRUE(log_.contains("expand state " + labelled("ws_", kOne) + ": toolbar bg A=0 R=0 G=0 B=0"));
  // A resize keeps both expanded states.
  ASSERT_TRUE(call("set_rail_expanded", {{"workspaceId", kOne}, {"expanded", true}}));
  // The expanded rail takes the full width but still begins below the toolbar's own 120, not at
  // the top.
  EXPECT_EQ(view(labelled("rail_", kOne))->bounds(), (Rect{0, 120, 1000, 580}));
  window(labelled("ws_", kOne))->user_resizes({1200, 800});
  EXPECT_EQ(view(labelled("rail_", kOne))->bounds(), (Rect{0, 120, 1200, 680}));
  EXPECT_EQ(view(labelled("toolbar_", kOne))->bounds(), (Rect{0, 0, 1200, 800}));
  ASSERT_TRUE(call("set_toolbar_expanded", {{"workspaceId", kOne}, {"expanded", false}}));
  // Back to the reported 120 and to the new width: the height was kept while the toolbar was
  // expanded.
  EXPECT_EQ(view(labelled("toolbar_", kOne))->bounds(), (Rect{0, 0, 1200, 120}));

  // A height of -5 is stored as 0; 1e300 leaves the content 0 high.
  ASSERT_TRUE(call("set_chrome_height", {{"workspaceId", kOne}, {"height", -5}}));
  EXPECT_EQ(view(labelled("rail_", kOne))->bounds().y, 0);
  ASSERT_TRUE(call("set_chrome_height", {{"workspaceId", kOne}, {"height", 1e300}}));
  EXPECT_EQ(view(labelled("tabwv_", kOne))->bounds().height, 0);
  // The toolbar is held to the window's 800, and the tab area above ends at 0 and not at a
  // negative height.
  EXPECT_EQ(view(labelled("toolbar_", kOne))->bounds().height, 800);

  // Without the toolbar view: one MISSING line, and nothing is raised over the tab.
  view(labelled("toolbar_", kOne))->close();
  // Taken after the toolbar has closed, so the comparison below looks only at the order of the
  // views that are left.
  const auto before = view_labels(labelled("ws_", kOne));
  ASSERT_TRUE(call("set_toolbar_expanded", {{"workspaceId", kOne}, {"expanded", true}}));
  EXPECT_TRUE(log_.contains("toolbar expand " + labelled("ws_", kOne) + ": webview " + labelled("toolbar_", kOne) + " MISSING"));
  EXPECT_EQ(view_labels(labelled("ws_", kOne)), before);

  // Places of the expanded toolbar that are no places fail the call.
  for (const char* bad : {R"("all")", "[1]", R"([{"x": 0, "y": 0, "width": -1, "height": 4}])",
                          R"([{"x": 0, "y": 0, "width": 4}])", R"([{"x": "0", "y": 0, "width": 4, "height": 4}])"})
    EXPECT_FALSE(call("set_toolbar_expanded", {{"workspaceId", kOne}, {"expanded", true}, {"areas", Json::parse(bad)}}))
        << bad;
  // The same call with a well-formed place succeeds, so the failures above come from the places
  // and not from the missing toolbar.
  EXPECT_TRUE(call("set_toolbar_expanded",
                   {{"workspaceId", kOne}, {"expanded", true}, {"areas", Json::parse(R"([{"x": 0, "y": 0, "width": 900, "height": 88}])")}}));

  // Closed windows: the commands still answer and their tasks do nothing.
  for (const char* name : {"set_toolbar_expanded", "set_rail_expanded"})
    EXPECT_EQ(call(name, {{"workspaceId", kNone}, {"expanded", true}}).value(), Json(nullptr));
  // A height must be a number; text is refused before any window is touched.
  EXPECT_NE(call("set_chrome_height", {{"workspaceId", kOne}, {"height", "tall"}}).error().message.find("invalid args"),
            std::string::npos);
}

// Torn windows have a chrome height and an expanded state of their own, addressed by the window's
// label instead of a workspace id.
TEST_F(WindowsTest, TornChromeHeightAndExpansion) {
  platform::WindowOptions o;
  o.label = kTorn;
  o.size = {1000, 700};
  ASSERT_TRUE(app_.shell_.create_window(o));
  platform::ViewOptions v;
  // The window's label goes in whole, with its hyphens: no "-" becomes "_" here.
  v.label = "torntoolbar_" + kTorn;
  ASSERT_TRUE(app_.shell_.create_view(kTorn, v));
  ASSERT_TRUE(call("set_torn_chrome_height", {{"windowId", kTorn}, {"height", 116}}));
  // This report causes no layout, so the view keeps the empty bounds it was created with; the next
  // one, of 90, places it.
  EXPECT_EQ(view("torntoolbar_" + kTorn)->bounds(), Rect{});
  ASSERT_TRUE(call("set_torn_chrome_height", {{"windowId", kTorn}, {"height", 90}}));
  EXPECT_EQ(view("torntoolbar_" + kTorn)->bounds(), (Rect{0, 0, 1000, 90}));
  ASSERT_TRUE(call("set_torn_toolbar_expanded", {{"windowId", kTorn}, {"expanded", true}}));
  EXPECT_EQ(view("torntoolbar_" + kTorn)->bounds(), (Rect{0, 0, 1000, 700}));
  ASSERT_TRUE(call("set_torn_toolbar_expanded", {{"windowId", kTorn}, {"expanded", false}}));
  EXPECT_FALSE(is_toolbar_expanded(kTorn));
  // Collapsing returns to the last reported height, 90.
  EXPECT_EQ(view("torntoolbar_" + kTorn)->bounds(), (Rect{0, 0, 1000, 90}));
  // No window has this label; the command still answers null, as its workspace counterpart does.
  EXPECT_EQ(call("set_torn_toolbar_expanded", {{"windowId", "torn_" + kNone}, {"expanded", true}}).value(), Json(nullptr));
}

// ---- Window commands ----------------------------------------------------------------------

TEST_F(WindowsTest, ListFocusAndCloseCommands) {
  platform::WindowOptions home;
  home.label = "main";
  ASSERT_TRUE(app_.shell_.create_window(home));
  ASSERT_TRUE(open(kOne));
  ASSERT_TRUE(open(kTwo));
  auto ids = call("list_open_workspaces").value();
  // The ids come in the order of the set, which sorts them, and not in the order of opening.
  EXPECT_EQ(ids, Json::array({kOne, kTwo}));
  open_panel_window(app_, PanelKind::Downloads, kOne);
  auto& s = workspace_seams(app_.states());
  s.torn_window_entries = [](commands::AppHandle&, const std::string&) {
    // Given in the wrong order on purpose: the list must sort by the number, so torn_a with 3
    // becomes "Window 1" and torn_b with 7 "Window 2".
    return std::vector<std::pair<std::string, std::uint64_t>>{{"torn_b", 7}, {"torn_a", 3}};
  };
  // The order is fixed: the workspace window, the torn windows, then the panels.
  EXPECT_EQ(call("list_workspace_windows", {{"workspaceId", kOne}}).value(),
            (Json::array({Json{{"id", labelled("ws_", kOne)}, {"title", "Main window"}, {"isMain", true}},
                          Json{{"id", "torn_a"}, {"title", "Window 1"}, {"isMain", false}},
                          Json{{"id", "torn_b"}, {"title", "Window 2"}, {"isMain", false}},
                          Json{{"id", labelled("dl_", kOne)}, {"title", "Downloads"}, {"isMain", false}}})));
  ASSERT_TRUE(call("close_window", {{"label", labelled("ws_", kOne)}}));
  // The panel went with its owner, and the two entries left are those the seam keeps naming.
  EXPECT_EQ(call("list_workspace_windows", {{"workspaceId", kOne}}).value().size(), 2u);  // torn entries only
  // Without the seam the remaining checks see only windows the shell really has.
  s.torn_window_entries = nullptr;

  ASSERT_TRUE(open(kOne));
  window("main")->minimize();
  ASSERT_TRUE(call("focus_home_window"));
  EXPECT_TRUE(window("main")->focused());
  EXPECT_FALSE(window("main")->is_minimized());
  ASSERT_TRUE(call("focus_window", {{"label", labelled("ws_", kTwo)}}));
  EXPECT_TRUE(window(labelled("ws_", kTwo))->focused());
  // A label without a window is no error, since a window may close between the listing and the
  // click.
  EXPECT_EQ(call("focus_window", {{"label", "nothing"}}).value(), Json(nullptr));
  ASSERT_TRUE(call("focus_workspace_windows", {{"workspaceId", kOne}}));
  EXPECT_TRUE(window(labelled("ws_", kOne))->focused());

  // Keep ws-2: ws-1 closes, ws-2 gets the focus.
  ASSERT_TRUE(call("close_other_workspaces", {{"workspaceId", kTwo}}));
  EXPECT_FALSE(window(labelled("ws_", kOne)));
  EXPECT_TRUE(window(labelled("ws_", kTwo))->focused());
  // Keeping one that is not open closes all and focuses nothing.
  ASSERT_TRUE(open(kOne));
  ASSERT_TRUE(call("close_other_workspaces", {{"workspaceId", kNone}}));
  // What is left is the main window, which is not a workspace window and so is not closed.
  EXPECT_TRUE(app_.shell_.windows().size() == 1);
  EXPECT_EQ(last_open_event(), Json::array());
  ASSERT_TRUE(open(kOne));
  // Minimised first, to show that closing all workspaces brings the main window back as well as
  // focusing it.
  window("main")->minimize();
  ASSERT_TRUE(call("close_all_workspaces"));
  EXPECT_FALSE(window(labelled("ws_", kOne)));
  EXPECT_FALSE(window("main")->is_minimized());
  EXPECT_TRUE(window("main")->focused());
}

// Shows how each command answers when there is no tab, when there is one, and when the tab's view
// has gone.
TEST_F(WindowsTest, ActiveTabCommands) {
  EXPECT_EQ(call("workspace_go_back", {{"workspaceId", kOne}}).error().message, "no active tab");
  EXPECT_EQ(call("open_tab_devtools", {{"tabId", kNone}}).error().message, "tab has no webview");
  // Stopping a tab without a view is quietly accepted, whereas the developer tools above report an
  // error.
  EXPECT_EQ(call("stop_loading", {{"tabId", kNone}}).value(), Json(nullptr));
  EXPECT_FALSE(log_.contains("stop_loading"));
  ASSERT_TRUE(open(kOne));
  auto tab = view(labelled("tabwv_", kOne));
  // A second page gives the view a history, so there is somewhere to go back to and then forward
  // again.
  tab->load_url("https://one.test/next");
  ASSERT_TRUE(call("workspace_go_back", {{"workspaceId", kOne}}));
  EXPECT_EQ(tab->url(), "https://one.test/");
  ASSERT_TRUE(call("workspace_go_forward", {{"workspaceId", kOne}}));
  EXPECT_EQ(tab->url(), "https://one.test/next");
  // With no tab model in place the workspace's id serves as its tab's id and leads to the same
  // view.
  ASSERT_TRUE(call("stop_loading", {{"tabId", kOne}}));
  EXPECT_EQ(tab->stops(), 1);
  EXPECT_TRUE(log_.contains("stop_loading tab=" + kOne));
  ASSERT_TRUE(call("open_tab_devtools", {{"tabId", kOne}}));
  EXPECT_EQ(tab->inspectors(), 1);
  tab->close();
  // A different text from the one at the start: the workspace still has an active tab, only its
  // view is missing.
  EXPECT_EQ(call("workspace_go_back", {{"workspaceId", kOne}}).error().message, "active tab webview not found");
  ASSERT_TRUE(call("reveal_active_tab", {{"workspaceId", kOne}}));

  // Fullscreen acts on the calling view's window; twice leaves it as it was.
  auto caller = app_.shell_.find_view(labelled("toolbar_", kOne));
  // The same command twice: the first turn switches full screen on and the second off, so it must
  // read the window's present state.
  for (bool want : {true, false}) {
    auto r = d_.call("window_fullscreen_toggle", Json::object());
    EXPECT_EQ(r.error().message, "the calling webview has no window");  // in-process: no caller
    commands::CommandCall c{"window_fullscreen_toggle", Json::object(), caller,
                            commands::AnswerChannel([](Result<Json> a) { EXPECT_TRUE(a); })};
    d_.dispatch(std::move(c));
    // Checked without a pump: the command does its work on the calling thread before dispatch
    // returns.
    EXPECT_EQ(window(labelled("ws_", kOne))->is_fullscreen(), want);
  }
}

// What the tab model fills: the window asks it for tab view labels and for the placing of
// its active tab (here recording seams stand in for it).
TEST_F(WindowsTest, TabViewLabelsAndPlacingComeFromTheTabSeams) {
  auto& s = workspace_seams(app_.states());
  std::vector<std::string> placed;
  s.place_active_tab_view = [&](commands::AppHandle&, const std::string& id) { placed.push_back(id); };
  // Gives no view for kTwo, as a tab model does for a tab that has none.
  s.tab_view_label = [](std::string_view id) -> std::optional<std::string> {
    if (id == kTwo) return std::nullopt;
    return "tabwv_" + std::string(id);
  };
  ASSERT_TRUE(open(kOne));
  // Exactly one: a second entry would mean that the window was laid out twice while being built.
  EXPECT_EQ(placed, std::vector<std::string>{kOne});  // the build's one relayout
  platform::ViewOptions t;
  t.label = labelled("tabwv_", kTwo);
  // A view that carries the label kTwo would have by the plain rule. A command that formed the
  // label itself instead of asking the seam would reach it.
  ASSERT_TRUE(app_.shell_.create_view(labelled("ws_", kOne), t));
  // An id the tab model names no view for reaches none, though a view has its label.
  EXPECT_EQ(call("stop_loading", {{"tabId", kTwo}}).value(), Json(nullptr));
  EXPECT_EQ(view(labelled("tabwv_", kTwo))->stops(), 0);
  EXPECT_EQ(call("open_tab_devtools", {{"tabId", kTwo}}).error().message, "tab has no webview");
  // The window's own full screen places its active tab by the window's workspace id.
  commands::CommandCall c{"window_fullscreen_toggle", Json::object(), app_.shell_.find_view(labelled("toolbar_", kOne)),
                          commands::AnswerChannel([](Result<Json> a) { EXPECT_TRUE(a); })};
  d_.dispatch(std::move(c));
  app_.shell_.pump();
  EXPECT_EQ(placed, (std::vector<std::string>{kOne, kOne}));
  // The recording seam refers to the local vector, which goes at the end of this test, while the
  // app lives on into the fixture's destructor. Clearing it keeps a late layout from writing
  // there.
  s.place_active_tab_view = nullptr;
  s.tab_view_label = nullptr;
}

// ---- Tiling and geometry ------------------------------------------------------------------

TEST_F(WindowsTest, TilingFillsTheWorkAreaRowByRow) {
  // With no window to tile the command is a success that does nothing.
  EXPECT_EQ(call("tile_workspace_windows", {{"workspaceId", kOne}}).value(), Json(nullptr));  // nothing open
  for (const auto& id : {kTwo, kOne, kAB}) ASSERT_TRUE(open(id));
  // A minimised window still gets its cell; tiling has to restore it first.
  window(labelled("ws_", kOne))->minimize();
  ASSERT_TRUE(call("tile_workspace_windows", {{"workspaceId", kTwo}}));
  // The asking workspace comes first and the others follow by id: kAB begins with "0a" and so
  // stands before kOne with "11", although it was opened after it.
  EXPECT_TRUE(log_.contains(fmt::format(R"(tile: ws={} open=3 windows=["{}", "{}", "{}"])", kTwo, labelled("ws_", kTwo), labelled("ws_", kAB),
                                    labelled("ws_", kOne))));
  // Three windows need a grid of 2 x 2, which leaves one cell empty. A cell is 1904 / 2 = 952 by
  // 980 / 2 = 490.
  EXPECT_TRUE(log_.contains("tile: monitor DP-1 scale=1 area=(8,8) 1904x980 grid 2x2 cell 952x490"));
  // Each window is 8 smaller than its cell both ways, which makes the gaps. The second column
  // starts at 8 + 952 = 960 and the second row at 8 + 490 = 498.
  EXPECT_EQ(window(labelled("ws_", kTwo))->geometry(), (Rect{8, 8, 944, 482}));
  EXPECT_EQ(window(labelled("ws_", kAB))->geometry(), (Rect{960, 8, 944, 482}));
  EXPECT_EQ(window(labelled("ws_", kOne))->geometry(), (Rect{8, 498, 944, 482}));
  EXPECT_FALSE(window(labelled("ws_", kOne))->is_minimized());
  EXPECT_FALSE(window(labelled("ws_", kOne))->is_maximized());
  EXPECT_TRUE(window(labelled("ws_", kOne))->focused());  // the last one tiled keeps the focus
  // The cell is written as column, then row: (0,1) is the first cell of the second row.
  EXPECT_TRUE(log_.contains(
      "tile: " + labelled("ws_", kOne) + " cell (0,1) unminimize=true unmaximize=true position=true size=true show=true focus=true"));
  // From here the window refuses what is asked of it. The command logs each refusal and still
  // succeeds for the others.
  window(labelled("ws_", kAB))->set_requests_fail(true);
  ASSERT_TRUE(call("tile_workspace_windows", {{"workspaceId", kTwo}}));
  EXPECT_TRUE(log_.contains("position=false size=false show=false focus=false"));
  app_.shell_.set_monitors({});
  // Without a monitor there is no area to divide, and this does fail the command.
  EXPECT_EQ(call("tile_workspace_windows", {{"workspaceId", kTwo}}).error().message, "no monitor");
}

TEST_F(WindowsTest, GeometrySavesAndInheritance) {
  ASSERT_TRUE(open(kOne));
  auto w = window(labelled("ws_", kOne));
  w->unmaximize();
  w->set_geometry({11, 22, 900, 600});
  // kTwo has no window: the geometry is read from the open window of kOne and written to the row
  // of kTwo.
  ASSERT_TRUE(call("inherit_window_geometry", {{"fromId", kOne}, {"toId", kTwo}}));
  EXPECT_EQ(column(kTwo, "win_x"), 11);
  EXPECT_EQ(column(kTwo, "win_h"), 600);
  EXPECT_EQ(column(kTwo, "win_maximized"), 0);
  // Copying to itself writes nothing. The window stands at 11, so a copy would have put 11 in the
  // row.
  ASSERT_TRUE(call("inherit_window_geometry", {{"fromId", kOne}, {"toId", kOne}}));
  EXPECT_EQ(column(kOne, "win_x"), std::nullopt);
  // The source has neither a window nor a row, so the target is left as it was.
  ASSERT_TRUE(call("inherit_window_geometry", {{"fromId", kNone}, {"toId", kOne}}));
  EXPECT_EQ(column(kOne, "win_x"), std::nullopt);
  // Maximised with an unreadable position: only the flag; normal and unreadable: nothing.
  w->maximize();
  w->set_geometry_readable(false);
  // The id decides which row is written and the window only supplies the values, so the window of
  // kOne can be saved under kTwo here.
  save_workspace_window_geometry(app_, kTwo, *w);
  EXPECT_EQ(column(kTwo, "win_maximized"), 1);
  // The earlier position survives, so there is still a place to go back to when the window is
  // unmaximised.
  EXPECT_EQ(column(kTwo, "win_x"), 11);
  w->unmaximize();
  exec(*state_, "UPDATE workspaces SET win_maximized = 0 WHERE id = '" + kTwo + "'");
  save_workspace_window_geometry(app_, kTwo, *w);
  // The 900 copied earlier is still there: an unreadable geometry must not overwrite a good one
  // with zeros or NULL.
  EXPECT_EQ(column(kTwo, "win_w"), 900);
}

// ---- Panels ---------------------------------------------------------------------------------

TEST_F(WindowsTest, PanelsAreOwnedByTheWorkspaceWindowAndOpenOnce) {
  open_panel_window(app_, PanelKind::History, "d&e");  // workspace window closed: no owner
  auto hist = window("hist_d&e");
  ASSERT_TRUE(hist);
  EXPECT_EQ(hist->owner(), "");
  // "d&e" goes into the label as it is, but into the address as "d%26e"; a bare "&" would end the
  // ws parameter after "d".
  EXPECT_EQ(view("hist_d&e")->url(), "zorvane-app://localhost/index.html?view=history&ws=d%26e");
  EXPECT_EQ(hist->options().size, (Size{760, 680}));
  ASSERT_TRUE(open(kOne));
  open_panel_window(app_, PanelKind::Categories, kOne);
  auto cats = window(labelled("catmgr_", kOne));
  EXPECT_EQ(cats->owner(), labelled("ws_", kOne));
  EXPECT_EQ(cats->options().title, "Categories");
  // The focus moves to the panel and then away from it, so the focus found later can only come
  // from the second open.
  cats->set_focus();
  window(labelled("ws_", kOne))->set_focus();
  open_panel_window(app_, PanelKind::Categories, kOne);  // focuses, builds nothing
  EXPECT_EQ(window(labelled("catmgr_", kOne)), cats);
  EXPECT_TRUE(cats->focused());
  auto w = window(labelled("ws_", kOne));
  w->unmaximize();
  w->set_geometry({100, 50, 1200, 800});
  // Two calls in a row without a pump between them: the second must replace the first panel even
  // so.
  open_pw_save_panel_window(app_, kOne);
  open_pw_save_panel_window(app_, kOne);
  app_.shell_.pump();
  std::vector<std::string> pw;
  for (auto& win : app_.shell_.windows())
    if (win->label().starts_with(labelled("pwsave_", kOne) + "_")) pw.push_back(win->label());
  ASSERT_EQ(pw.size(), 1u);  // the second replaced the first
  // The panel sits at the owner's top right: 100 + 1200 - 460 (its width) - 18 = 822 across and 50
  // + 88 = 138 down.
  EXPECT_EQ(window(pw[0])->geometry()->x, 822);
  EXPECT_EQ(window(pw[0])->geometry()->y, 138);
  {
    // A frameless, fixed-size card kept above its owner, its view see-through.
    const auto& o = window(pw[0])->options();
    EXPECT_EQ(o.title, "Save password");
    EXPECT_EQ(o.size, (Size{460, 620}));
    EXPECT_FALSE(o.resizable);
    EXPECT_FALSE(o.decorations);
    EXPECT_TRUE(o.focus);
    EXPECT_TRUE(o.keep_above);
    EXPECT_TRUE(o.transparent);
    EXPECT_EQ(o.owner, labelled("ws_", kOne));
    EXPECT_TRUE(view(pw[0])->options().transparent);
  }
  // The category manager and the save-password panel of kOne are open at this point, and neither
  // is listed.
  EXPECT_EQ(workspace_panel_windows(app_, kOne).size(), 0u);
  open_panel_window(app_, PanelKind::Downloads, kOne);
  open_panel_window(app_, PanelKind::History, kOne);
  // History comes first although Downloads was opened first: the order is that of the kinds, not
  // of the opening.
  EXPECT_EQ(workspace_panel_windows(app_, kOne),
            (std::vector<std::pair<std::string, std::string>>{{labelled("hist_", kOne), "History"}, {labelled("dl_", kOne), "Downloads"}}));
}

// The panel adapts to two traits of the desktop: whether windows go where they are asked to, and
// whether they can be see-through. The test switches both off, then both on.
TEST_F(WindowsTest, TheSavePasswordPanelWhereTheScreenCannotShowThroughOrPlaceWindows) {
  ASSERT_TRUE(open(kOne));
  auto w = window(labelled("ws_", kOne));
  w->unmaximize();
  w->set_geometry({100, 50, 1200, 800});
  // Each panel gets a new label, so it has to be found by its prefix, after the pump has built it
  // and removed the one before.
  const auto panel = [&] {
    app_.shell_.pump();
    for (auto& win : app_.shell_.windows())
      if (win->label().starts_with(labelled("pwsave_", kOne) + "_")) return win->label();
    return std::string();
  };
  // The script tells the page to fill the whole window; it must be there exactly when the window
  // is not see-through.
  const auto solid_script = [&](const std::string& label) {
    const auto& scripts = view(label)->options().user_scripts;
    return std::find(scripts.begin(), scripts.end(), "window.__zvSolidWindow = true;") != scripts.end();
  };
  // A Wayland desktop without a compositor: the desktop places the panel, and its card
  // fills an opaque window drawn on the theme's ground instead of a clear one.
  app_.shell_.set_places_windows_where_asked(false);
  app_.shell_.set_compositing(false);
  dark_ = true;
  open_pw_save_panel_window(app_, kOne);
  std::string label = panel();
  ASSERT_FALSE(label.empty());
  // No position is asked for where the desktop would not follow it.
  EXPECT_FALSE(window(label)->options().position.has_value());
  EXPECT_TRUE(window(label)->options().transparent);
  // Transparency was requested but could not be given. The view and the script must go by this
  // outcome and not by the request.
  EXPECT_FALSE(window(label)->see_through());
  EXPECT_TRUE(window(label)->dark_background());
  EXPECT_FALSE(view(label)->options().transparent);
  // Alpha 255: an opaque ground, so nothing undrawn shows around the card.
  EXPECT_EQ(view(label)->background_color(), (platform::Color{29, 28, 37, 255}));
  EXPECT_TRUE(solid_script(label));
  dark_ = false;
  open_pw_save_panel_window(app_, kOne);  // replaces it, light
  label = panel();
  EXPECT_EQ(view(label)->background_color(), (platform::Color{255, 255, 255, 255}));
  // Composited and placing: the clear card at its place, as the panel is meant to be.
  app_.shell_.set_places_windows_where_asked(true);
  app_.shell_.set_compositing(true);
  open_pw_save_panel_window(app_, kOne);
  label = panel();
  // 100 + 1200 - 460 - 18 = 822 and 50 + 88 = 138, from the owner's geometry set above.
  EXPECT_EQ(window(label)->options().position, (Point{822, 138}));
  EXPECT_TRUE(window(label)->see_through());
  EXPECT_TRUE(view(label)->options().transparent);
  EXPECT_FALSE(solid_script(label));
  // How the panel is placed is said once a run.
  EXPECT_EQ(log_.count("open_pw_save_panel placement: "), 1);
  EXPECT_EQ(log_.count("open_pw_save_panel placement: wayland, where the desktop puts it"), 1);
}

// The owner stands on the second screen, which covers 1920 to 3200 across. Panels have to be
// placed from the owner's position and kept on that screen, not on the primary one.
TEST_F(WindowsTest, PanelsOpenBesideTheirButtonOnTheWorkspaceWindowsScreen) {
  Monitor left;
  left.name = "DP-1";
  left.geometry = {0, 0, 1920, 1080};
  left.work_area = {0, 0, 1920, 1040};
  left.primary = true;
  Monitor right;
  right.name = "DP-2";
  right.geometry = {1920, 0, 1280, 1024};
  right.work_area = {1920, 0, 1280, 984};
  app_.shell_.set_monitors({left, right});
  ASSERT_TRUE(open(kOne));
  auto w = window(labelled("ws_", kOne));
  w->unmaximize();
  w->set_geometry({1990, 30, 1200, 900});
  const std::string toolbar = labelled("toolbar_", kOne);
  const std::string rail = labelled("rail_", kOne);
  // An anchor is given in the coordinates of its own view, so for a button of the rail this offset
  // has to be added.
  const auto rail_top = view(rail)->bounds().y;
  ASSERT_GT(rail_top, 0);

  // The toolbar's downloads button near its right end: under it, right edges together.
  open_panel_window(app_, PanelKind::Downloads, kOne, PanelAnchor{toolbar, {1150, 8, 32, 32}});
  // The button's right edge is 1990 + 1150 + 32 = 3172, and the panel is 760 wide. Down it is 30 +
  // 8 + 32 for the button's lower edge and 4 for the gap, which makes 74.
  EXPECT_EQ(window(labelled("dl_", kOne))->options().position, (Point{3172 - 760, 74}));
  EXPECT_EQ(view(labelled("dl_", kOne))->focus_requests(), 1) << "the page takes the keys at once";
  // A button of the rail, below the toolbar: the rail's own place in the window counts.
  open_panel_window(app_, PanelKind::History, kOne, PanelAnchor{rail, {8, 20, 40, 40}});
  // This button is near the left, so the left edges meet: 1990 + 8 = 1998. Without rail_top the
  // panel would lie over the toolbar.
  EXPECT_EQ(window(labelled("hist_", kOne))->options().position, (Point{1998, 30 + rail_top + 20 + 40 + 4}));
  // A shortcut has no button: the owner's top right.
  open_panel_window(app_, PanelKind::Extensions, kOne);
  // Width 580 and the margin of 18 give x = 2592; y is 30 + 88 = 118.
  EXPECT_EQ(window(labelled("extmgr_", kOne))->options().position, (Point{1990 + 1200 - 580 - 18, 118}));
  for (const auto& label : {labelled("dl_", kOne), labelled("hist_", kOne), labelled("extmgr_", kOne)}) {
    const auto o = window(label)->options();
    // Whatever the anchor, the whole panel must lie inside the second screen's work area.
    EXPECT_GE(o.position->x, 1920) << label;
    EXPECT_LE(o.position->x + o.size.width, 3200) << label;
    EXPECT_LE(o.position->y + o.size.height, 984) << label;
  }
  // An open panel is only brought forward, where it is.
  open_panel_window(app_, PanelKind::Downloads, kOne, PanelAnchor{toolbar, {10, 8, 32, 32}});
  // The second anchor, at the left end of the toolbar, has no effect on a panel that is already
  // open.
  EXPECT_EQ(window(labelled("dl_", kOne))->options().position, (Point{3172 - 760, 74}));
  // A button of a view that went is no place: the owner's top right again.
  open_panel_window(app_, PanelKind::Categories, kOne, PanelAnchor{"gone", {10, 8, 32, 32}});
  EXPECT_EQ(window(labelled("catmgr_", kOne))->options().position, (Point{1990 + 1200 - 480 - 18, 118}));
}

TEST_F(WindowsTest, APanelsAnchorIsFourNumbersOfTheCallingView) {
  ASSERT_TRUE(open(kOne));
  auto v = app_.shell_.find_view(labelled("toolbar_", kOne));
  ASSERT_TRUE(v);
  // The parts are rounded to the nearest whole number: 10.4 becomes 10 and 31.6 becomes 32.
  auto got = read_panel_anchor(v, Json{{"x", 10.4}, {"y", 8}, {"width", 32}, {"height", 31.6}});
  // Two questions in one: the outer test is for an error, the inner one for whether an anchor was
  // given at all.
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->view_label, labelled("toolbar_", kOne));
  EXPECT_EQ((*got)->rect, (Rect{10, 8, 32, 32}));
  // A missing or null anchor is no error; the result holds an empty value, and the panel falls
  // back to its usual place.
  EXPECT_FALSE(read_panel_anchor(v, std::nullopt).value());
  EXPECT_FALSE(read_panel_anchor(v, Json(nullptr)).value());
  EXPECT_FALSE(read_panel_anchor(nullptr, Json{{"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}}).value())
      << "no calling view: nothing to place it by";
  // In turn: text, an array, a missing height, a number given as text, a negative width, and a
  // number far outside what a screen can have.
  for (const Json& bad : {Json("10,8"), Json::array({1, 2, 3, 4}), Json{{"x", 1}, {"y", 1}, {"width", 1}},
                          Json{{"x", "1"}, {"y", 1}, {"width", 1}, {"height", 1}},
                          Json{{"x", 1}, {"y", 1}, {"width", -1}, {"height", 1}},
                          Json{{"x", 1e12}, {"y", 1}, {"width", 1}, {"height", 1}}}) {
    auto r = read_panel_anchor(v, bad);
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error().message, "invalid args `anchor`: an object of the numbers x, y, width and height");
  }
}

// ---- Web popup --------------------------------------------------------------------------------

TEST_F(WindowsTest, PopupRefusesAddressesItCannotShowSafely) {
  struct Case {
    const char* url;
    const char* want;
  };
  // The first four fail on the scheme, which is compared with its case, so "HTTPS" is refused too.
  // The other three have a permitted scheme and fail when the address is parsed.
  const Case cases[] = {
      {"HTTPS://example.com/", "Unsupported URL."},
      {"javascript:alert(1)", "Unsupported URL."},
      {"file:///etc/passwd", "Unsupported URL."},
      {"ftp://example.com/", "Unsupported URL."},
      {"http://", "bad url: empty host"},
      {"https://exa mple.com/", "bad url: invalid host"},
      {"https://example.com:99999/", "bad url: invalid port number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call_async("billing_open_window", {{"url", c.url}, {"title", "T"}}).error().message, c.want) << c.url;
  }
  // A refused address must not leave an empty popup behind.
  EXPECT_TRUE(app_.shell_.windows().empty());
  EXPECT_NE(call_async("billing_open_window", {{"url", "https://a.test/"}}).error().message.find("title"),
            std::string::npos);
}

// The broker's callback page counts only on the API origin exactly: scheme, host and port.
TEST(BrokerCallbackTest, OnlyTheApiOriginsCallbackPageNamesAProvider) {
  // A provider of nullopt means that the address is no callback; an empty text means a callback
  // that names no provider. The caller sends an event for the second but not for the first.
  struct Case {
    const char* url;
    std::optional<std::string> provider;
  } cases[] = {
      {"https://api.test:8443/v1/broker/callback/google", "google"},
      {"https://api.test:8443/v1/broker/callback/google?code=x&state=y#f", "google"},
      {"https://API.test:8443/v1/broker/callback/microsoft", "microsoft"},  // hosts have no case
      {"https://api.test:8443/v1/broker/callback/", ""},
      {"http://api.test:8443/v1/broker/callback/google", std::nullopt},    // scheme
      {"wss://api.test:8443/v1/broker/callback/google", std::nullopt},
      {"https://evil.test:8443/v1/broker/callback/google", std::nullopt},  // host
      {"https://api.test.evil.test:8443/v1/broker/callback/google", std::nullopt},
      {"https://evil.test:8443/https://api.test:8443/v1/broker/callback/google", std::nullopt},
      {"https://api.test@evil.test:8443/v1/broker/callback/google", std::nullopt},
      {"https://api.test/v1/broker/callback/google", std::nullopt},  // port
      {"https://api.test:443/v1/broker/callback/google", std::nullopt},
      {"https://api.test:8444/v1/broker/callback/google", std::nullopt},
      {"https://api.test:8443/v1/broker/callback", std::nullopt},  // path
      {"https://api.test:8443/v1/broker/callbackx/google", std::nullopt},
      {"https://api.test:8443/x/v1/broker/callback/google", std::nullopt},
      {"https://api.test:8443/v1/other/google", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  // The look-alikes put the API host in a subdomain, in the path or before an "@". They pass only
  // if the parsed host is compared and not the start of the text.
  for (const auto& c : cases) EXPECT_EQ(broker_callback_provider(c.url, "https://api.test:8443"), c.provider) << c.url;
  // A default port is no port: the origin written either way is the same.
  EXPECT_EQ(broker_callback_provider("https://api.test:443/v1/broker/callback/google", "https://api.test"), "google");
  // 443 belongs to https, so leaving it out on either side gives the same origin.
  EXPECT_EQ(broker_callback_provider("https://api.test/v1/broker/callback/google", "https://api.test:443"), "google");
  EXPECT_EQ(broker_callback_provider("http://127.0.0.1:5000/v1/broker/callback/google", "http://127.0.0.1:5000"),
            "google");
  // A local server's port counts as well: 5001 is another origin than 5000.
  EXPECT_EQ(broker_callback_provider("http://127.0.0.1:5001/v1/broker/callback/google", "http://127.0.0.1:5000"),
            std::nullopt);
  // Without a known API origin nothing is a callback.
  EXPECT_EQ(broker_callback_provider("https://api.test:8443/v1/broker/callback/google", ""), std::nullopt);
}

TEST_F(WindowsTest, PopupShowsTheLoadingViewOverTheOutsidePageAndWatchesForTheCallback) {
  // A null for "wide" is the same as leaving it out, and the spaces around the note are there to
  // show that it is trimmed.
  ASSERT_EQ(call_async("billing_open_window", {{"url", "https://signin.test/start"},
                                               {"title", "Connect Google"},
                                               {"wide", nullptr},
                                               {"note", "  Google's sign-in "}})
                .value(),
            Json(nullptr));
  app_.shell_.pump();
  std::string label;
  for (auto& w : app_.shell_.windows())
    if (w->label().starts_with("billing_")) label = w->label();
  ASSERT_FALSE(label.empty());
  auto w = window(label);
  EXPECT_EQ(w->options().title, "Zorvane - Connect Google");
  EXPECT_EQ(w->options().size, (Size{520, 780}));
  // The loading view has the window's own label, and the outside page has it with "_page" added.
  auto page = view(label + "_page");
  auto loading = view(label);
  // The outside page gets no bridge to the program; only the program's own loading view has one.
  EXPECT_FALSE(page->options().bridge);
  // Popups have a data folder of their own, so a sign-in there shares nothing with a workspace's
  // profile.
  EXPECT_EQ(page->options().data_dir, (dir_.path / "data" / "popup" / "webkit" / "data").string());
  EXPECT_TRUE(loading->options().bridge);
  EXPECT_EQ(view_labels(label).back(), label);  // the loading view lies over the page
  // The trimmed note is encoded for the address: the apostrophe becomes %27 and the space %20.
  EXPECT_EQ(loading->url(), "zorvane-app://localhost/index.html?view=billingload&note=Google%27s%20sign-in");
  EXPECT_EQ(page->url(), "https://signin.test/start");

  // Only the API origin's callback page counts: another host or port is silent.
  page->redirect("https://evil.test:8443/v1/broker/callback/google");
  page->redirect("https://api.test/v1/broker/callback/google");
  page->redirect("https://api.test:8443/v1/other/google");
  EXPECT_TRUE(app_.events(kBrokerCallbackLanded).empty());
  // The query is not part of the provider's name, so the event says "google" alone.
  page->redirect("https://api.test:8443/v1/broker/callback/google?code=x");
  page->redirect("https://api.test:8443/v1/broker/callback/");
  // The whole list is compared, so the three addresses before must have sent nothing, and the
  // callback without a provider gives an empty text.
  EXPECT_EQ(app_.events(kBrokerCallbackLanded), (std::vector<Json>{"google", ""}));
  // The loading view goes at the outside page's first commit.
  page->commit();
  // Only the loading view closes; the popup and the page under it stay.
  EXPECT_FALSE(view(label));
  EXPECT_TRUE(page->alive());

  // A second popup replaces the first with a higher number; wide is 980 x 760.
  ASSERT_TRUE(call_async("billing_open_window", {{"url", "https://b.test/"}, {"title", "B"}, {"wide", true}}));
  app_.shell_.pump();
  std::vector<std::string> popups;
  for (auto& win : app_.shell_.windows()) popups.push_back(win->label());
  ASSERT_EQ(popups.size(), 1u);
  // "billing_" has 8 characters, so what follows from there is the popup's number.
  EXPECT_GT(std::stoi(popups[0].substr(8)), std::stoi(label.substr(8)));
  EXPECT_EQ(window(popups[0])->options().size, (Size{980, 760}));
  // Without a note the address has no note parameter at all, not an empty one.
  EXPECT_EQ(view(popups[0])->url(), "zorvane-app://localhost/index.html?view=billingload");
  ASSERT_TRUE(call_async("billing_close_window", Json::object()));
  app_.shell_.pump();
  EXPECT_TRUE(app_.shell_.windows().empty());
}

}  // namespace
}  // namespace zv::workspaces
