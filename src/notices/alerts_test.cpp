#include "notices/alerts.h"

#include <gtest/gtest.h>

#include <thread>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "platform/headless/headless_platform.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/settings.h"

namespace zv::notices {
namespace {

struct NoticeFixture : ::testing::Test {
  NoticeFixture() {
    notifier = std::make_shared<platform::HeadlessNotifier>();
    // As the program registers it: the desktop's notifier behind the program's fallback.
    app.states().manage<platform::Notifier>(with_program_fallback(app, notifier));
    clear_held_alerts();
    clear_unseen_alerts();
    focus_block_active() = false;
  }
  ~NoticeFixture() override {
    focus_block_active() = false;
    clear_held_alerts();
  }
  void with_db() {
    auto db = store::open_memory_account_db();
    ASSERT_TRUE(db) << db.error().message;
    app.states().emplace<store::DbState>(std::move(*db));
  }
  void set(std::string_view name, std::string_view value) {
    auto db = app.states().get<store::DbState>().lock("test");
    ASSERT_TRUE(db);
    ASSERT_TRUE(store::write_setting(**db, name, value));
  }
  // A main window and a workspace window, both with the bridge, to see where events go.
  void with_windows() {
    for (const char* label : {"main", "ws_a"}) {
      platform::WindowOptions w;
      w.label = label;
      ASSERT_TRUE(app.shell_.create_window(w));
      platform::ViewOptions v;
      v.label = std::string(label) + "_view";
      v.bridge = true;
      ASSERT_TRUE(app.shell_.create_view(label, v));
    }
  }
  // What the main window's page heard, as "name:payload".
  std::vector<std::string> heard(const char* view = "main_view") {
    app.shell_.pump();
    std::vector<std::string> out;
    for (const auto& e : app.shell_.view(view)->events()) out.push_back(e.name + ":" + e.payload.dump());
    return out;
  }
  std::size_t shown() const { return notifier->alerts().size(); }
  commands::testing::TestApp app;
  std::shared_ptr<platform::HeadlessNotifier> notifier;
};

TEST_F(NoticeFixture, ModeFocusAndSilenceDecideEachAlert) {
  with_db();
  with_windows();
  struct Case {
    const char* mode;  // nullptr: not stored
    bool focus;
    const char* silence;  // nullptr: not stored
    bool notified;
    bool chimed;
    bool held;
  } cases[] = {
      {nullptr, false, nullptr, true, true, false},   {"both", false, nullptr, true, true, false},
      {"visual", false, nullptr, true, false, false}, {"sound", false, nullptr, false, true, false},
      {"off", false, nullptr, false, false, false},   {"Both", false, nullptr, false, false, false},
      {"main", false, nullptr, false, false, false},  {"both", true, nullptr, false, false, true},
      {"both", true, "1", false, false, true},        {"both", true, "0", true, true, false},
      {"both", true, "true", true, true, false},      {"off", true, nullptr, false, false, true},
      {"both", false, "1", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode ? c.mode : "-") + (c.focus ? " focus " : " ") + (c.silence ? c.silence : "-"));
    {
      auto db = app.states().get<store::DbState>().lock("test");
      ASSERT_TRUE(db);
      for (const char* name : {"notifications_mode", "focus_silence"}) {
        ASSERT_TRUE(store::delete_app_setting(**db, name));
        ASSERT_TRUE(store::put_account_pref(**db, std::string(store::kRoamingPrefix) + name, std::nullopt));
      }
    }
    if (c.mode) set("notifications_mode", c.mode);
    if (c.silence) set("focus_silence", c.silence);
    focus_block_active() = c.focus;
    const auto before_shown = shown();
    const auto before_heard = heard().size();
    alert_or_hold(app, "Work", "Task due", "Write the report", "alert");
    EXPECT_EQ(shown() - before_shown, c.notified ? 1u : 0u);
    auto after = heard();
    EXPECT_EQ(after.size() - before_heard, c.chimed ? 1u : 0u);
    if (c.chimed) {
      EXPECT_EQ(after.back(), R"(zorvane-chime:"alert")");
    }
    EXPECT_EQ(held_alerts().size(), c.held ? 1u : 0u);
    if (c.notified) {
      // The notification never names the workspace.
      EXPECT_EQ(notifier->alerts().back().title, "Task due");
      EXPECT_EQ(notifier->alerts().back().body, "Write the report");
    }
    focus_block_active() = false;
    clear_held_alerts();
  }
  // Chimes reach the main window only.
  EXPECT_TRUE(heard("ws_a_view").empty());
}

TEST_F(NoticeFixture, RaiseAlertNeverHoldsAndPassesTheChimeName) {
  with_db();
  with_windows();
  set("notifications_mode", "sound");
  focus_block_active() = true;
  raise_alert(app, "Focus", "Time to focus", "focus");
  raise_alert(app, "Done", "", "whistle");  // the main window plays "alert" for names it lacks
  EXPECT_EQ(heard(), (std::vector<std::string>{R"(zorvane-chime:"focus")", R"(zorvane-chime:"whistle")"}));
  EXPECT_TRUE(held_alerts().empty());
  EXPECT_EQ(shown(), 0u);
}

TEST_F(NoticeFixture, ReleaseDeliversTheNewest200ByTheMode) {
  with_db();
  with_windows();
  struct Case {
    const char* mode;
    std::vector<std::string> events;  // event names in order
  } cases[] = {
      {"both", {"focus-held-alerts", "zorvane-chime"}},
      {"visual", {"focus-held-alerts"}},
      {"sound", {"zorvane-chime"}},
      {"off", {}},
      {"loud", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    set("notifications_mode", c.mode);
    const auto before = heard().size();
    set_focus_block_active(app, true);
    for (int i = 1; i <= 205; ++i) alert_or_hold(app, "Work", "t" + std::to_string(i), "b", "alert");
    EXPECT_EQ(held_alerts().size(), 200u);
    set_focus_block_active(app, false);
    EXPECT_TRUE(held_alerts().empty());  // taken whatever the mode: "sound" and "off" discard
    app.shell_.pump();
    const auto& events = app.shell_.view("main_view")->events();
    std::vector<std::string> names;
    for (auto i = before; i < events.size(); ++i) names.push_back(events[i].name);
    EXPECT_EQ(names, c.events);
    for (auto i = before; i < events.size(); ++i) {
      if (events[i].name == "zorvane-chime") {
        EXPECT_EQ(events[i].payload, "alert");
      }
      if (events[i].name != "focus-held-alerts") continue;
      const auto& list = events[i].payload;
      ASSERT_EQ(list.size(), 200u);
      EXPECT_EQ(list.front(), (Json{{"workspace", "Work"}, {"title", "t6"}, {"body", "b"}}));
      EXPECT_EQ(list.back()["title"], "t205");
    }
  }
  EXPECT_TRUE(heard("ws_a_view").empty());
}

TEST_F(NoticeFixture, ReleaseOfNothingAndTheFocusSwitch) {
  with_db();
  with_windows();
  release_held_alerts(app);  // empty list in "both": no event, no chime
  set_focus_block_active(app, false);
  EXPECT_TRUE(heard().empty());

  // Only the end of a block releases; starting one, or a repeated "on", does not.
  set_focus_block_active(app, true);
  alert_or_hold(app, std::nullopt, "Chat", "Hi", "alert");
  set_focus_block_active(app, true);
  EXPECT_TRUE(heard().empty());
  EXPECT_EQ(held_alerts().size(), 1u);
  // Turning silence off during the block keeps what is held until the block ends.
  set("focus_silence", "0");
  alert_or_hold(app, std::nullopt, "Chat", "shown now", "alert");
  EXPECT_EQ(held_alerts().size(), 1u);
  set_focus_block_active(app, false);
  auto events = heard();
  ASSERT_EQ(events.size(), 3u);  // the chime of the alert shown during the block, then the release
  EXPECT_EQ(events[1], R"(focus-held-alerts:[{"body":"Hi","title":"Chat","workspace":null}])");
  EXPECT_EQ(events[2], R"(zorvane-chime:"alert")");
}

TEST_F(NoticeFixture, NoMainWindowAndWorkerThreadsAreQuiet) {
  with_db();
  std::thread worker([&] {
    raise_alert(app, "t", "b", "alert");
    hold_alert("Work", "t", "b");
    release_held_alerts(app);
  });
  worker.join();
  app.shell_.pump();
  EXPECT_EQ(shown(), 1u);
  // Without a "main" window the events reach no page.
  EXPECT_EQ(app.events("zorvane-chime").size(), 2u);
  EXPECT_EQ(app.events("focus-held-alerts").size(), 1u);
}

TEST_F(NoticeFixture, WorkspaceNames) {
  EXPECT_EQ(workspace_name_by_id(app, "w1"), std::nullopt);  // no database
  with_db();
  {
    auto db = app.states().get<store::DbState>().lock("test");
    ASSERT_TRUE(db);
    // The workspaces module owns the table; its two columns read here are enough.
    ASSERT_TRUE((*db)->exec("CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL)"));
    auto made = (*db)->exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Work'), ('w2', x'3432')");
    ASSERT_TRUE(made) << made.error().message;
  }
  EXPECT_EQ(workspace_name_by_id(app, "w1"), "Work");
  EXPECT_EQ(workspace_name_by_id(app, "w2"), std::nullopt);  // not text
  EXPECT_EQ(workspace_name_by_id(app, "nope"), std::nullopt);
  // An unknown workspace is held without a name.
  focus_block_active() = true;
  alert_or_hold(app, workspace_name_by_id(app, "nope"), "t", "b", "alert");
  ASSERT_EQ(held_alerts().size(), 1u);
  EXPECT_EQ(held_alert_json(held_alerts()[0])["workspace"], nullptr);
}

TEST_F(NoticeFixture, NotifyWithModeShowsWithoutChimeByTheSameRule) {
  with_db();
  with_windows();
  struct Case {
    const char* mode;
    bool shown;
  } cases[] = {{"both", true}, {"visual", true}, {"sound", false}, {"off", false}, {"loud", false}};
  std::size_t expected = 0;
  for (const auto& c : cases) {
    set("notifications_mode", c.mode);
    notify_with_mode(app, "Work", "New email", "Work - 1 new email");
    if (c.shown) ++expected;
    EXPECT_EQ(shown(), expected) << c.mode;
  }
  EXPECT_TRUE(held_alerts().empty());
  EXPECT_TRUE(heard().empty());
}

TEST_F(NoticeFixture, FocusSilenceHoldsTheNewest200) {
  with_db();
  notify_with_mode(app, "Work", "t", "outside focus");
  EXPECT_EQ(shown(), 1u);

  focus_block_active() = true;
  for (int i = 0; i < 205; ++i) notify_with_mode(app, "Work", "t", std::to_string(i));
  notify_with_mode(app, "", "t", "no workspace");
  auto held = held_alerts();
  ASSERT_EQ(held.size(), 200u);
  EXPECT_EQ(held.front().body, "6");
  EXPECT_EQ(held.back().body, "no workspace");
  EXPECT_FALSE(held.back().workspace.has_value());
  EXPECT_EQ(shown(), 1u);

  // The user can turn silence off during focus phases.
  set("focus_silence", "0");
  notify_with_mode(app, "Work", "t", "shown");
  EXPECT_EQ(shown(), 2u);
}

// Without a notification service the program shows the alert itself: a toast in the main
// window and the window the user is in, and an entry kept until the user has seen it.
TEST_F(NoticeFixture, AnAlertTheDesktopCannotShowIsShownAndKeptByTheProgram) {
  with_db();
  with_windows();
  {
    platform::WindowOptions w;
    w.label = "ws_b";
    ASSERT_TRUE(app.shell_.create_window(w));
    platform::ViewOptions v;
    v.label = "ws_b_view";
    v.bridge = true;
    ASSERT_TRUE(app.shell_.create_view("ws_b", v));
  }
  ASSERT_TRUE(app.shell_.find_window("ws_a")->set_focus());
  commands::Dispatcher d(0, &app);
  register_alert_commands(d);

  // A desktop that shows it: nothing for the program to keep.
  raise_alert(app, "Reminder", "Call the bank", "alert");
  EXPECT_EQ(shown(), 1u);
  EXPECT_TRUE(unseen_alerts().empty());

  notifier->service = false;
  raise_alert(app, "Reminder", "Call the bank · 00:11", "alert");
  notify_with_mode(app, "Work", "New email", "From Ann");
  EXPECT_EQ(shown(), 1u);
  const auto toasts = [&](const char* view) {
    std::vector<std::string> out;
    for (const auto& e : heard(view))
      if (e.starts_with("zorvane-alert:")) out.push_back(e);
    return out;
  };
  const std::vector<std::string> both = {
      R"(zorvane-alert:{"body":"Call the bank · 00:11","id":1,"title":"Reminder"})",
      R"(zorvane-alert:{"body":"From Ann","id":2,"title":"New email"})"};
  EXPECT_EQ(toasts("main_view"), both);
  EXPECT_EQ(toasts("ws_a_view"), both);     // the window in front
  EXPECT_TRUE(toasts("ws_b_view").empty());  // a window behind it
  auto listed = d.call("alerts_unseen");
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ((*listed)["alerts"].size(), 2u);

  // Mode "off" shows nothing anywhere, as before.
  set("notifications_mode", "off");
  raise_alert(app, "Quiet", "nothing", "alert");
  EXPECT_EQ(unseen_alerts().size(), 2u);

  struct Case {
    Json args;
    bool ok;
    std::size_t left;
  } cases[] = {
      {{{"id", 99}}, true, 2},  // unknown: nothing changes
      {{{"id", 1}}, true, 1},
      {{{"id", -1}}, false, 1},
      {{{"id", "2"}}, false, 1},
      {{{"id", 0}}, true, 0},  // all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(d.call("alert_seen", c.args).has_value(), c.ok);
    EXPECT_EQ(unseen_alerts().size(), c.left);
  }

  // The newest 50 stay.
  set("notifications_mode", "visual");
  for (int i = 0; i < 55; ++i) raise_alert(app, "n", std::to_string(i), "alert");
  auto kept = unseen_alerts();
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front().body, "5");
  EXPECT_EQ(kept.back().body, "54");
  clear_unseen_alerts();
}

TEST_F(NoticeFixture, WithoutADatabaseFocusHoldsAndModeIsBoth) {
  EXPECT_EQ(read_notifications_mode(app), "both");
  EXPECT_FALSE(focus_silence_on(app));
  focus_block_active() = true;
  EXPECT_TRUE(focus_silence_on(app));
}

}  // namespace
}  // namespace zv::notices
