// The page-message channel in process: parse, check against the view's page and hand to
// the kind's owner, for one message and for a page that floods it.
#include <benchmark/benchmark.h>

#include "commands/test_app_handle.h"
#include "platform/headless/headless_tab_view.h"
#include "webviews/page_services.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

namespace {

using namespace zv;

struct Fixture {
  Fixture() {
    webviews::register_page_kinds(app, webviews::webviews_state(app.states()).channel);
    webviews::register_page_service_kinds(app);
    auto& seams = webviews::tab_model_seams(app.states());
    seams.tab_row = [](const std::string&) -> std::optional<webviews::TabRow> {
      return webviews::TabRow{"https://a.example/", "A", "w1", "w1", true, false, false};
    };
    platform::WindowOptions w;
    w.label = "ws_w1";
    if (!app.shell_.create_window(w)) std::abort();
    auto made = webviews::build_tab_webview(app, {"ws_w1", "w1", "w1", "t-1", "https://a.example/", false, false});
    if (!made) std::abort();
    view = app.shell_.tab_view("tabwv_t_1");
    app.shell_.pump();
  }
  commands::testing::TestApp app{std::filesystem::temp_directory_path() / "zv-bench-tabviews"};
  std::shared_ptr<platform::HeadlessTabView> view;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PageMessage(benchmark::State& state) {
  auto& f = fixture();
  // The menu script's answer to a spelling request that is no longer held.
  const std::string text = R"({"t":"ctx","action":"spell","seq":0,"id":-1})";
  auto& channel = webviews::webviews_state(f.app.states()).channel;
  const auto dropped = channel.dropped();
  for (auto _ : state) f.view->page_posts(platform::ScriptWorld::Isolated, text);
  if (channel.dropped() != dropped) state.SkipWithError("messages were dropped");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PageMessage);

void BM_ForgedMessageDropped(benchmark::State& state) {
  auto& f = fixture();
  const std::string text = R"({"url":"https://bank.example/","title":"(99) unread"})";
  for (auto _ : state) f.view->page_posts(platform::ScriptWorld::Page, text);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ForgedMessageDropped);

}  // namespace

BENCHMARK_MAIN();
