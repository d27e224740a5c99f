// Tab views on the headless shell with a manual clock: rows in memory and a helper that
// moves time on, running the timers and the main-thread work they post in order.
#pragma once
#include <gtest/gtest.h>

#include "commands/test_app_handle.h"
#include "core/test_support.h"
#include "platform/headless/headless_tab_view.h"
#include "webviews/tab_health.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

namespace zv::webviews::testing {

class HealthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.states().emplace<WebviewsState>(clock);
    app.states().emplace<TabHealthState>(clock, false);
    auto& s = tab_model_seams(app.states());
    s.tab_row = [this](const std::string& id) -> std::optional<TabRow> {
      auto it = rows.find(id);
      return it == rows.end() ? std::nullopt : std::optional<TabRow>(it->second);
    };
    s.write_navigation = [this](const std::string& id, const std::string& url, const std::optional<std::string>&,
                                bool) {
      rows[id].url = url;
      ++row_writes;
    };
    s.record_history_visit = [this](const std::string&, const std::string& url,
                                    const std::string&) -> std::optional<std::string> {
      history.push_back(url);
      return std::nullopt;
    };
    register_page_kinds(app, webviews_state(app.states()).channel);
    platform::WindowOptions w;
    w.label = "ws_w1";
    w.size = {1280, 900};
    ASSERT_TRUE(app.shell_.create_window(w));
  }

  void TearDown() override { health().timers.stop(); }

  TabHealthState& health() { return tab_health_state(app.states()); }

  std::shared_ptr<platform::HeadlessTabView> build(const std::string& tab, const std::string& url,
                                                   const std::string& window_id = "w1") {
    rows[tab] = TabRow{"", "", "w1", window_id, true, false, false};
    auto made = build_tab_webview(app, {"ws_w1", window_id, "w1", tab, url, false, false});
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return app.shell_.tab_view(tab_webview_label(tab));
  }

  // Moves the clocks on by `ms`, running every timer that falls due on the way at its
  // own time, and the main-thread work it posts.
  void advance(std::int64_t ms) {
    const std::int64_t target = clock.steady_ms() + ms;
    for (;;) {
      app.shell_.pump();
      auto next = health().timers.next_due();
      if (!next || *next > target) break;
      if (*next > clock.steady_ms()) clock.advance_ms(*next - clock.steady_ms());
      health().timers.run_due();
    }
    if (target > clock.steady_ms()) clock.advance_ms(target - clock.steady_ms());
    app.shell_.pump();
  }

  std::size_t count(std::string_view event) { return app.events(event).size(); }

  zv::testing::TempDir dir{"zv-tabhealth"};
  ManualClock clock;
  commands::testing::TestApp app{dir.path};
  std::map<std::string, TabRow> rows;
  std::vector<std::string> history;
  int row_writes = 0;
  zv::testing::LogCapture log;
};

}  // namespace zv::webviews::testing
