// Linking a workspace to a calendar. Targets: an access token from the sealed stored one
// under 50 µs (a plain setting read beside it); a refresh at the loopback fake under 15 ms;
// start to "extcal-connected" with a browser that answers at once under 200 ms; the list of
// 500 links under 10 ms and under 1 MiB allocated (every byte asked for, and the most held
// at once); an idle listener under 1 % of a core;
// 20 waiting sign-ins adding under 2 MiB resident beyond their thread stacks (measured in a
// child process of its own, against as many idle threads in another).
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "extcal/commands.h"
#include "allocation_count.h"
#include "extcal/test_support.h"
#include "extcal/tokens.h"


namespace {

using zv::bench::g_allocated_bytes;
using zv::bench::g_counting;
using zv::bench::g_live_bytes;
using zv::bench::g_peak_bytes;
using zv::extcal::testing::kWs;

// The tests' world (a real account database, the fakes in-process, a pinned clock), built
// outside a test.
struct World : zv::extcal::testing::ExtcalWorld {
  World() { SetUp(); }
  ~World() override { TearDown(); }
  void TestBody() override {}
  bool ready() const { return dispatcher && fakes && state; }
  using ExtcalWorld::app;
  using ExtcalWorld::browser_on;
  using ExtcalWorld::call;
  using ExtcalWorld::connect;
  using ExtcalWorld::put;
  using ExtcalWorld::sql;
  using ExtcalWorld::state;
};

// Targets of the figures kept as counters, printed against them after each run.
struct CounterTarget {
  const char* counter;
  double target;
  const char* unit;
};
constexpr CounterTarget kCounterTargets[] = {
    {"connections_all_500_allocated_kib", 1024, "KiB"},
    {"connections_all_500_peak_held_kib", 1024, "KiB"},
    {"idle_listener_core_percent", 1, "%"},
    {"twenty_signins_beyond_stacks_kib", 2048, "KiB"},
};

void report(benchmark::State& state, const char* name, double value) { state.counters[name] = value; }

void BM_ExtcalAccessTokenFromSealedStore(benchmark::State& state) {
  World w;
  if (!w.ready()) return state.SkipWithError("the world did not start");
  w.connect(kWs, "google");
  auto first = zv::extcal::extcal_access_token(*w.app, kWs);
  if (!first) return state.SkipWithError(first.error().message.c_str());
  for (auto _ : state) {
    auto t = zv::extcal::extcal_access_token(*w.app, kWs);
    if (!t) return state.SkipWithError(t.error().message.c_str());
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtcalAccessTokenFromSealedStore)->Unit(benchmark::kMicrosecond);

// The floor beside it: one plain setting read under the same lock.
void BM_ExtcalPlainSettingRead(benchmark::State& state) {
  World w;
  if (!w.ready()) return state.SkipWithError("the world did not start");
  w.put(kWs, "status", "connected");
  const std::string key = std::string("extcal.") + kWs + ".status";
  for (auto _ : state) {
    auto l = w.state->lock("bench");
    auto v = zv::store::get_app_setting(**l, key);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ExtcalPlainSettingRead)->Unit(benchmark::kMicrosecond);

void BM_ExtcalRefreshAtTheFake(benchmark::State& state) {
  World w;
  if (!w.ready()) return state.SkipWithError("the world did not start");
  w.connect(kWs, "google");
  for (auto _ : state) {
    state.PauseTiming();
    w.put(kWs, "expires_at", "0");
    state.ResumeTiming();
    auto t = zv::extcal::extcal_access_token(*w.app, kWs);
    if (!t) return state.SkipWithError(t.error().message.c_str());
  }
}
BENCHMARK(BM_ExtcalRefreshAtTheFake)->Unit(benchmark::kMillisecond)->Iterations(50);

// From the command to the connected event, the browser following the fake's redirect at once.
void BM_ExtcalStartToConnected(benchmark::State& state) {
  World w;
  if (!w.ready()) return state.SkipWithError("the world did not start");
  for (auto _ : state) {
    state.PauseTiming();
    w.sql(std::string("DELETE FROM app_settings WHERE key LIKE 'extcal.") + kWs + ".%'");
    state.ResumeTiming();
    w.connect(kWs, "google");
  }
}
BENCHMARK(BM_ExtcalStartToConnected)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ExtcalConnectionsAllOf500(benchmark::State& state) {
  World w;
  if (!w.ready()) return state.SkipWithError("the world did not start");
  std::string rows;
  for (int i = 0; i < 500; ++i) {
    const std::string id = fmt::format("{:08x}-0000-4000-8000-{:012x}", 0x30000000 + i, i);
    w.sql(fmt::format("INSERT INTO workspaces (id, name) VALUES ('{}', 'Workspace {}')", id, i));
    w.put(id, "status", "connected");
    w.put(id, "provider", i % 2 ? "ms" : "google");
    w.put(id, "account_email", fmt::format("user{}@example.com", i));
    w.put(id, "calendar_id", fmt::format("cal-{}", i));
    w.put(id, "calendar_name", fmt::format("Calendar {}", i));
    w.put(id, "synced_at", std::to_string(1'710'000'000 - i));
  }
  long bytes = 0, peak = 0;
  for (auto _ : state) {
    g_allocated_bytes = 0;
    g_live_bytes = 0;
    g_peak_bytes = 0;
    g_counting = true;
    auto raw = zv::extcal::extcal_connections_all(*w.state);
    g_counting = false;
    bytes = g_allocated_bytes.load();
    peak = g_peak_bytes.load();
    if (!raw) return state.SkipWithError(raw.error().message.c_str());
    benchmark::DoNotOptimize(raw);
  }
  report(state, "connections_all_500_allocated_kib", static_cast<double>(bytes) / 1024.0);
  report(state, "connections_all_500_peak_held_kib", static_cast<double>(peak) / 1024.0);
}
BENCHMARK(BM_ExtcalConnectionsAllOf500)->Unit(benchmark::kMillisecond);

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A sign-in waiting for the browser, over three seconds of real time; the whole process is
// counted (the in-process fakes idle beside it), so the figure is an upper bound.
void BM_ExtcalIdleListenerCpu(benchmark::State& state) {
  World w;
  if (!w.ready()) return state.SkipWithError("the world did not start");
  w.browser_on = false;
  if (!w.call("extcal_connect_start", {{"workspaceId", kWs}, {"provider", "google"}}))
    return state.SkipWithError("the sign-in did not start");
  double share = 0;
  for (auto _ : state) {
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    share = (process_cpu_seconds() - cpu0) / wall * 100.0;
  }
  report(state, "idle_listener_core_percent", share);
}
BENCHMARK(BM_ExtcalIdleListenerCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

// Child: 20 sign-ins left waiting; prints the resident growth in KiB and the threads added.
int signins_child() {
  World w;
  if (!w.ready()) return 1;
  w.browser_on = false;
  std::vector<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(fmt::format("{:08x}-0000-4000-8000-{:012x}", 0x40000000 + i, i));
    w.sql(fmt::format("INSERT INTO workspaces (id, name) VALUES ('{}', 'W{}')", ids.back(), i));
  }
  // One sign-in first, so the first-use costs (the HTTP client, the listener's code) are not counted.
  if (!w.call("extcal_connect_start", {{"workspaceId", zv::extcal::testing::kWs2}, {"provider", "google"}})) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long rss0 = status_kib("VmRSS:"), threads0 = status_kib("Threads:");
  for (const auto& id : ids) {
    if (!w.call("extcal_connect_start", {{"workspaceId", id}, {"provider", "google"}})) return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long rss1 = status_kib("VmRSS:"), threads1 = status_kib("Threads:");
  std::printf("%ld %ld\n", rss1 - rss0, threads1 - threads0);
  std::fflush(stdout);
  return 0;
}

// Child: as many threads as the sign-ins added, each waiting; their resident growth in KiB.
int threads_child(int count) {
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  const long rss0 = status_kib("VmRSS:");
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&] {
      std::unique_lock l(m);
      cv.wait(l, [&] { return go; });
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long rss1 = status_kib("VmRSS:");
  std::printf("%ld\n", rss1 - rss0);
  std::fflush(stdout);
  {
    std::lock_guard l(m);
    go = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  return 0;
}

std::string g_self;

std::string run_child(const std::vector<std::string>& args) {
  std::string command = g_self;
  for (const auto& a : args) command += " " + a;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {};
  char buf[256] = {};
  std::string out;
  // The figures are the child's last line; anything it logged before is passed over.
  while (std::fgets(buf, sizeof buf, p)) {
    if (buf[0] != '\0' && buf[0] != '\n') out = buf;
  }
  ::pclose(p);
  return out;
}

void BM_ExtcalTwentyWaitingSignins(benchmark::State& state) {
  long growth = -1, threads = -1, stacks = -1;
  for (auto _ : state) {
    const std::string a = run_child({"--signins-child"});
    if (std::sscanf(a.c_str(), "%ld %ld", &growth, &threads) != 2) return state.SkipWithError("the sign-ins child failed");
    const std::string b = run_child({"--threads-child", std::to_string(threads)});
    if (std::sscanf(b.c_str(), "%ld", &stacks) != 1) return state.SkipWithError("the threads child failed");
  }
  state.counters["resident_growth_kib"] = static_cast<double>(growth);
  state.counters["threads_added"] = static_cast<double>(threads);
  state.counters["idle_threads_kib"] = static_cast<double>(stacks);
  report(state, "twenty_signins_beyond_stacks_kib", static_cast<double>(growth - stacks));
}
BENCHMARK(BM_ExtcalTwentyWaitingSignins)->Unit(benchmark::kMillisecond)->Iterations(1);

// Prints each timed figure against its target after the run.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const std::string name = r.benchmark_name();
      const double per = r.GetAdjustedRealTime();  // in the run's own unit
      auto line = [&](double target, const char* unit) {
        std::printf("  %-42s %10.3f %s (target < %g %s)%s\n", name.c_str(), per, unit, target, unit,
                    per < target ? "" : "  OVER TARGET");
      };
      if (name.starts_with("BM_ExtcalAccessTokenFromSealedStore")) line(50, "us");
      else if (name.starts_with("BM_ExtcalPlainSettingRead")) std::printf("  %-42s %10.3f us (floor)\n", name.c_str(), per);
      else if (name.starts_with("BM_ExtcalRefreshAtTheFake")) line(15, "ms");
      else if (name.starts_with("BM_ExtcalStartToConnected")) line(200, "ms");
      else if (name.starts_with("BM_ExtcalConnectionsAllOf500")) line(10, "ms");
      for (const auto& t : kCounterTargets) {
        auto c = r.counters.find(t.counter);
        if (c == r.counters.end()) continue;
        const double v = c->second.value;
        std::printf("  %-42s %10.3f %s (target < %g %s)%s\n", t.counter, v, t.unit, t.target, t.unit,
                    v < t.target ? "" : "  OVER TARGET");
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  if (argc == 2 && std::string_view(argv[1]) == "--signins-child") return signins_child();
  if (argc == 3 && std::string_view(argv[1]) == "--threads-child") return threads_child(std::atoi(argv[2]));
  benchmark::Initialize(&argc, argv);
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
