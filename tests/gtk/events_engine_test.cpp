// The backend's events on the real engine: a page of the program's own hears every event of
// a burst, in order, each once, without an error event of the delivery's own, those sent from
// another thread in their place among the tasks posted between them; after a reload the new
// document hears only what came after it started. A page is handed only the events it
// listens to, and one sent while its listen is still on its way reaches it all the same.
#include "loopback_app.h"

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"

#include <thread>

namespace zv::app {
namespace {

using namespace platform::gtk_test;

class EventsEngineTest : public testing::LoopbackApp {
 protected:
  void SetUp() override {
    use_folder("zv-events-engine");
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 2}));
    page = shell->find_view("main");
    ASSERT_TRUE(page);
    ASSERT_NO_FATAL_FAILURE(listen());
  }
  // The page keeps what it hears, and any error or unhandled rejection that reaches it.
  void listen() {
    ASSERT_TRUE(pump_until(
        [&] { return page_value(*page, "!!window.__ZV__ && document.readyState === 'complete'") == true; },
        kHangLimit));
    ASSERT_TRUE(evaluate(*page,
                         "window.heard = []; window.troubles = [];"
                         "addEventListener('error', function (e) { window.troubles.push('error: ' + e.message); });"
                         "addEventListener('unhandledrejection', function (e) { window.troubles.push('rejection: ' + e.reason); });"
                         "window.listening = false;"
                         "window.__ZV__.listen('zv-heard', function (e) { window.heard.push(e.payload); });"
                         "window.__ZV__.invoke('core_version').then(function () { window.listening = true; }); 1"));
    // The shell takes a listen as it comes: by the answer to a command asked after it, the
    // listen has been heard.
    ASSERT_TRUE(pump_until([&] { return page_value(*page, "window.listening") == true; }, kHangLimit));
    // The page itself hears its events in their turn only once it has the listen's answer,
    // which may come after that command's: an event it hears says it has.
    ASSERT_NO_FATAL_FAILURE(page_at_rest());
  }
  // An event the page hears at once says no listen of it is on its way.
  void page_at_rest() {
    ASSERT_TRUE(pump_until([&] {
      evaluate(*page, "window.heard = []; 1");
      shell->emit_to_all("zv-heard", Json("ready"));
      for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
      return heard() == Json::array({"ready"});
    }, kHangLimit)) << heard().dump();
    ASSERT_TRUE(evaluate(*page, "window.heard = []; 1"));
  }
  Json heard() { return page_value(*page, "window.heard"); }
  // The page notes each of the test's events it is handed (whether it listens or not) in
  // window.handed, and counts the answers to its listens and unlistens by event; while window.holdPosts is set its posts
  // to the shell wait in window.heldPosts, as if still on their way.
  void watch() {
    ASSERT_TRUE(evaluate(*page,
                         "window.handed = []; window.answered = {}; window.heldPosts = []; window.holdPosts = false;"
                         "const zv = window.__ZV__, emit = zv.emit, invoke = zv.invoke, post = window.fetch;"
                         "zv.emit = function (name) {"
                         "  if (name.startsWith('zv-')) window.handed.push(name);"
                         "  return emit.apply(zv, arguments); };"
                         "zv.invoke = function (name, args) {"
                         "  const p = invoke.apply(zv, arguments);"
                         "  const counted = function () { window.answered[args.event] = (window.answered[args.event] || 0) + 1; };"
                         "  if (/^plugin:event\\|(un)?listen$/.test(name)) p.then(counted, counted);"
                         "  return p; };"
                         "window.fetch = function () {"
                         "  const args = arguments;"
                         "  if (!window.holdPosts) return post.apply(window, args);"
                         "  return new Promise(function (go) { window.heldPosts.push(function () { go(post.apply(window, args)); }); }); };"
                         "window.release = function () { window.holdPosts = false; window.heldPosts.splice(0).forEach(function (f) { f(); }); };"
                         "1"));
  }
  // Runs a script that listens to or unlistens `event` and waits until the shell has answered.
  int answered(const std::string& event) {
    return page_value(*page, "window.answered[" + Json(event).dump() + "] || 0").get<int>();
  }
  void told(const std::string& event, const std::string& script) {
    const int before = answered(event);
    ASSERT_TRUE(evaluate(*page, script + "; 1"));
    ASSERT_TRUE(pump_until([&] { return answered(event) > before; }, kHangLimit));
  }
  Json handed() { return page_value(*page, "window.handed"); }
  std::shared_ptr<platform::View> page;
};

