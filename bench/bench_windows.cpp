// The backend part of opening a workspace on the headless shell: the database and profile
// work, the build of the window and its views, and the close that undoes it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>
#include <thread>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/workspaces.h"
#include "workspaces/commands.h"
#include "workspaces/window_open.h"

namespace {

namespace fs = std::filesystem;
using namespace zv;

void BM_OpenAndCloseWorkspace(benchmark::State& st) {
  const fs::path dir = fs::temp_directory_path() / ("zv-bench-windows-" + std::to_string(::getpid()));
  {
    commands::testing::TestApp app(dir);
    commands::Dispatcher d(1, &app);
    store::register_workspace_schema_steps();
    auto& state = app.states().emplace<store::DbState>(store::open_memory_account_db().value());
    workspaces::register_workspaces_module(d, app.states());
    (void)state.lock("bench").value()->exec(
        "INSERT INTO workspaces (id, name, homepage_url) VALUES ('bench-ws', 'Bench', 'https://bench.test/')");
    for (auto _ : st) {
      auto opened = std::async(std::launch::async, [&] { return workspaces::open_workspace_core(app, "bench-ws", state); });
      while (opened.wait_for(std::chrono::microseconds(50)) != std::future_status::ready) app.shell_.pump();
      if (!opened.get()) st.SkipWithError("open failed");
      if (auto w = app.shell_.find_window("ws_bench_ws")) w->close();
      app.shell_.pump();
    }
    d.shutdown();
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_OpenAndCloseWorkspace)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
