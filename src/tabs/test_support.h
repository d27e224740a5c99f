// Shared pieces of the tab tests: a headless application with a real encrypted account
// database in a temp folder, a manual clock, a fake tab-view builder and helpers to run
// the asynchronous tab operations while the test thread plays the main loop.
#pragma once
#include "commands/dispatcher.h"
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <thread>

#include "commands/test_app_handle.h"
#include "core/test_support.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "store/db_state.h"
#include "store/workspaces.h"
#include "tabs/hooks.h"
#include "tabs/rows.h"
#include "tabs/rules.h"
#include "tabs/runtime.h"
#include "tabs/views.h"
#include "workspaces/chrome.h"
#include "workspaces/seams.h"

namespace zv::tabs::testing {

using commands::testing::TestApp;
using ::zv::testing::LogCapture;
using ::zv::testing::TempDir;

// Workspace ids of the fixtures: real ids, as the commands that make labels from them
// require.
inline const std::string kW = "11111111-1111-4111-8111-111111111111";
inline const std::string kW2 = "22222222-2222-4222-8222-222222222222";

inline store::DbKey test_key() { return store::DbKey::from_hex(std::string(64, 'b')).value(); }

inline void register_steps() {
  store::register_workspace_schema_steps();
  register_tabs_schema_step();
}

class TabFixture : public ::testing::Test {
 protected:
  // Calls a command as the bridge does and plays the main loop until it is answered.
  Result<Json> dispatch_and_wait(commands::Dispatcher& dispatcher, const std::string& name, Json args) {
    auto done = std::make_shared<std::optional<Result<Json>>>();
    commands::CommandCall call{name, std::move(args), nullptr,
                               commands::AnswerChannel([done](Result<Json> r) { *done = std::move(r); })};
    call.app = &app;
    if (!dispatcher.dispatch(std::move(call))) return fail(commands::not_found_text(name));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!*done && std::chrono::steady_clock::now() < give_up) {
      app.shell_.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    app.shell_.pump();
    return done->value_or(fail("no answer"));
  }
  void SetUp() override {
    register_steps();
    workspaces::reset_chrome_state_for_tests();
    auto db = store::open_account_db(dir.path, "acc", test_key());
    ASSERT_TRUE(db) << db.error().message;
    app.states().emplace<store::DbState>(std::move(*db));
    app.states().emplace<TabRuntime>(clock);
    auto& h = tab_view_hooks(app.states());
    // The stand-in for the tab views: a headless view out of sight at the address.
    h.build_tab_view = [this](commands::AppHandle& a, const BuildTabViewArgs& args)
        -> Result<std::shared_ptr<platform::View>> {
      ++builds;
      built.push_back(args);
      if (fail_builds) return fail("engine refused the view");
      auto label = tab_webview_label(args.tab_id);
      if (!label) return fail("bad label");
      platform::ViewOptions o;
      o.label = *label;
      o.bounds = {0, kHiddenViewY, 100, 100};
      auto v = a.shell().create_view(args.window_label, o);
      if (!v) return v;
      const auto page = new_tab_url(args.url, args.workspace_id);
      (void)(*v)->load_url(page ? "zorvane-app://localhost/" + *page : args.url);
      return v;
    };
  }

  store::DbState& state() { return app.states().get<store::DbState>(); }

  void exec(const std::string& sql) {
    auto l = state().lock("test").value();
    auto r = l->exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  template <typename T, typename... A>
  std::optional<T> query(std::string_view sql, const A&... args) {
    auto l = state().lock("test").value();
    auto v = l->query_value<T>(sql, args...);
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().message);
    return v ? *v : std::nullopt;
  }
  void add_tab(const std::string& id, const std::string& ws, const std::string& window, const std::string& url,
               std::int64_t position, bool active = false, bool incognito = false) {
    auto l = state().lock("test").value();
    auto r = insert_tab(*l, NewTab{id, ws, window, url, std::nullopt, position, active, incognito});
    ASSERT_TRUE(r) << r.error().message;
  }
  std::vector<TabRecord> list(const std::string& window) {
    auto l = state().lock("test").value();
    auto r = tabs_for(app, *l, window);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : std::vector<TabRecord>{};
  }
  std::vector<std::string> ids(const std::string& window) {
    std::vector<std::string> out;
    for (const auto& t : list(window)) out.push_back(t.id);
    return out;
  }
  std::optional<std::string> active_id(const std::string& window) {
    for (const auto& t : list(window))
      if (t.is_active) return t.id;
    return std::nullopt;
  }
  // A workspace window with its group, as the workspace windows open it.
  void open_window(const std::string& ws, int w = 1280, int h = 720) {
    platform::WindowOptions o;
    o.label = workspaces::workspace_window_label(ws);
    o.size = {w, h};
    ASSERT_TRUE(app.shell().create_window(o));
    put_tab_group(app, ws, TabGroup{ws, o.label, false, std::nullopt});
  }
  void open_torn_window(const std::string& ws, const std::string& label) {
    platform::WindowOptions o;
    o.label = label;
    ASSERT_TRUE(app.shell().create_window(o));
    put_tab_group(app, label, TabGroup{ws, label, true, std::nullopt});
  }
  std::shared_ptr<platform::HeadlessView> view_of(const std::string& tab_id) {
    const auto label = tab_webview_label(tab_id);
    return label ? app.shell_.view(*label) : nullptr;
  }

  // Runs an operation the way the worker pool does, while this thread plays the main
  // loop; the answer comes back once the operation has ended.
  template <typename F>
  auto on_worker(F&& fn) -> decltype(fn()) {
    auto fut = std::async(std::launch::async, std::forward<F>(fn));
    while (fut.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) app.shell_.pump();
    app.shell_.pump();
    return fut.get();
  }

  std::vector<std::string> event_names(std::string_view prefix = "") {
    app.shell_.pump();
    std::vector<std::string> out;
    for (const auto& e : app.shell_.all_events())
      if (e.name.starts_with(prefix)) out.push_back(e.name);
    return out;
  }

  TempDir dir{"zv-tabs"};
  ManualClock clock;
  TestApp app{dir.path};
  int builds = 0;
  bool fail_builds = false;
  std::vector<BuildTabViewArgs> built;
};

}  // namespace zv::tabs::testing
