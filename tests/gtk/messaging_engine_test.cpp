// Chat and alerts on the real engine, against the in-process stand-in: a chime after the
// user's own key press plays in the main window without a page error, the held-alerts
// sheet paints when a focus block ends, and a workspace's "zorvane://chat" tab paints its
// team channel.
#include "platform/gtk/gtk_test_support.h"

#include <future>
#include <set>
#include <tuple>

#include "app/app.h"
#include "engine_looks.h"
#include "native_press.h"
#include "notices/alerts.h"
#include "platform/gtk/gtk_platform.h"
#include "signed_in.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;

// Page errors and the chime player's oscillators, counted from the page's side.
constexpr const char* kWatch = R"JS(
(function () {
  if (window.__watch) return true;
  window.__watch = { errors: [], keys: 0, oscillators: 0 };
  window.addEventListener('error', function (e) { window.__watch.errors.push(String(e.message)); });
  window.addEventListener('unhandledrejection', function (e) { window.__watch.errors.push(String(e.reason)); });
  window.addEventListener('keydown', function () { window.__watch.keys++; }, true);
  var Ctor = window.AudioContext || window.webkitAudioContext;
  if (Ctor) {
    var make = Ctor.prototype.createOscillator;
    Ctor.prototype.createOscillator = function () { window.__watch.oscillators++; return make.call(this); };
  }
  return true;
})()
)JS";

class MessagingEngineTest : public gtk_test::SignedInEngineTest {
 protected:
  MessagingEngineTest() : SignedInEngineTest("messaging-engine") {}
  void TearDown() override {
    if (app) notices::focus_block_active() = false;
    notices::clear_held_alerts();
    SignedInEngineTest::TearDown();
  }
  // The window shows a drawn picture inside `area`: several colours, not only the ground.
  // Its picture is saved as `shot_name`.
  bool painted(GtkWindow* native, platform::Rect area, const std::string& shot_name) {
    if (!native) return false;
    const bool drawn = pump_until([&] {
      GdkPixbuf* shot = screenshot(native);
      if (!shot) return false;
      std::set<std::tuple<int, int, int>> colours;
      for (int y = area.y + 2; y < area.y + area.height; y += 3)
        for (int x = area.x + 2; x < area.x + area.width; x += 5)
          if (auto p = pixel(shot, x, y)) colours.insert({p->r, p->g, p->b});
      g_object_unref(shot);
      return colours.size() >= 6;
    });
    testing::save_shot(native, shot_name);
    return drawn;
  }
  // The user's own key press in the view's window, as the X server delivers it.
  void native_key(platform::View& view, const char* key) {
    ASSERT_EQ(std::system("command -v xdotool >/dev/null 2>&1"), 0) << "xdotool is not installed";
    GtkWidget* web = nullptr;
    ASSERT_TRUE(pump_until([&] { return (web = engine_widget(view)) && gtk_widget_get_window(web); }));
    GtkWidget* top = gtk_widget_get_toplevel(web);
    gtk_window_set_keep_above(GTK_WINDOW(top), TRUE);
    gtk_window_present(GTK_WINDOW(top));
    gtk_widget_grab_focus(web);
    pump_until([] { return false; }, std::chrono::seconds(1));
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(web), &ox, &oy);
    const std::string press = "xdotool mousemove " + std::to_string(ox + 300) + " " + std::to_string(oy + 300) + " key " + key;
    ASSERT_EQ(std::system(press.c_str()), 0);
  }
  std::shared_ptr<platform::View> main_view() {
    auto opened = app->open_main_window();
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    auto main = shell->find_view("main");
    EXPECT_TRUE(main);
    if (!main) return main;
    EXPECT_TRUE(pump_until([&] { return page_value(*main, "typeof window.__ZV__") == "object"; }));
    EXPECT_TRUE(until_js(*main, "!!document.querySelector('[data-testid=workspace-grid]')"))
        << page_value(*main, "Array.from(document.querySelectorAll('[data-testid]')).map(e => e.dataset.testid).join(' ') + "
                             "' | ' + document.body.innerText.slice(0, 400)").dump();
    EXPECT_TRUE(evaluate(*main, kWatch));
    return main;
  }

};

