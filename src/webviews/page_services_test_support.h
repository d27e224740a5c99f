// A workspace window with real account and tab rows, the tab views built on the headless
// engine, and the tab model's seams reading those rows: what the page-service tests share.
#pragma once
#include <gtest/gtest.h>

#include "commands/test_app_handle.h"
#include "core/test_support.h"
#include "platform/headless/headless_tab_view.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "tabs/rows.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"
#include "workspaces/chrome.h"

namespace zv::webviews::testing {

// Gives page-service tests a working account database, one workspace window and tab views on the
// headless engine. SetUp opens the database, puts it and the webviews state into the app's
// registry, then points the tab model's seams at the rows. A test calls build() for a tab's row
// and view, drives the view, and checks the result through query() or tabs_changed.
class PageServicesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    store::register_workspace_schema_steps();
    tabs::register_tabs_schema_step();
    auto opened = store::open_account_db(dir.path, "acc", store::DbKey::from_hex(std::string(64, 'c')).value());
    ASSERT_TRUE(opened) << opened.error().message;
    app.states().emplace<store::DbState>(std::move(*opened));
    // Code that reads time through the webviews state, such as the popups' press and print
    // windows, runs on the fixture's clock.
    app.states().emplace<WebviewsState>(clock);
    auto& s = tab_model_seams(app.states());
    // Reads the row afresh on each call, so a test sees its own SQL changes at once. The workspace
    // is "w1" whatever the row says; a row without a window gives an empty window_id.
    s.tab_row = [this](const std::string& id) -> std::optional<TabRow> {
      auto l = db().lock("test").value();
      auto row = tabs::read_tab_row(*l, id);
      if (!row) return std::nullopt;
      TabRow r;
      r.url = row->tab.url;
      r.title = row->tab.title.value_or("");
      r.workspace_id = "w1";
      r.window_id = row->window_id.value_or("");
      r.is_active = row->tab.is_active;
      return r;
    };
    // Only the address is stored; the optional string and the flag are dropped.
    s.write_navigation = [this](const std::string& id, const std::string& url, const std::optional<std::string>&,
                                bool) {
      auto l = db().lock("test").value();
      (void)tabs::set_tab_url(*l, id, url);
    };
    s.write_title = [this](const std::string& id, const std::string& title) {
      auto l = db().lock("test").value();
      return tabs::set_tab_title(*l, id, title).has_value();
    };
    s.tabs_for_app = [this](const std::string& w) { tabs_changed.push_back(w); };
    register_page_kinds(app, webviews_state(app.states()).channel);
    register_page_service_kinds(app);
    platform::WindowOptions w;
    w.label = "ws_w1";
    w.size = {1280, 900};
    ASSERT_TRUE(app.shell_.create_window(w));
  }

  store::DbState& db() { return app.states().get<store::DbState>(); }

  // A failed ASSERT here leaves only this helper; the test itself runs on.
  void exec(const std::string& sql) {
    auto l = db().lock("test").value();
    auto r = l->exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  std::string query(const std::string& sql) {
    auto l = db().lock("test").value();
    return l->query_value<std::string>(sql).value().value_or("<null>");
  }
  void setting(const std::string& name, const std::string& value) {
    auto l = db().lock("test").value();
    ASSERT_TRUE(store::write_setting(*l, name, value));
  }

  // A tab row in window "w1" of workspace "w1" and its view.
  std::shared_ptr<platform::HeadlessTabView> build(const std::string& tab, const std::string& url,
                                                   bool is_private = false) {
    {
      // This lock ends with the block, before the view is built, because the seams lock the
      // database themselves.
      auto l = db().lock("test").value();
      tabs::NewTab t;
      t.id = tab;
      t.workspace_id = "w1";
      t.window_id = "w1";
      t.url = url;
      t.active = true;
      EXPECT_TRUE(tabs::insert_tab(*l, t));
    }
    // The private flag reaches only the view, not the row. The label must match the window made in
    // SetUp.
    auto made = build_tab_webview(app, {"ws_w1", "w1", "w1", tab, url, is_private, false});
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return app.shell_.tab_view(tab_webview_label(tab));
  }

  // Members are destroyed in reverse order, so the app, with the open database in its registry,
  // goes before the clock and the directory.
  zv::testing::TempDir dir{"zv-pagesvc"};
  ManualClock clock;
  commands::testing::TestApp app{dir.path};
  std::vector<std::string> tabs_changed;
};

}  // namespace zv::webviews::testing
