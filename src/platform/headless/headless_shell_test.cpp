/*
 * Checks the rules the headless shell keeps for windows, views, events, bridge messages, file
 * drops, threads and history, and the free functions that build event scripts, event messages and
 * dialog titles. Shell tests share one fixture class, and gtest builds a fresh object of it for
 * each test, so labels and recorded events do not carry over. Closing is queued work: such tests
 * ask for the close, call pump, and only then look at the result. The script, message and title
 * tests need no shell.
 */
#include "platform/headless/headless_shell.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

class HeadlessShellTest : public ::testing::Test {
 protected:
  // A failed creation is reported but does not stop the test, so the lookup still runs and its
  // result is returned unchecked.
  std::shared_ptr<HeadlessWindow> make_window(const std::string& label) {
    WindowOptions o;
    o.label = label;
    EXPECT_TRUE(shell.create_window(o));
    return shell.window(label);
  }
  std::shared_ptr<HeadlessView> make_view(const std::string& window, const std::string& label,
                                          bool bridge) {
    ViewOptions o;
    o.label = label;
    o.bridge = bridge;
    EXPECT_TRUE(shell.create_view(window, o));
    return shell.view(label);
  }
  HeadlessShell shell;
};

TEST_F(HeadlessShellTest, LabelsAreUniqueAndViewsNeedALiveWindow) {
  make_window("main");
  WindowOptions dup;
  dup.label = "main";
  EXPECT_FALSE(shell.create_window(dup));
  ViewOptions v;
  v.label = "tabwv_1";
  EXPECT_FALSE(shell.create_view("nope", v));
  // The same label works here although it was refused for the window "nope" just before: a failed
  // creation must not use up the label.
  EXPECT_TRUE(shell.create_view("main", v));
  EXPECT_FALSE(shell.create_view("main", v));
}

TEST_F(HeadlessShellTest, CloseIsQueuedAndReleasesViews) {
  auto w = make_window("ws_a");
  auto v = make_view("ws_a", "tabwv_a", false);
  std::vector<std::string> destroyed;
  shell.on_window_destroyed([&](const std::string& l) { destroyed.push_back(l); });
  EXPECT_TRUE(w->close());
  // Not inside the caller: the window is still there until the loop runs.
  EXPECT_TRUE(shell.find_window("ws_a"));
  shell.pump();
  EXPECT_FALSE(shell.find_window("ws_a"));
  EXPECT_FALSE(shell.find_view("tabwv_a"));
  // The test's own pointer keeps the object valid after the window is gone, so a holder has to ask
  // alive() and not rely on the pointer.
  EXPECT_FALSE(w->alive());
  EXPECT_FALSE(v->load_url("https://example.com"));  // stale handle: refused, no crash
  EXPECT_EQ(destroyed, std::vector<std::string>{"ws_a"});
}

TEST_F(HeadlessShellTest, AHandlerHoldsACloseRequest) {
  auto w = make_window("main");
  int heard = 0;
  // The handler captures w by reference. A copy would make the window own a handler that owns the
  // window.
  w->add_event_handler([&](const WindowEvent& e) {
    if (e.kind != WindowEventKind::CloseRequested) return;
    if (++heard == 1) {
      EXPECT_TRUE(w->hold_close());
    }
  });
  EXPECT_FALSE(w->hold_close()) << "nothing to hold outside a close request";
  shell.user_closes("main");
  shell.pump();
  EXPECT_TRUE(shell.find_window("main")) << "a held close closed the window";
  // The next request asks the handlers again; unheld, it closes.
  shell.user_closes("main");
  shell.pump();
  EXPECT_EQ(heard, 2);
  EXPECT_FALSE(shell.find_window("main"));
}

TEST_F(HeadlessShellTest, ZOrderFollowsBringToFrontAndReparent) {
  make_window("ws_a");
  make_window("torn_1");
  auto a = make_view("ws_a", "toolbar_a", true);
  auto b = make_view("ws_a", "tabwv_b", false);
  // Lists views from back to front, so the last label is the one on top. The window must exist,
  // since the lookup is dereferenced at once.
  auto labels = [&](const std::string& w) {
    std::vector<std::string> out;
    for (auto& v : shell.find_window(w)->views()) out.push_back(v->label());
    return out;
  };
  EXPECT_EQ(labels("ws_a"), (std::vector<std::string>{"toolbar_a", "tabwv_b"}));
  a->bring_to_front();
  EXPECT_EQ(labels("ws_a"), (std::vector<std::string>{"tabwv_b", "toolbar_a"}));
  EXPECT_TRUE(shell.reparent_view("tabwv_b", "torn_1"));
  EXPECT_EQ(labels("ws_a"), (std::vector<std::string>{"toolbar_a"}));
  // The handle taken before the move stays good and reports its new window.
  EXPECT_EQ(b->window_label(), "torn_1");
}

