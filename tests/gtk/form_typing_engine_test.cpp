// A tab closed elsewhere while the user types into a form of its page, on the real engine:
// only the user's own keys (through the X server) mark the page as holding typing, never a
// value or event the page makes; the pulled deletion of the tab's row then leaves it open
// with what was typed, and once the form is sent the tab closes as asked.
#include "loopback_app.h"

#include <future>

#include "core/test_support.h"
#include "store/db_state.h"
#include "sync/apply.h"
#include "tabs/runtime.h"
#include "tabs/tab_ops.h"
#include "webviews/tab_views.h"

// Last: the X headers' macros would clash with the headers above.
#include "native_keys.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;

class FormTypingEngineTest : public testing::LoopbackApp {
 protected:
  void SetUp() override {
    use_folder("zv-form-typing");
    if (IsSkipped()) return;
    server.Get("/note", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><title>note</title><body><form id=f method=post action=/sent>"
          "<input id=n name=note style='display:block;width:300px;height:30px;margin:8px'></form>"
          // The page's own values and events are not the user's typing.
          "<script>const n=document.getElementById('n');n.value='';n.dispatchEvent(new Event('input',{bubbles:true}));"
          "window.scripted=1</script></body>",
          "text/html");
    });
    server.Post("/sent", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>sent</title><body>thanks</body>", "text/html");
    });
    ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 1}));
  }
  bool typing(const std::string& tab) {
    auto l = tabs::tab_runtime(app->states()).typing_tabs.lock();
    return l && (*l)->contains(tab);
  }
  std::size_t settle() {
    auto f = std::async(std::launch::async, [&] { return tabs::settle_removed_tabs(*app); });
    pump_until([&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    return f.get();
  }
  // The tab's row deleted by a pull, as another computer or a teammate closing it sends it.
  void pull_deletion(const std::string& tab) {
    auto db = app->states().get<store::DbState>().lock("test").value();
    // What this computer made of the tab went out before.
    ASSERT_TRUE(db->exec("DELETE FROM main.sync_outbox"));
    sync::PullChange gone;
    gone.collection = "tabs";
    gone.id = tab;
    gone.deleted = true;
    gone.payload = nullptr;
    gone.updated_at = 1;
    sync::PullResp page;
    page.changes = {gone};
    ASSERT_TRUE(sync::apply_page(*db, page, {}));
  }
};

TEST_F(FormTypingEngineTest, ATabClosedElsewhereWhileTheUserTypesStaysOpenUntilTheFormIsSent) {
  auto made = call("create_workspace", {{"input", {{"name", "Notes"}, {"colour", "#534AB7"}, {"homepageUrl", origin() + "/note"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  {
    auto db = app->states().get<store::DbState>().lock("test").value();
    ASSERT_TRUE(db->execute("UPDATE workspaces SET win_x = 40, win_y = 40, win_w = 900, win_h = 700 WHERE id = ?1", ws));
  }
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  auto tabs = call("get_tabs", {{"workspaceId", ws}});
  ASSERT_TRUE(tabs && tabs->size() == 1u);
  const std::string tab = (*tabs)[0]["id"].get<std::string>();
  std::shared_ptr<platform::View> view;
  ASSERT_TRUE(pump_until([&] { return (view = shell->find_view(webviews::tab_webview_label(tab))) != nullptr; }));
  ASSERT_TRUE(pump_until([&] { return view->title() == "note" && page_value(*view, "window.scripted || 0") == 1; }));

  // The user types: the page holds typing (the page's own event before it did not count).
  ASSERT_NO_FATAL_FAILURE(native_type(*view, "n", "unsaved-note-7"));
  ASSERT_TRUE(pump_until([&] { return typing(tab); }));

  // Closed elsewhere: the tab stays, with its text, and the user is told once.
  ASSERT_NO_FATAL_FAILURE(pull_deletion(tab));
  EXPECT_EQ(settle(), 0u);
  ASSERT_TRUE(shell->find_view(webviews::tab_webview_label(tab)));
  EXPECT_EQ(page_value(*view, "document.getElementById('n').value"), "unsaved-note-7");
  const auto told = tabs::take_tabs_kept_for_typing(*app);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].title, "note");
  EXPECT_EQ(call("get_tabs", {{"workspaceId", ws}}).value_or(Json()).size(), 1u);

  // The form sent: its page goes, and the tab closes as it was closed elsewhere.
  ASSERT_NO_FATAL_FAILURE(native_keys(*view, "key Return"));
  ASSERT_TRUE(pump_until([&] { return !typing(tab); }));
  EXPECT_EQ(settle(), 1u);
  EXPECT_TRUE(pump_until([&] { return shell->find_view(webviews::tab_webview_label(tab)) == nullptr; }));
}

// Without typing, the pulled deletion closes the tab as before: the page's scripted value
// and event are no typing of the user's.
TEST_F(FormTypingEngineTest, ATabWithoutTypingClosesAsBefore) {
  auto made = call("create_workspace", {{"input", {{"name", "Notes"}, {"colour", "#534AB7"}, {"homepageUrl", origin() + "/note"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  auto tabs = call("get_tabs", {{"workspaceId", ws}});
  ASSERT_TRUE(tabs && tabs->size() == 1u);
  const std::string tab = (*tabs)[0]["id"].get<std::string>();
  std::shared_ptr<platform::View> view;
  ASSERT_TRUE(pump_until([&] { return (view = shell->find_view(webviews::tab_webview_label(tab))) != nullptr; }));
  ASSERT_TRUE(pump_until([&] { return view->title() == "note" && page_value(*view, "window.scripted || 0") == 1; }));
  EXPECT_FALSE(typing(tab));
  ASSERT_NO_FATAL_FAILURE(pull_deletion(tab));
  EXPECT_EQ(settle(), 1u);
  EXPECT_TRUE(tabs::take_tabs_kept_for_typing(*app).empty());
  EXPECT_TRUE(pump_until([&] { return shell->find_view(webviews::tab_webview_label(tab)) == nullptr; }));
}

}  // namespace
}  // namespace zv::app
