// The placement tests' application: the tab model, the real tab views on the headless
// shell and the placement module, on a manual clock, with one workspace window (kW).
#pragma once
#include "commands/dispatcher.h"
#include "platform/headless/headless_tab_view.h"
#include "platform/protect.h"
#include "tabs/commands.h"
#include "placement/placement.h"
#include "tabs/test_support.h"
#include "webviews/commands.h"
#include "webviews/tab_views.h"
#include "webviews/tabs_wiring.h"

namespace zv::placement {

using tabs::testing::kW;
using tabs::testing::kW2;

class PlacementFixture : public tabs::testing::TabFixture {
 protected:
  void SetUp() override {
    tabs::testing::TabFixture::SetUp();
    app.states().emplace<webviews::WebviewsState>(clock);
    tabs::register_tabs_module(dispatcher, app, tabs::TabsModuleOptions{&clock, false});
    webviews::register_webviews_module(dispatcher, app);
    webviews::connect_tab_model(app);
    register_placement_module(dispatcher, app, PlacementOptions{protector.get()});
    open_window(kW);
  }
  Result<Json> invoke(const std::string& name, Json args) {
    return dispatch_and_wait(dispatcher, name, std::move(args));
  }
  // A tab with a live tab view in the window (made by create_tab).
  std::string new_tab(const std::string& url, const std::string& ws = kW, std::optional<std::string> window = {}) {
    Json args{{"workspaceId", ws}, {"url", url}};
    if (window) args["windowId"] = *window;
    auto r = invoke("create_tab", args);
    const auto tabs = list(window.value_or(ws));
    if (!r || tabs.empty()) {
      ADD_FAILURE() << "create_tab: " << (r ? "no tab in the window" : r.error().message);
      return {};
    }
    return tabs.back().id;
  }
  std::shared_ptr<platform::HeadlessTabView> tab_view(const std::string& tab_id) {
    return app.shell_.tab_view(webviews::tab_webview_label(tab_id));
  }
  std::vector<platform::RecordedEvent> events(std::string_view prefix) {
    app.shell_.pump();
    std::vector<platform::RecordedEvent> out;
    for (auto& e : app.shell_.all_events())
      if (e.name.starts_with(prefix)) out.push_back(e);
    return out;
  }
  // Moves the clock on and runs what the tab loop would have run by then.
  void advance(std::int64_t ms) {
    clock.advance_ms(ms);
    tabs::tab_runtime(app.states()).delayed.run_due(clock.steady_ms());
    app.shell_.pump();
  }
  std::unique_ptr<platform::Protector> protector = platform::make_key_protector(std::string(32, 'k'), "test key");
  commands::Dispatcher dispatcher{2, &app};
};

}  // namespace zv::placement
