// The tab operations the user feels on every click, on the headless shell with a real
// encrypted account database: switching tabs, listing a window among many tabs, and
// opening and closing a tab. The view layer is a headless stand-in, so these measure the
// tab model itself.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "commands/test_app_handle.h"
#include "core/uuid.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/workspaces.h"
#include "tabs/hooks.h"
#include "tabs/rows.h"
#include "tabs/rules.h"
#include "tabs/runtime.h"
#include "tabs/tab_ops.h"
#include "tabs/views.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

// A whole small app for each benchmark run: a temporary directory, a keyed database, a window and
// one worker thread. The thread that builds it plays the main loop, so the benchmarks call
// on_worker from that thread.
struct Bench {
  Bench() {
    char pattern[] = "/tmp/zv-bench-tabs-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and not a string literal.
    dir = ::mkdtemp(pattern);
    store::register_workspace_schema_steps();
    tabs::register_tabs_schema_step();
    auto key = store::DbKey::from_hex(std::string(64, 'c'));
    auto db = store::open_account_db(dir, "bench", *key);
    if (!db) std::abort();
    app = std::make_unique<commands::testing::TestApp>(dir);
    app->states().emplace<store::DbState>(std::move(*db));
    app->states().emplace<tabs::TabRuntime>();
    tabs::tab_view_hooks(app->states()).build_tab_view = [](commands::AppHandle& a, const tabs::BuildTabViewArgs& args)
        -> Result<std::shared_ptr<platform::View>> {
      platform::ViewOptions o;
      o.label = *tabs::tab_webview_label(args.tab_id);
      o.bounds = {0, tabs::kHiddenViewY, 100, 100};
      auto v = a.shell().create_view(args.window_label, o);
      if (v) (void)(*v)->load_url(args.url);
      return v;
    };
    platform::WindowOptions w;
    w.label = "ws_w";
    w.size = {1280, 720};
    if (!app->shell().create_window(w)) std::abort();
    // The group named "w" points at the window label "ws_w", which must match the window created
    // just above.
    tabs::put_tab_group(*app, "w", tabs::TabGroup{"w", "ws_w", false, std::nullopt});
  }
  ~Bench() {
    // The worker ends before the app is reset, because its jobs use the app. The directory goes
    // last, once the app that holds the database is gone.
    worker.request_stop();
    worker.join();
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // One transaction covers all n rows, so filling costs one commit. Positions run from
  // first_position upwards: fill("w", 200) gives 0 to 199.
  void fill(const std::string& window, int n, int first_position = 0) {
    auto l = app->states().get<store::DbState>().lock("bench").value();
    (void)l->exec("BEGIN");
    for (int i = 0; i < n; ++i)
      (void)tabs::insert_tab(*l, tabs::NewTab{uuid_v4(), "w", window, "https://example.com/" + std::to_string(i),
                                              std::nullopt, first_position + i, false, false});
    (void)l->exec("COMMIT");
  }
  std::vector<std::string> ids(const std::string& window) {
    auto l = app->states().get<store::DbState>().lock("bench").value();
    std::vector<std::string> out;
    const auto rows = tabs::list_window_rows(*l, window).value();
    for (const auto& t : rows) out.push_back(t.id);
    return out;
  }
  // The worker-pool side of an operation, on one long-lived worker as in the program,
  // while this thread plays the main loop.
  void on_worker(std::function<Result<void>()> fn) {
    std::promise<Result<void>> done;
    auto fut = done.get_future();
    {
      std::lock_guard l(mutex);
      // The job refers to fn and done in this stack frame, so the call must not return before the
      // future is ready.
      job = [&] { done.set_value(fn()); };
    }
    cv.notify_one();
    while (fut.wait_for(std::chrono::microseconds(20)) != std::future_status::ready) shell().pump();
    // The wait can end without a pump after the job's last posts. This extra one keeps such work
    // inside the operation that caused it.
    shell().pump();
    if (!fut.get()) std::abort();
  }
  void work(std::stop_token stop) {
    for (;;) {
      std::function<void()> next;
      {
        std::unique_lock l(mutex);
        // The wait gives false only when a stop is requested and no job is pending, so a job
        // already handed over still runs.
        if (!cv.wait(l, stop, [&] { return static_cast<bool>(job); })) return;
        // Taking the job empties the slot. Left in place, it would run again and set its promise
        // twice, which throws.
        next = std::exchange(job, nullptr);
      }
      next();
    }
  }
  platform::HeadlessShell& shell() { return app->shell_; }

  fs::path dir;
  std::unique_ptr<commands::testing::TestApp> app;
  std::mutex mutex;
  std::condition_variable_any cv;
  std::function<void()> job;
  // Declared last, so the mutex, the condition variable and the job slot exist before the thread
  // starts using them.
  std::jthread worker{[this](std::stop_token st) { work(st); }};
};

void BM_SwitchTabAmong200(benchmark::State& state) {
  Bench b;
  b.fill("w", 200);
  const auto ids = b.ids("w");
  std::size_t i = 0;
  for (auto _ : state) {
    // Picks index 0, 100, 0, 100 and so on, so each iteration moves to a different tab from the
    // one before.
    const std::string& id = ids[(i++ % 2) * 100];
    b.on_worker([&] { return tabs::activate_tab(*b.app, "w", id, std::nullopt); });
  }
}
BENCHMARK(BM_SwitchTabAmong200)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GetTabs1000Among10000(benchmark::State& state) {
  Bench b;
  // Nine other windows of 1000 rows and the listed one make 10,000, all in the same workspace "w".
  for (int w = 0; w < 9; ++w) b.fill("other" + std::to_string(w), 1000);
  b.fill("w", 1000);
  for (auto _ : state) {
    auto r = tabs::get_tabs(*b.app, "w", std::nullopt);
    if (!r || r->size() != 1000) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GetTabs1000Among10000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CreateAndCloseIn50TabWindow(benchmark::State& state) {
  Bench b;
  b.fill("w", 50);
  for (auto _ : state) {
    b.on_worker([&] { return tabs::create_tab_core(*b.app, "w", std::nullopt, "https://new.example/", false); });
    // Relies on the new tab being listed last. Closing it brings the window back to 50 tabs, so
    // iterations stay comparable; this lookup is part of the measured time.
    const auto id = b.ids("w").back();
    b.on_worker([&] { return tabs::close_tab(*b.app, "w", id, std::nullopt); });
  }
}
BENCHMARK(BM_CreateAndCloseIn50TabWindow)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