TEST_F(EventsEngineTest, EveryEventOfABurstArrivesOnceAndInOrder) {
  std::vector<Json> sent;
  // [how many in a row, then the main loop runs]: lone events and bursts that come while the
  // deliveries before them are still on their way.
  for (const int run : {1, 40, 1, 3}) {
    for (int i = 0; i < run; ++i) {
      sent.push_back(Json(static_cast<int>(sent.size())));
      shell->emit_to_all("zv-heard", sent.back());
    }
    for (int i = 0; i < 20 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
  }
  // Text that is not UTF-8 arrives replaced, the event standing.
  shell->emit_to_all("zv-heard", Json(std::string("a\xff") + "b"));
  sent.push_back(Json(std::string("a\xEF\xBF\xBD") + "b"));
  ASSERT_TRUE(pump_until([&] { return heard().size() >= sent.size(); }, kHangLimit)) << heard().dump();
  // Nothing comes twice.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(heard(), Json(sent));
  EXPECT_EQ(page_value(*page, "window.troubles"), Json::array());
}

TEST_F(EventsEngineTest, EventsFromAnotherThreadKeepTheirPlaceAmongTasksPostedBetweenThem) {
  // The page notes a posted task's turn by a script of its own, queued to the page in the
  // same order as the deliveries.
  const auto mark = [&](const std::string& what) {
    return shell->post([&, what] { page->evaluate_script("window.heard.push(" + Json(what).dump() + "); 1", nullptr); });
  };
  // While a listen of the page's screens is on its way, the page hears the events handed
  // meanwhile only with that listen's answer, after the tasks posted since (as it should).
  // The home screen may begin one at any time, so the page counts the listens it begins,
  // and a burst during which one began is sent again.
  ASSERT_TRUE(evaluate(*page,
                       "window.listensBegun = 0; const zv = window.__ZV__, invoke = zv.invoke;"
                       "zv.invoke = function (name) { if (name === 'plugin:event|listen') window.listensBegun++;"
                       "  return invoke.apply(zv, arguments); }; 1"));
  Json sent;
  for (int burst = 0; burst < 5; ++burst) {
    ASSERT_NO_FATAL_FAILURE(page_at_rest());
    const Json begun = page_value(*page, "window.listensBegun");
    sent = Json::array();
    std::thread worker([&] {
      for (const std::string_view step : {"e", "e", "e", "posted a", "e", "posted b", "posted c", "e", "e"}) {
        if (step == "e") {
          sent.push_back(static_cast<int>(sent.size()));
          shell->emit_to_all("zv-heard", sent.back());
        } else {
          sent.push_back(std::string(step));
          ASSERT_TRUE(mark(std::string(step)));
        }
      }
    });
    worker.join();
    ASSERT_TRUE(pump_until([&] { return heard().size() >= sent.size(); }, kHangLimit)) << heard().dump();
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    if (page_value(*page, "window.listensBegun") == begun) break;
  }
  EXPECT_EQ(heard(), sent);
  EXPECT_EQ(page_value(*page, "window.troubles"), Json::array());
}

TEST_F(EventsEngineTest, EventsTheProgramSendsOneAfterAnotherFromAWorkerReachThePageInOneCall) {
  // The page marks the end of each call it is handed: its events are emitted in one task.
  ASSERT_TRUE(evaluate(*page,
                       "window.calls = []; let open = null; const zv = window.__ZV__, emit = zv.emit;"
                       "zv.emit = function (name, payload) {"
                       "  if (name === 'zv-heard') {"
                       "    if (!open) { open = []; window.calls.push(open); queueMicrotask(function () { open = null; }); }"
                       "    open.push(payload); }"
                       "  return emit.apply(zv, arguments); }; 1"));
  std::thread worker([&] {
    app->emit("zv-heard", Json(1));
    app->emit("zv-heard", Json(2));
  });
  worker.join();
  ASSERT_TRUE(pump_until([&] { return heard().size() >= 2; }, kHangLimit)) << heard().dump();
  EXPECT_EQ(page_value(*page, "window.calls"), Json::parse("[[1, 2]]"));
}

TEST_F(EventsEngineTest, AReloadedPageHearsWhatComesAfterItStarted) {
  shell->emit_to_all("zv-heard", Json("before"));
  ASSERT_TRUE(pump_until([&] { return heard() == Json::array({"before"}); }, kHangLimit)) << heard().dump();
  ASSERT_TRUE(page->reload());
  ASSERT_TRUE(pump_until([&] { return page_value(*page, "window.heard === undefined") == true; }, kHangLimit));
  ASSERT_NO_FATAL_FAILURE(listen());
  shell->emit_to_all("zv-heard", Json("after"));
  EXPECT_TRUE(pump_until([&] { return heard() == Json::array({"after"}); }, kHangLimit)) << heard().dump();
}

TEST_F(EventsEngineTest, APageIsHandedOnlyTheEventsItListensTo) {
  ASSERT_NO_FATAL_FAILURE(watch());
  // The page listens to zv-heard already; a second listener of it shares that subscription.
  ASSERT_TRUE(evaluate(*page, "window.__ZV__.listen('zv-heard', function () {}); 1"));
  ASSERT_NO_FATAL_FAILURE(told("zv-other", "window.stopOther = window.__ZV__.listen('zv-other', function () {})"));
  shell->emit_to_all("zv-unheard", Json(1));
  shell->emit_to_all("zv-other", Json(2));
  shell->emit_to_all("zv-heard", Json(3));
  ASSERT_TRUE(pump_until([&] { return heard().size() >= 1; }, kHangLimit));
  // Whoever stops listening is no longer called for that name; the page's other listener of
  // a name keeps it coming.
  ASSERT_NO_FATAL_FAILURE(told("zv-other", "window.stopOther()"));
  shell->emit_to_all("zv-other", Json(4));
  shell->emit_to_all("zv-heard", Json(5));
  ASSERT_TRUE(pump_until([&] { return heard().size() >= 2; }, kHangLimit));
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(handed(), Json::array({"zv-other", "zv-heard", "zv-heard"}));
  EXPECT_EQ(heard(), Json::array({3, 5}));
  EXPECT_EQ(page_value(*page, "window.troubles"), Json::array());
}

TEST_F(EventsEngineTest, AnEventSentWhileTheListenIsOnItsWayIsHeardInItsPlace) {
  ASSERT_NO_FATAL_FAILURE(watch());
  // The page listens to zv-heard already: this listener shares its subscription.
  ASSERT_TRUE(evaluate(*page,
                       "window.order = [];"
                       "window.__ZV__.listen('zv-heard', function (e) { window.order.push('heard ' + e.payload); }); 1"));
  // Sent before the page began to listen, with nothing handed to it after: of a time the
  // page did not listen in. The page's clock has to have moved on past it.
  shell->emit_to_all("zv-late", Json("before"));
  const gint64 sent_before = g_get_real_time();
  ASSERT_TRUE(pump_until([&] { return g_get_real_time() > sent_before + 2000; }, kHangLimit));
  ASSERT_TRUE(evaluate(*page,
                       "window.holdPosts = true;"
                       "window.__ZV__.listen('zv-late', function (e) { window.order.push('late ' + e.payload); }); 1"));
  ASSERT_TRUE(pump_until([&] { return page_value(*page, "window.heldPosts.length") == 1; }, kHangLimit));
  // Its listen on its way: the shell holds the name's events, hands the others.
  shell->emit_to_all("zv-late", Json("on its way"));
  shell->emit_to_all("zv-heard", Json("between"));
  ASSERT_TRUE(pump_until([&] { return handed().size() >= 1; }, kHangLimit));
  shell->emit_to_all("zv-late", Json("still on its way"));
  ASSERT_TRUE(evaluate(*page, "window.release(); 1"));
  ASSERT_TRUE(pump_until([&] { return answered("zv-late") == 1; }, kHangLimit));
  shell->emit_to_all("zv-late", Json("after"));
  ASSERT_TRUE(pump_until([&] { return page_value(*page, "window.order.includes('late after')") == true; }, kHangLimit))
      << page_value(*page, "window.order").dump();
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(page_value(*page, "window.order"),
            Json::array({"late on its way", "heard between", "late still on its way", "late after"}));
  EXPECT_EQ(handed(), Json::array({"zv-heard", "zv-late"}));
  EXPECT_EQ(page_value(*page, "window.troubles"), Json::array());
}

TEST_F(EventsEngineTest, AReloadedPageListensAfresh) {
  // The old document listens to zv-heard; the new one does not.
  shell->emit_to_all("zv-later", Json("for the old page"));
  ASSERT_TRUE(page->reload());
  ASSERT_TRUE(pump_until([&] { return page_value(*page, "window.heard === undefined") == true; }, kHangLimit));
  ASSERT_TRUE(pump_until(
      [&] { return page_value(*page, "!!window.__ZV__ && document.readyState === 'complete'") == true; },
      kHangLimit));
  ASSERT_NO_FATAL_FAILURE(watch());
  ASSERT_NO_FATAL_FAILURE(told("zv-later", "window.later = []; window.__ZV__.listen('zv-later', function (e) { window.later.push(e.payload); })"));
  shell->emit_to_all("zv-heard", Json("old page's"));
  shell->emit_to_all("zv-later", Json("new page's"));
  ASSERT_TRUE(pump_until([&] { return page_value(*page, "window.later.length") == 1; }, kHangLimit));
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(handed(), Json::array({"zv-later"}));
  EXPECT_EQ(page_value(*page, "window.later"), Json::array({"new page's"}));
}

}  // namespace
}  // namespace zv::app