TEST_F(MessagingEngineTest, AChimeAfterAKeyPressAndTheHeldAlertsSheet) {
  auto main = main_view();
  ASSERT_TRUE(main);
  ASSERT_NO_FATAL_FAILURE(native_key(*main, "shift"));
  ASSERT_TRUE(until_js(*main, "window.__watch.keys > 0")) << "the key press never reached the page";
  notices::play_chime(*app, "complete");
  // The three tones of "complete", scheduled on the engine's own audio.
  EXPECT_TRUE(until_js(*main, "window.__watch.oscillators === 3", kHangLimit))
      << page_value(*main, "JSON.stringify(window.__watch)").dump();

  // Alerts held through a focus block come back in one sheet when it ends; what they say
  // is text.
  notices::set_focus_block_active(*app, true);
  notices::alert_or_hold(*app, std::string("Studio"), "Task due", "Write the <b>report</b>", "alert");
  notices::alert_or_hold(*app, std::nullopt, "New message", "", "alert");
  EXPECT_EQ(notices::held_alerts().size(), 2u);
  notices::set_focus_block_active(*app, false);
  ASSERT_TRUE(until_js(*main, "!!document.querySelector('[data-testid=held-alerts]')"));
  EXPECT_TRUE(until_js(*main, "document.querySelector('[data-testid=held-alerts]').innerText.indexOf('Write the <b>report</b>') >= 0"))
      << page_value(*main, "document.body.innerText").dump();
  EXPECT_EQ(page_value(*main, "document.querySelectorAll('[data-testid=held-alerts] b').length"), 0);
  const auto sheet = element_area(*main, "[data-testid=held-alerts] [role=dialog], [data-testid=held-alerts]");
  ASSERT_GT(sheet.height, 0);
  EXPECT_TRUE(painted(testing::window_titled_with("Zorvane"), sheet, "messaging-engine-held-alerts.png"));
  EXPECT_EQ(page_value(*main, "JSON.stringify(window.__watch.errors)"), "[]");
}

TEST_F(MessagingEngineTest, AChatTabPaintsTheTeamChannel) {
  auto made = call("create_workspace", {{"input", {{"name", "Engine Chat"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  ASSERT_TRUE(call("sync_push", Json::object()));
  const Json seeded = world.control("POST", "/control/teams",
                                    {{"workspaceId", ws},
                                     {"owner", me},
                                     {"members", Json::array({{{"email", "bo@engine.test"}, {"name", "Bo"}}})}});
  ASSERT_EQ(seeded.value("workspaceId", ""), ws) << seeded.dump();
  const std::string bo = seeded["accounts"].value("bo@engine.test", "");
  const Json posted = world.control("POST", "/control/chat/messages",
                                    {{"accountId", bo}, {"workspaceId", ws}, {"body", "Hello from Bo <img src=x onerror=alert(1)>"}});
  ASSERT_TRUE(posted.contains("conversationId")) << posted.dump();
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", "zorvane://chat"}}));
  std::string tab_id;
  ASSERT_TRUE(pump_until([&] {
    auto tabs = call("get_tabs", {{"workspaceId", ws}});
    if (!tabs) return false;
    for (const auto& t : *tabs)
      if (t.value("url", "") == "zorvane://chat") tab_id = t.value("id", "");
    return !tab_id.empty();
  }));
  std::shared_ptr<platform::View> view;
  ASSERT_TRUE(pump_until([&] { return (view = shell->find_view(label("tabwv_", tab_id))) != nullptr; }));
  // The tab opens the workspace's team channel by itself.
  ASSERT_TRUE(until_js(*view, "!!document.querySelector('[data-testid=chat-messages]') && "
                              "document.querySelector('[data-testid=chat-messages]').innerText.indexOf('Hello from Bo') >= 0",
                       kHangLimit))
      << view->url() << ": " << page_value(*view, "document.body ? document.body.innerText : ''").dump();
  EXPECT_EQ(page_value(*view, "document.querySelectorAll('[data-testid=chat-messages] img').length"), 0);
  // From here on the page reports its errors: through one of its own polls of the chat.
  ASSERT_TRUE(evaluate(*view, kWatch));
  pump_until([] { return false; }, std::chrono::seconds(4));
  const auto pane = element_area(*view, "[data-testid=chat-messages]");
  ASSERT_GT(pane.height, 0);
  EXPECT_TRUE(painted(testing::window_titled_with("Engine Chat"), pane, "messaging-engine-chat-tab.png"));
  EXPECT_EQ(page_value(*view, "JSON.stringify(window.__watch.errors)"), "[]");
}

}  // namespace
}  // namespace zv::app
