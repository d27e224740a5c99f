// The command road without a page: in-process dispatch, and the full bridge path a page
// message takes on the headless shell (access check, dispatch, answer object).
#include <benchmark/benchmark.h>

#include "app/app.h"
#include "platform/headless/headless_shell.h"

namespace {

struct Fixture {
  Fixture() : app(shell, {.data_dir = std::filesystem::temp_directory_path() / "zv-bench-bridge", .worker_threads = 1}) {
    if (!app.setup() || !app.open_main_window()) std::abort();
  }
  zv::platform::HeadlessShell shell;
  zv::app::App app;
};

void BM_DispatchSync(benchmark::State& state) {
  Fixture f;
  auto& d = f.app.dispatcher();
  zv::Json result;
  for (auto _ : state) {
    zv::app::CommandCall call{"core_version", zv::Json::object(), nullptr,
                              zv::app::AnswerChannel([&](zv::Result<zv::Json> r) { result = std::move(*r); })};
    d.dispatch(std::move(call));
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_DispatchSync);

void BM_BridgeRoundTrip(benchmark::State& state) {
  Fixture f;
  const zv::Json body = {{"name", "core_version"}, {"args", {{"a", 1}, {"b", "two"}}}};
  zv::Json answer;
  for (auto _ : state) {
    f.shell.post_bridge_message("main", body, [&](zv::Json a) { answer = std::move(a); });
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_BridgeRoundTrip);

}  // namespace

BENCHMARK_MAIN();
