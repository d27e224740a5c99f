// A program that stays open all day opens and closes windows and tabs by the hundred: what a
// closed window or tab held (its views, the views' bridge handlers, the tab machinery's
// entries of its tabs and of the window) goes with it, so the program holds after a close
// what it held before the open.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/test_support.h"
#include "core/test_support.h"
#include "platform/headless/headless_shell.h"
#include "platform/headless/headless_tab_view.h"
#include "tabs/runtime.h"
#include "webviews/tab_views.h"
#include "workspaces/window_registry.h"

namespace zv::app {
namespace {

class WindowReleaseTest : public testing::HeadlessAppTest {
 protected:
  void TearDown() override {
    if (app) app->shutdown();
  }

  std::string create_workspace(const std::string& name) {
    auto r = call("create_workspace", {{"input", {{"name", name}, {"homepageUrl", "https://home.example/"}}}});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? (*r)["id"].get<std::string>() : "";
  }

  std::string active_tab(const std::string& workspace_id) {
    auto tabs = call("get_tabs", {{"workspaceId", workspace_id}});
    EXPECT_TRUE(tabs);
    if (tabs)
      for (const auto& t : *tabs)
        if (t.value("isActive", false)) return t["id"].get<std::string>();
    ADD_FAILURE() << "no active tab";
    return "";
  }

  // What the program holds for windows and tabs, counted through the shell and the registry.
  std::map<std::string, std::size_t> held() {
    shell.pump();
    std::map<std::string, std::size_t> n;
    for (const auto& w : shell.windows()) {
      if (!w->alive()) continue;
      ++n["windows"];
      for (const auto& v : w->views()) {
        if (!v->alive()) continue;
        ++n["views"];
        if (auto hv = shell.view(v->label()); hv && hv->options().bridge) ++n["views with the bridge's handler"];
      }
    }
    auto& states = app->states();
    if (auto l = workspaces::window_registry(states).ids.lock()) n["open workspaces"] = (*l)->size();
    auto& web = webviews::webviews_state(states);
    n["tab view entries"] = web.views.size();
    {
      std::lock_guard l(web.mutex);
      n["previous tab addresses"] = web.previous_tab_urls.size();
    }
    auto& rt = tabs::tab_runtime(states);
    auto count = [&](const char* name, auto& guarded) {
      if (auto l = guarded.lock()) n[name] = (*l)->size();
    };
    count("tab groups", rt.groups);
    count("live tab views", rt.live_tab_webviews);
    count("hidden tabs", rt.hidden_since);
    count("parked views", rt.parked_views);
    count("sleeping tabs", rt.sleeping_tabs);
    count("audible tabs", rt.audible_tabs);
    count("torn windows", rt.torn_windows);
    count("automatic opens", rt.auto_opens);
    count("follow-through links", rt.follow_through_links);
    count("mail tabs logged", rt.logged_mail_tabs);
    return n;
  }

};

TEST_F(WindowReleaseTest, AClosedWorkspaceWindowLeavesNothingOfItsWindowOrTabsBehind) {
  const std::string keep = create_workspace("Stays open");
  const std::string id = create_workspace("Comes and goes");
  ASSERT_TRUE(call("open_workspace", {{"id", keep}}));
  const auto before = held();

  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(call("open_workspace", {{"id", id}}));
    ASSERT_TRUE(call("create_tab", {{"workspaceId", id}, {"url", "https://a.example/"}}));
    ASSERT_TRUE(call("create_tab", {{"workspaceId", id}, {"url", "https://b.example/"}}));
    const auto open = held();
    EXPECT_GT(open.at("views"), before.at("views"));
    ASSERT_TRUE(call("close_workspace", {{"workspaceId", id}}));
    EXPECT_EQ(held(), before) << "after close " << round + 1;
    EXPECT_FALSE(shell.find_window(workspaces::label_of("ws_", id)));
  }
}

TEST_F(WindowReleaseTest, AClosedTabLeavesNothingOfItBehindInItsWindow) {
  const std::string id = create_workspace("Tabs come and go");
  ASSERT_TRUE(call("open_workspace", {{"id", id}}));
  const auto before = held();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(call("create_tab", {{"workspaceId", id}, {"url", "https://page.example/" + std::to_string(i)}}));
    const std::string tab = active_tab(id);
    ASSERT_FALSE(tab.empty());
    // The page goes on to another address and shows an icon: the tab machinery keeps its
    // previous address and its favicon while it lives.
    auto page = shell.tab_view(webviews::tab_webview_label(tab));
    ASSERT_TRUE(page);
    page->page_navigates("https://next.example/", true);
    page->page_sets_favicon(std::string("\x89PNG\r\n\x1a\n", 8));
    shell.pump();
    ASSERT_TRUE(call("close_tab", {{"workspaceId", id}, {"tabId", tab}}));
    EXPECT_EQ(held(), before) << "after tab " << i + 1;
    EXPECT_FALSE(webviews::webviews_state(app->states()).favicons.get(tab));
  }
}

}  // namespace
}  // namespace zv::app
