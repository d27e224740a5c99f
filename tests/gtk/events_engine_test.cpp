// The backend's events on the real engine: a page of the program's own hears every event of
// a burst, in order, each once, without an error event of the delivery's own, those sent from
// another thread in their place among the tasks posted between them; after a reload the new
// document hears only what came after it started.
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
                         "window.__ZV__.listen('zv-heard', function (e) { window.heard.push(e.payload); }); 1"));
  }
  Json heard() { return page_value(*page, "window.heard"); }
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
  Json sent = Json::array();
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

}  // namespace
}  // namespace zv::app