TEST_F(HeadlessShellTest, EventsReachOnlyBridgeViewsOfTheTarget) {
  make_window("main");
  make_window("ws_a");
  auto main_view = make_view("main", "main", true);
  auto toolbar = make_view("ws_a", "toolbar_a", true);
  auto tab = make_view("ws_a", "tabwv_a", false);
  shell.emit_to_all("workspaces-changed", Json(nullptr));
  shell.emit_to_window("ws_a", "tabs-changed-a", Json::array());
  shell.emit_to_view("main", "x-changed", 1);
  // One event to all plus one to the view makes 2 here. The toolbar also gets 2: the one to all
  // and the one to its window. The shell's own list grows by one for each emit, however many views
  // hear it, hence 3.
  EXPECT_EQ(main_view->events().size(), 2u);
  EXPECT_EQ(toolbar->events().size(), 2u);
  EXPECT_TRUE(tab->events().empty());  // an outside page never hears the program's events
  EXPECT_EQ(shell.all_events().size(), 3u);
}

TEST_F(HeadlessShellTest, WithoutRecordsEventsReachOnlyTheObserver) {
  make_window("main");
  auto main_view = make_view("main", "main", true);
  std::vector<std::string> heard;
  shell.set_event_observer([&](const RecordedEvent& e) { heard.push_back(e.name); });
  shell.set_keeps_event_records(false);
  for (int i = 0; i < 1000; ++i) shell.emit_to_all("contacts-changed-w", Json(nullptr));
  shell.emit_to_window("main", "tabs-changed-a", Json::array());
  shell.emit_to_view("main", "x-changed", 1);
  // 1000 emits to all, one to the window and one to the view make 1002. The emit after records are
  // switched back on makes it 1003.
  EXPECT_EQ(heard.size(), 1002u);
  EXPECT_TRUE(shell.all_events().empty());
  EXPECT_TRUE(main_view->events().empty());
  EXPECT_TRUE(main_view->scripts().empty());
  // Kept again from then on.
  shell.set_keeps_event_records(true);
  shell.emit_to_all("workspaces-changed", Json(nullptr));
  // Only the newest event is there: what was sent while records were off is not filled in later.
  EXPECT_EQ(shell.all_events().size(), 1u);
  EXPECT_EQ(main_view->events().size(), 1u);
  EXPECT_EQ(heard.size(), 1003u);
}

