// Placement on the real engine: find on a 5 MB loopback page (start to the first match
// report, target median under 250 ms; a step, under 50 ms) and tearing a live tab off
// until its torn window shows it (target median under 300 ms).
#include <benchmark/benchmark.h>

#include "engine_bench.h"

#include <future>

#include <httplib.h>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/gtk_test_support.h"
#include "platform/tab_view.h"

namespace {

using namespace zv;
using namespace zv::platform::gtk_test;
using Steady = std::chrono::steady_clock;

struct Engine {
  Engine() {
    dir = fs::temp_directory_path() / ("zv-bench-placement-" + std::to_string(::getpid()));
    // A plain paragraph takes 62 bytes, so reaching 5,242,880 takes about 84,600 of them. "needle"
    // falls at i = 999, 1,999 and so on, which makes 84 matches.
    std::string big = "<!doctype html><title>big</title>";
    // A 5 MB page with a match every thousand paragraphs.
    for (int i = 0; big.size() < 5u << 20; ++i)
      big += i % 1000 == 999 ? "<p>lorem ipsum dolor sit amet needle consectetur</p>\n"
                             : "<p>lorem ipsum dolor sit amet consectetur adipiscing elit</p>\n";
    // Captures its own copy of the page, since the local string ends with the constructor.
    server.Get("/big", [big](const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/html"); });
    server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>page</title><p>page</p>", "text/html");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    shell = platform::make_gtk_shell();
    app = std::make_unique<app::App>(*shell, app::AppOptions{.data_dir = dir, .worker_threads = 2});
    if (!app->setup() || !app->open_main_window()) std::abort();
    auto r = app->dispatcher().call("create_workspace", {{"input", {{"name", "B"}, {"homepageUrl", origin() + "/page"}}}});
    if (!r) std::abort();
    workspace = (*r)["id"].get<std::string>();
    // The workspace's window must be open before a `FindView` can place its view there.
    if (!call("open_workspace", {{"id", workspace}})) std::abort();
  }
  // The app shuts down before the shell it was built on goes away, and the server stops after
  // both. The join has to come before the thread member is destroyed.
  ~Engine() {
    app->shutdown();
    app.reset();
    shell.reset();
    server.stop();
    thread.join();
    fs::remove_all(dir);
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  // Runs the command on another thread while this one pumps the UI loop, so a command that waits
  // for work on the UI thread can finish; a plain wait here would hold that work up. The captured
  // references stay valid because `get` returns only after the command has ended.
  Result<Json> call(const std::string& name, Json args) {
    auto f = std::async(std::launch::async, [&] { return app->dispatcher().call(name, args); });
    pump_until([&] { return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    return f.get();
  }

  fs::path dir;
  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::unique_ptr<platform::Shell> shell;
  std::unique_ptr<app::App> app;
  std::string workspace;
};

// Null until an Engine is set up by way of main; the benchmarks use it without a check.
Engine* engine = nullptr;

// A tab view of its own on the big page, its find reports counted.
struct FindView {
  // The event handlers keep `this`, so the object must stay where it is while its view lives. Its
  // own profile key and folders keep it apart from the app's tabs.
  explicit FindView(Engine& e) {
    platform::TabViewOptions o;
    o.label = "tabwv_bench_find";
    o.bounds = {56, 156, 900, 600};
    o.visible = true;
    o.profile_key = "bench-find";
    o.data_dir = (e.dir / "find-data").string();
    o.cache_dir = (e.dir / "find-cache").string();
    o.url = e.origin() + "/big";
    platform::TabViewEvents ev;
    ev.on_find = [this](const platform::FindReport&) { ++reports; };
    // Once set, it stays set, whatever phases follow.
    ev.on_load = [this](const platform::LoadEvent& e) { loaded = loaded || e.phase == platform::LoadPhase::Finished; };
    const std::string window = "ws_";
    std::string label = window;
    // Rebuilds the workspace window's label from its id: "ab-12" gives "ws_ab_12".
    for (char c : e.workspace) label += c == '-' ? '_' : c;
    view = e.shell->create_tab_view(label, o, std::move(ev)).value();
    // The whole page, not only its title: a find while 5 MB still parse waits for them.
    pump_until([&] { return loaded; }, std::chrono::seconds(60));
  }
  ~FindView() { view->close(); }
  // The count is read before `act`, so a report that arrives while `act` still runs also ends the
  // wait.
  double timed(const std::function<void()>& act) {
    const int before = reports;
    const auto start = Steady::now();
    act();
    pump_until([&] { return reports > before; }, std::chrono::seconds(30));
    return std::chrono::duration<double>(Steady::now() - start).count();
  }
  std::shared_ptr<platform::TabView> view;
  int reports = 0;
  bool loaded = false;
};

void BM_FindStartToFirstReport(benchmark::State& state) {
  FindView f(*engine);
  for (auto _ : state) {
    state.SetIterationTime(f.timed([&] { f.view->find("needle"); }));
    // Ends the search outside the timed part, so the next one starts afresh.
    f.view->find_stop();
  }
}
BENCHMARK(BM_FindStartToFirstReport)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_FindStep(benchmark::State& state) {
  FindView f(*engine);
  // An untimed first find, since a step needs a search already under way.
  f.timed([&] { f.view->find("needle"); });
  for (auto _ : state) state.SetIterationTime(f.timed([&] { f.view->find_next(); }));
}
BENCHMARK(BM_FindStep)->Iterations(1)->Repetitions(9)->ReportAggregatesOnly(true)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_TearOffALiveTab(benchmark::State& state) {
  auto& e = *engine;
  for (auto _ : state) {
    if (!e.call("create_tab", {{"workspaceId", e.workspace}, {"url", e.origin() + "/page"}})) std::abort();
    auto tabs = e.call("get_tabs", {{"workspaceId", e.workspace}}).value();
    std::string tab;
    // Takes the tab marked active, not the id from `create_tab`.
    for (const auto& t : tabs)
      if (t.value("isActive", false)) tab = t.value("id", "");
    std::string label = "tabwv_";
    for (char c : tab) label += c == '-' ? '_' : c;
    auto view = e.shell->find_view(label);
    // Waits for the loaded page, so that a live tab is torn off and its loading is not timed.
    pump_until([&] { return view && view->title() == "page"; });
    const auto start = Steady::now();
    if (!e.call("tear_out_tab", {{"workspaceId", e.workspace}, {"tabId", tab}})) std::abort();
    // Read after the command, when the same view reports the torn window as its own.
    const std::string torn = view->window_label();
    // The window being visible is not enough: the view must be visible too, and at a y below
    // 100,000, so one placed far off the window does not count as shown.
    pump_until([&] {
      auto w = e.shell->find_window(torn);
      return w && w->is_visible() && view->visible() && view->bounds().y < 100000;
    });
    state.SetIterationTime(std::chrono::duration<double>(Steady::now() - start).count());
    // Closed and waited for after the time is taken, so the next repetition does not start with
    // this window still open.
    if (auto w = e.shell->find_window(torn)) w->close();
    pump_until([&] { return !e.shell->find_window(torn); });
  }
}
BENCHMARK(BM_TearOffALiveTab)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return zv::bench::run_with_display("bench_placement_engine", argc, argv, engine); }
