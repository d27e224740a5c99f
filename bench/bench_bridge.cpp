// The command road without a page: name lookup, in-process dispatch of a synchronous
// command with two JSON arguments, and the whole bridge path a page message takes on the
// headless shell (access check, dispatch, answer object).
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include "app/app.h"
#include "commands/command.h"
#include "platform/headless/headless_shell.h"

// Counts the allocations of each thread, so a benchmark can show a path makes none (the
// watchdog and worker threads allocate on their own meanwhile).
static thread_local long g_allocations = 0;
void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Fixture {
  Fixture()
      : app(shell, {.data_dir = std::filesystem::temp_directory_path() / "zv-bench-bridge", .worker_threads = 1}) {
    if (!app.setup() || !app.open_main_window()) std::abort();
    using namespace zv::commands;
    app.dispatcher().add(command("bench_two_args", CommandKind::Sync,
                                 params(Arg<std::string>("workspaceId"), Arg<std::int64_t>("limit")),
                                 [](const std::string& ws, std::int64_t limit) {
                                   return static_cast<std::int64_t>(ws.size()) + limit;
                                 }));
  }
  ~Fixture() { app.shutdown(); }
  zv::platform::HeadlessShell shell;
  zv::app::App app;
};

void BM_LookupAllocatesNothing(benchmark::State& state) {
  Fixture f;
  auto& d = f.app.dispatcher();
  const std::string_view names[] = {"core_version", "debug_dump", "nope_not_here", "debug_note"};
  long allocations = 0;
  for (auto _ : state) {
    const long before = g_allocations;
    for (auto n : names) benchmark::DoNotOptimize(d.find(n));
    allocations += g_allocations - before;
  }
  state.counters["allocations"] = static_cast<double>(allocations);
  if (allocations != 0) state.SkipWithError("the name lookup allocated");
}
BENCHMARK(BM_LookupAllocatesNothing);

void BM_DispatchSyncTwoArgs(benchmark::State& state) {
  Fixture f;
  auto& d = f.app.dispatcher();
  const zv::Json args = {{"workspaceId", "3f2b8c1e-9d4a-4b7e-8f60-1a2b3c4d5e6f"}, {"limit", 20}};
  zv::Json result;
  for (auto _ : state) {
    zv::commands::CommandCall call{"bench_two_args", args, nullptr,
                              zv::commands::AnswerChannel([&](zv::Result<zv::Json> r) { result = std::move(*r); })};
    d.dispatch(std::move(call));
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_DispatchSyncTwoArgs);

void BM_BridgeRoundTrip(benchmark::State& state) {
  Fixture f;
  const zv::Json body = {{"name", "bench_two_args"},
                         {"args", {{"workspaceId", "3f2b8c1e-9d4a-4b7e-8f60-1a2b3c4d5e6f"}, {"limit", 20}}}};
  zv::Json answer;
  for (auto _ : state) {
    f.shell.post_bridge_message("main", body, [&](zv::Json a) { answer = std::move(a); });
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_BridgeRoundTrip);

}  // namespace

BENCHMARK_MAIN();
