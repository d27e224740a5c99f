// The tab views' failure handling in process: the navigation watch of one navigation
// (start, response, commit, completion, its timers armed and dropped) and a storm of
// failure reports over many workspaces.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "commands/test_app_handle.h"
#include "platform/headless/headless_tab_view.h"
#include "webviews/nav_watch.h"
#include "webviews/tab_health.h"
#include "webviews/tab_model_seams.h"
#include "webviews/tab_views.h"

namespace {

using namespace zv;

// Linux lists each thread of a process as an entry in /proc/self/task, so counting the entries
// counts the threads. An error ends the loop instead of throwing.
std::size_t thread_count() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

// `clock` comes before `app`, so it is constructed first and destroyed last, outliving the states
// that were given it.
struct Fixture {
  Fixture() {
    app.states().emplace<webviews::WebviewsState>(clock);
    app.states().emplace<webviews::TabHealthState>(clock, false);
    auto& seams = webviews::tab_model_seams(app.states());
    // Spreads the storm's tabs over 50 workspaces by their number: "t-123" gives 123 % 50 = 23, so
    // "w23". Ids without the "t-" prefix, such as the fixture's own "tab", belong to "w1".
    seams.tab_row = [](const std::string& id) -> std::optional<webviews::TabRow> {
      const std::string ws = id.starts_with("t-") ? "w" + std::to_string(std::stoi(id.substr(2)) % 50) : "w1";
      return webviews::TabRow{"https://a.example/", "A", ws, ws, true, false, false};
    };
    platform::WindowOptions w;
    w.label = "ws_w1";
    if (!app.shell_.create_window(w)) std::abort();
    auto made = webviews::build_tab_webview(app, {"ws_w1", "w1", "w1", "tab", "https://a.example/", false, false});
    if (!made) std::abort();
    // Views are keyed by "tabwv_" and the tab's id; `at` throws if the build did not register one.
    entry = webviews::webviews_state(app.states()).views.at("tabwv_tab");
    app.shell_.pump();
  }
  ManualClock clock;
  commands::testing::TestApp app{std::filesystem::temp_directory_path() / "zv-bench-tabhealth"};
  std::shared_ptr<webviews::TabViewEntry> entry;
};

// Built on the first call and shared by both benchmarks, so state and events from earlier runs are
// still there when a later one starts.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_NavWatchPerNavigation(benchmark::State& state) {
  auto& f = fixture();
  auto& timers = webviews::tab_health_state(f.app.states()).timers;
  // Counted after the fixture exists, so threads made by its setup are not blamed on the
  // navigations.
  const std::size_t threads = thread_count();
  platform::LoadEvent done{platform::LoadPhase::Finished, "https://a.example/x"};
  for (auto _ : state) {
    webviews::nav_watch_starting(f.app, *f.entry, "https://a.example/x");
    webviews::nav_watch_response(f.app, *f.entry);
    webviews::nav_watch_content_loading(f.app, *f.entry);
    webviews::nav_watch_completed(f.app, *f.entry, done);
  }
  // One check after the loop is enough, because a timer left by any navigation would still be
  // waiting.
  if (timers.waiting() != 0) state.SkipWithError("a watchdog timer was left armed");
  if (thread_count() != threads) state.SkipWithError("a thread was made for a navigation");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NavWatchPerNavigation)->Iterations(100000);

// 10,000 failure reports over 50 workspaces in one burst: one burst event per workspace.
void BM_FailureStorm(benchmark::State& state) {
  auto& f = fixture();
  auto& health = webviews::tab_health_state(f.app.states());
  std::vector<std::string> tabs;
  // Ids t-0 to t-9999 give each of the 50 workspaces 200 reports.
  for (int i = 0; i < 10'000; ++i) tabs.push_back("t-" + std::to_string(i));
  for (auto _ : state) {
    // Both maps are emptied outside the timed part, so each round starts with no burst on record
    // and has to emit its 50 events again.
    state.PauseTiming();
    (*health.bursts.lock())->clear();
    (*health.burst_emissions.lock())->clear();
    // Events from earlier rounds stay in the list, so only those from this index on are counted.
    const auto before = f.app.shell_.all_events().size();
    state.ResumeTiming();
    for (const auto& tab : tabs) webviews::note_renderer_failure(f.app, tab, "crashed");
    state.PauseTiming();
    f.app.shell_.pump();
    const auto events = f.app.shell_.all_events();
    std::size_t bursts = 0;
    for (std::size_t i = before; i < events.size(); ++i) bursts += events[i].name == "renderer-burst-telemetry";
    if (bursts != 50) state.SkipWithError("not one burst event per workspace");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10'000);
}
BENCHMARK(BM_FailureStorm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