TEST_F(HeadlessShellTest, DroppedFilesReachOnlyViewsThatTakeThem) {
  make_window("main");
  // This view has the bridge but leaves file_drops unset, which shows that the bridge alone does
  // not admit dropped files.
  auto plain = make_view("main", "plain", true);
  ViewOptions o;
  o.label = "files";
  o.bridge = true;
  o.file_drops = true;
  // A fatal check, because the view is looked up and dereferenced further down.
  ASSERT_TRUE(shell.create_view("main", o));
  std::vector<std::pair<std::string, std::vector<std::string>>> seen;
  shell.set_file_drop_observer([&](const std::string& view, const std::vector<std::string>& paths) {
    seen.emplace_back(view, paths);
  });
  EXPECT_FALSE(shell.drop_files("plain", {"/tmp/a"}));
  EXPECT_FALSE(shell.drop_files("nowhere", {"/tmp/a"}));
  EXPECT_TRUE(plain->events().empty());
  // Paths travel as raw bytes: the space stays, and so does the byte 0xFF, which is not valid
  // UTF-8.
  ASSERT_TRUE(shell.drop_files("files", {"/tmp/a b", "/tmp/\xff"}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "files");
  EXPECT_EQ(seen[0].second, (std::vector<std::string>{"/tmp/a b", "/tmp/\xff"}));
  ASSERT_EQ(shell.view("files")->events().size(), 1u);
  EXPECT_EQ(shell.view("files")->events()[0].name, "file-drop");
  // Nothing dropped: nothing heard.
  EXPECT_TRUE(shell.drop_files("files", {}));
  // An empty drop still returns true for a view that takes files, but the observer is not called,
  // so the count stays at 1.
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(HeadlessShellTest, BridgeMessagesOnlyFromBridgeViews) {
  make_window("main");
  make_view("main", "main", true);
  make_view("main", "tabwv_x", false);
  std::vector<std::string> seen;
  shell.set_bridge_handler([&](BridgeMessage m, BridgeReply reply) {
    seen.push_back(m.view->label());
    reply(Json{{"ok", true}, {"value", m.body["name"]}});
  });
  Json answer;
  EXPECT_TRUE(shell.post_bridge_message("main", Json{{"name", "core_version"}}, [&](Json a) { answer = a; }));
  // Read without pumping the loop first, so the handler and its reply must both have run inside
  // post_bridge_message.
  EXPECT_EQ(answer["value"], "core_version");
  EXPECT_FALSE(shell.post_bridge_message("tabwv_x", Json{{"name", "core_version"}}, [](Json) {}));
  EXPECT_EQ(seen, std::vector<std::string>{"main"});
}

TEST_F(HeadlessShellTest, RunOnMainFromAnotherThreadWaitsForTheLoop) {
  std::atomic<int> value{0};
  std::thread::id ran_on;
  std::thread::id main_id;
  // Declared after the values its lambda refers to, so its joining destructor runs before they are
  // destroyed.
  std::jthread worker;
  const int code = shell.run([&] {
    main_id = std::this_thread::get_id();
    worker = std::jthread([&] {
      // Blocks the worker until the loop's thread has run the inner function, so quit comes only
      // after value is set.
      auto r = shell.run_on_main([&] {
        ran_on = std::this_thread::get_id();
        value = 7;
      });
      EXPECT_TRUE(r);
      shell.quit(3);
    });
  });
  // The loop may end while the worker is still returning from quit, so it is joined before the
  // results are checked.
  worker.join();
  EXPECT_EQ(code, 3);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(ran_on, main_id);
  // After the loop ends nothing more is accepted, and waiting callers get a clear error.
  EXPECT_FALSE(shell.post([] {}));
  // Asked from another thread, the case that would otherwise wait on a loop that no longer runs.
  std::thread([&] { EXPECT_FALSE(shell.run_on_main([] {})); }).join();
}

TEST_F(HeadlessShellTest, HistoryMovesBackAndForward) {
  make_window("main");
  auto v = make_view("main", "tabwv_h", false);
  v->load_url("https://a.test/");
  v->load_url("https://b.test/");
  EXPECT_TRUE(v->go_back());
  EXPECT_EQ(v->url(), "https://a.test/");
  // The first address is the oldest entry, so a second step back has nowhere to go and is refused.
  EXPECT_FALSE(v->go_back());
  EXPECT_TRUE(v->go_forward());
  EXPECT_EQ(v->url(), "https://b.test/");
  v->go_back();
  v->load_url("https://c.test/");  // a new load drops the forward entries
  EXPECT_FALSE(v->go_forward());
}

TEST(EventScriptTest, PayloadAndNameCannotEscapeTheCall) {
  const std::string s = event_delivery_script("x\");alert(1);//", Json("</script><b>"));
  // The quote in the name is written as \", so the text after it stays inside the first argument.
  EXPECT_EQ(s, R"(window.__ZV__&&window.__ZV__.emit("x\");alert(1);//","</script><b>");)");
}

TEST(EventScriptTest, TheMessageIsJsonTextTheEngineTakesWhateverThePayloadHolds) {
  EXPECT_EQ(event_delivery_message("tabs-changed-w1", Json{{"n", 1}}), R"(["tabs-changed-w1",{"n":1}])");
  // Titles of outside pages can hold bytes that are not UTF-8, which the engine's string
  // argument refuses: they are replaced, the rest of the event stands.
  const Json m = Json::parse(event_delivery_message("e", Json{{"title", std::string("a\xff") + '\0' + "b"}}));
  // The byte 0xFF becomes U+FFFD, which is EF BF BD in UTF-8, while the NUL is kept. The NUL is
  // added as a char because a std::string made from a literal ends at the first NUL.
  EXPECT_EQ(m, (Json::array({"e", {{"title", std::string("a\xEF\xBF\xBD") + '\0' + "b"}}})));
}

TEST(FileDialogTitleTest, TheCallersTitleElseWhatTheDialogDoes) {
  const auto title = [](std::string t, bool save, bool directory, bool multiple) {
    FileDialogOptions o;
    o.title = std::move(t);
    o.save = save;
    o.directory = directory;
    o.multiple = multiple;
    return dialog_title(o);
  };
  // A title that is set wins even though save is on. The cases below leave it empty and set at
  // most one flag, so they fix no order between the flags.
  EXPECT_EQ(title("Save contacts", true, false, false), "Save contacts");
  EXPECT_EQ(title("", true, false, false), "Save As");
  EXPECT_EQ(title("", false, true, false), "Select Folder");
  EXPECT_EQ(title("", false, false, true), "Open Files");
  EXPECT_EQ(title("", false, false, false), "Open File");
}

}  // namespace
}  // namespace zv::platform
