// Pages of outside sites, served for real over loopback HTTP, in the views that show them:
// they never reach the program's commands, events or pages.
#include "loopback_app.h"

#include <httplib.h>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"

namespace zv::app {
namespace {

using namespace platform::gtk_test;

class OutsidePagesTest : public testing::LoopbackApp {
 protected:
  void SetUp() override {
    use_folder("zv-outside");
    if (IsSkipped()) return;
    server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>outside</title><p>outside page</p>", "text/html");
    });
    ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 1}));
    platform::WindowOptions w;
    w.label = "ws_0b7c";
    w.title = "outside pages";
    ASSERT_TRUE(shell->create_window(w));
  }
  std::string outside_url() const { return "http://127.0.0.1:" + std::to_string(port) + "/page"; }
  std::shared_ptr<platform::View> load(const std::string& label, bool bridge, const std::string& url,
                                       const fs::path& folder = {}) {
    platform::ViewOptions v;
    v.label = label;
    v.bridge = bridge;
    v.bounds = {0, 0, 400, 300};
    if (!folder.empty()) {
      v.data_dir = (folder / "data").string();
      v.cache_dir = (folder / "cache").string();
    }
    auto view = shell->create_view("ws_0b7c", v);
    EXPECT_TRUE(view);
    (*view)->load_url(url);
    EXPECT_TRUE(pump_until([&] { return (*view)->title() == "outside"; })) << "page did not load";
    return *view;
  }
};

TEST_F(OutsidePagesTest, ATabPageHasNoBridgeAndCannotOpenTheProgramsPages) {
  auto tab = load("tabwv_1", false, outside_url());
  EXPECT_EQ(evaluate(*tab, "typeof window.__ZV__").value(), "undefined");
  EXPECT_EQ(evaluate(*tab, "!!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zv)")
                .value(),
            false);
  // Fetching the program's page from an outside document fails.
  evaluate(*tab, "window.__probe = null; fetch('zorvane-app://localhost/index.html')"
                 ".then(function(){window.__probe='loaded'}, function(){window.__probe='refused'}); 1");
  EXPECT_EQ(page_value(*tab, "window.__probe"), "refused");
  // Nor can it post a command where the program's pages post theirs: the engine hiding
  // the answer from it is not enough, the command must not run.
  evaluate(*tab, "window.__post = null; fetch('zorvane-app://localhost/__invoke', {method: 'POST', body: "
                 "JSON.stringify({name: 'create_workspace', args: {input: {name: 'Planted'}}})})"
                 ".then(function(r){return r.text()})"
                 ".then(function(t){window.__post='answered:'+t}, function(){window.__post='refused'}); 1");
  EXPECT_EQ(page_value(*tab, "window.__post"), "refused");
  auto listed = call("list_workspaces", Json::object());
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(*listed, Json::array());
  // Navigating the tab there fails too: whatever the view shows then, it is not the
  // program's page and it has no bridge.
  evaluate(*tab, "location.href = 'zorvane-app://localhost/index.html'; 1");
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_NE(tab->title(), "Zorvane");
  EXPECT_EQ(evaluate(*tab, "typeof window.__ZV__ + ':' + !!document.getElementById('root')").value(),
            "undefined:false");
}

TEST_F(OutsidePagesTest, AnOutsidePageInABridgeViewIsRefusedEveryCommand) {
  // A program page sharing the home screen's web process never shows an outside page.
  platform::ViewOptions shared;
  shared.label = "toolbar_0b7c";
  shared.bridge = true;
  auto toolbar = shell->create_view("ws_0b7c", shared);
  ASSERT_TRUE(toolbar);
  EXPECT_FALSE((*toolbar)->load_url(outside_url()));
  // Belt and braces: a bridge view in a process of its own may come to show one, and
  // every command from it is refused.
  auto view = load("own_0b7c", true, outside_url(), dir / "own-view");
  evaluate(*view, "window.__answer = null; window.__ZV__.invoke('core_version', {})"
                  ".then(function(v){window.__answer='ok:'+v}, function(e){window.__answer='refused:'+e}); 1");
  const Json answer = page_value(*view, "window.__answer");
  ASSERT_TRUE(answer.is_string()) << answer.dump();
  EXPECT_TRUE(answer.get<std::string>().starts_with("refused:")) << answer.dump();
}

}  // namespace
}  // namespace zv::app
