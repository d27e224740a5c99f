// Pages of outside sites, served for real over loopback HTTP, in the views that show them:
// they never reach the program's commands, events or pages.
#include "loopback_app.h"

#include <httplib.h>

#include <atomic>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"
#include "tabs/tab_ops.h"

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
    server.Get("/source", [this](const httplib::Request&, httplib::Response& res) {
      ++source_fetches;
      res.set_content("<!doctype html><title>outside</title><script>document.title='ran'</script><b>bold</b>",
                      "text/html");
    });
    // A page that frames another page's source and tries to open it.
    server.Get("/framer", [this](const httplib::Request&, httplib::Response& res) {
      const std::string src = "view-source:http://127.0.0.1:" + std::to_string(port) + "/source";
      res.set_content("<!doctype html><title>outside</title><iframe id=f src='" + src + "'></iframe>", "text/html");
    });
    ASSERT_NO_FATAL_FAILURE(start({.worker_threads = 1}));
    platform::WindowOptions w;
    w.label = "ws_0b7c";
    w.title = "outside pages";
    ASSERT_TRUE(shell->create_window(w));
  }
  std::atomic<int> source_fetches{0};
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

// The page menu's "View Source" opens a tab beside the page that shows its source as text;
// no outside page frames another page's source.
TEST_F(OutsidePagesTest, ViewSourceOpensATabOfThePagesSourceAsTextThatNoPageFrames) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto made = call("create_workspace", {{"input", {{"name", "Sources"}, {"homepageUrl", base + "/source"}}}});
  ASSERT_TRUE(made) << made.error().message;
  const std::string ws = (*made)["id"].get<std::string>();
  ASSERT_TRUE(call("open_workspace", {{"id", ws}}));
  const auto tab_showing = [&](const std::string& url) -> std::optional<std::string> {
    if (auto tabs = call("get_tabs", {{"workspaceId", ws}}); tabs && tabs->is_array())
      for (const auto& t : *tabs)
        if (t.value("url", "") == url) return t["id"].get<std::string>();
    return std::nullopt;
  };
  const auto view_of = [&](const std::string& id) {
    std::string label = "tabwv_";
    for (const char c : id) label += c == '-' ? '_' : c;
    return shell->find_view(label);
  };
  std::optional<std::string> page;
  ASSERT_TRUE(pump_until([&] { return (page = tab_showing(base + "/source")) && view_of(*page); }));
  ASSERT_TRUE(pump_until([&] { return view_of(*page)->title() == "ran"; })) << "the page itself runs its script";
  tabs::view_page_source(*app, *page);
  std::optional<std::string> source;
  ASSERT_TRUE(pump_until([&] { return (source = tab_showing("view-source:" + base + "/source")) && view_of(*source); }));
  auto view = view_of(*source);
  Json text;
  EXPECT_TRUE(pump_until([&] {
    text = evaluate(*view, "document.body ? document.body.innerText : ''").value_or(Json(""));
    return text == "<!doctype html><title>outside</title><script>document.title='ran'</script><b>bold</b>";
  })) << text.dump();
  EXPECT_NE(view->title(), "ran");

  EXPECT_EQ(source_fetches, 2) << "the page, and its source fetched once in its profile";

  ASSERT_TRUE(call("create_tab", {{"workspaceId", ws}, {"url", base + "/framer"}}));
  std::optional<std::string> framer;
  ASSERT_TRUE(pump_until([&] { return (framer = tab_showing(base + "/framer")) && view_of(*framer); }));
  ASSERT_TRUE(pump_until([&] { return view_of(*framer)->title() == "outside"; }));
  pump_until([] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(source_fetches, 2) << "a page's frame fetched another page's source";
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
