// Time journal benchmarks on a keyed file in the temp folder (targets are medians):
//   - a heartbeat write (full sync): under 5 ms, p99 under 25 ms;
//   - recovery of 100,000 open entries: under 1.5 s, beside one commit per row;
//   - opening a journal of 1,000,000 closed entries and one open, recovery included: under 100 ms;
//   - today's total (under 5 ms) and a year's entries of one workspace (100,000 entries,
//     under 150 ms);
//   - the heartbeat's heal and tick round without actions (a keyed journal): under 10 ms;
//   - a quiet pass of the integrity watcher: under 20 µs of CPU, no statement;
//   - recording (both timer threads) for 10 minutes: under 0.05 % of a core, WAL under 4 MiB.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "commands/test_app_handle.h"
#include "core/test_support.h"
#include "timetrack/journal.h"
#include "timetrack/timer.h"
#include "timetrack/timer_threads.h"

namespace {

using namespace zv;
using namespace zv::timetrack;

store::DbKey bench_key() { return store::DbKey::from_hex(std::string(64, 'e')).value(); }

constexpr std::int64_t kYearStart = 1'704'067'200;  // 2024-01-01

// `n` entries spread over a year, closed unless `open`; written in one transaction.
void fill(TimeStore& store, std::int64_t n, bool open, const char* workspace = "W") {
  (void)store.db.exec("BEGIN");
  auto stmt = store.db.prepare(
                          "INSERT INTO time_segments (id, workspace_id, category_id, started_at_unix, "
                          "duration_seconds, closed, close_reason, synced) VALUES (?1, ?2, 'C', ?3, 300, ?4, ?5, 1)")
                  .value();
  const std::int64_t step = 365 * 86400 / std::max<std::int64_t>(1, n);
  for (std::int64_t i = 0; i < n; ++i) {
    (void)stmt.bind_all(std::string(workspace) + "-" + std::to_string(i), workspace, kYearStart + i * step, !open,
                        open ? std::optional<std::string>() : std::optional<std::string>("user"));
    (void)stmt.run();
    stmt.reset();
  }
  (void)store.db.exec("COMMIT");
}

void BM_Heartbeat(benchmark::State& state) {
  testing::TempDir dir("zv-bench-journal");
  ManualClock clock;
  const auto key = bench_key();
  auto store = open_time_store(dir.path / kJournalFile, &key, clock).value();
  auto seg = open_segment(store, "W", "C", std::nullopt).value();
  for (auto _ : state) {
    clock.advance_ms(15'000);
    auto r = write_segment_heartbeat(store, seg);
    if (!r || r->kind != HeartbeatOutcome::written) return state.SkipWithError("heartbeat failed");
  }
}
BENCHMARK(BM_Heartbeat)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->Repetitions(5)
    ->ComputeStatistics("p99", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });

void BM_Recover100000Open(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir dir("zv-bench-journal");
    const auto key = bench_key();
    auto store = open_time_store(dir.path / kJournalFile, &key).value();
    fill(store, 100'000, true);
    state.ResumeTiming();
    auto closed = recover_open_segments(store);
    if (!closed || closed->size() != 100'000) return state.SkipWithError("recovery failed");
  }
}
BENCHMARK(BM_Recover100000Open)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same rows closed one commit each, as the store would without the one transaction.
void BM_Close100000OneCommitEach(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    testing::TempDir dir("zv-bench-journal");
    const auto key = bench_key();
    auto store = open_time_store(dir.path / kJournalFile, &key).value();
    fill(store, 100'000, true);
    (void)store.db.exec("PRAGMA synchronous = NORMAL");  // FULL would take minutes; this is the kinder figure
    state.ResumeTiming();
    for (int i = 0; i < 100'000; ++i)
      (void)store.db.execute("UPDATE time_segments SET closed = 1, close_reason = 'crash-recovered' WHERE id = ?1",
                             "W-" + std::to_string(i));
  }
}
BENCHMARK(BM_Close100000OneCommitEach)->Unit(benchmark::kMillisecond)->Iterations(1);

struct BigJournal {
  testing::TempDir dir{"zv-bench-journal-big"};
  store::DbKey key = bench_key();
  std::filesystem::path path() const { return dir.path / kJournalFile; }
  BigJournal() {
    auto store = open_time_store(path(), &key).value();
    fill(store, 1'000'000, false, "BIG");
    fill(store, 100'000, false, "W");
    (void)open_segment(store, "W", "C", std::nullopt);
  }
};
BigJournal& big() {
  static BigJournal j;
  return j;
}

void BM_OpenMillionAndRecover(benchmark::State& state) {
  auto& j = big();
  for (auto _ : state) {
    auto store = open_time_store(j.path(), &j.key).value();
    auto r = recover_open_segments(store);
    if (!r) return state.SkipWithError("recovery failed");
    state.PauseTiming();
    (void)open_segment(store, "W", "C", std::nullopt);  // open again for the next round
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenMillionAndRecover)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_TodayTotal(benchmark::State& state) {
  auto& j = big();
  auto store = open_time_store(j.path(), &j.key).value();
  for (auto _ : state) benchmark::DoNotOptimize(seconds_since_for_workspace(store, "W", kYearStart + 300 * 86400, std::nullopt));
}
BENCHMARK(BM_TodayTotal)->Unit(benchmark::kMillisecond);

void BM_YearOfOneWorkspace(benchmark::State& state) {
  auto& j = big();
  auto store = open_time_store(j.path(), &j.key).value();
  for (auto _ : state) {
    auto rows = list_segments_in_range(store, "W", kYearStart, kYearStart + 366 * 86400);
    if (!rows || rows->size() < 100'000) return state.SkipWithError("range failed");
  }
}
BENCHMARK(BM_YearOfOneWorkspace)->Unit(benchmark::kMillisecond);

// The program around the timer: a workspace in front, a user at the keyboard.
struct TimerWorld {
  explicit TimerWorld(const Clock& clock) : dir("zv-bench-timer"), app(dir.path) {
    const auto key = bench_key();
    TimerEnv env;
    env.idle_seconds = [] { return std::optional<std::int64_t>(3); };
    env.foreground = [] { return Foreground{Foreground::workspace, "W"}; };
    env.any_tab_audible = [] { return false; };
    env.any_media_capture = [] { return false; };
    app.states().emplace<TimerState>(open_time_store(dir.path / kJournalFile, &key, clock).value(), std::move(env));
  }
  testing::TempDir dir;
  commands::testing::TestApp app;
};

void BM_HealAndTickRound(benchmark::State& state) {
  ManualClock clock;
  TimerWorld w(clock);
  (void)timer_start_entry(w.app, "W", "C", std::nullopt);
  for (auto _ : state) {
    clock.advance_ms(15'000);
    heartbeat_round(w.app);
  }
  if (!lock_timer(w.app.states().get<TimerState>())->current_segment) state.SkipWithError("the entry closed");
}
BENCHMARK(BM_HealAndTickRound)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_QuietWatcherPass(benchmark::State& state) {
  ManualClock clock;
  TimerWorld w(clock);
  (void)timer_start_entry(w.app, "W", "C", std::nullopt);
  WatcherState watcher;
  timer_integrity_check(w.app, watcher);  // the first pass runs the expiry
  for (auto _ : state) {
    clock.advance_ms(5'000);
    w.app.states().get<TimerState>().last_round_ms = w.app.states().get<TimerState>().process_clock_ms();
    {
      // Recording goes on as the heartbeat would keep it.
      auto m = lock_timer(w.app.states().get<TimerState>());
      m->last_write_at = clock.boot_ms();
    }
    timer_integrity_check(w.app, watcher);
  }
}
BENCHMARK(BM_QuietWatcherPass)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The whole timer as it runs: the heartbeat and the watcher threads recording on the real
// clock for ZV_BENCH_RECORD_SECONDS (default 30; the target is for 600). Reported: the share
// of one core the two threads took, and the size of the journal's WAL at the end.
void BM_RecordingThreads(benchmark::State& state) {
  const char* env = std::getenv("ZV_BENCH_RECORD_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 30;
  for (auto _ : state) {
    TimerWorld w(RealClock::instance());
    (void)timer_start_entry(w.app, "W", "C", std::nullopt);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    if (!spawn_timer_heartbeat(w.app) || !spawn_integrity_watcher(w.app)) return state.SkipWithError("no threads");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop_timer_threads(w.app);
    getrusage(RUSAGE_SELF, &after);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto cpu = [](const rusage& r) {
      return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    state.counters["core_percent"] = 100.0 * (cpu(after) - cpu(before)) / wall;
    std::error_code ec;
    const auto wal = std::filesystem::file_size(w.dir.path / (std::string(kJournalFile) + "-wal"), ec);
    state.counters["wal_bytes"] = ec ? 0.0 : static_cast<double>(wal);
  }
}
BENCHMARK(BM_RecordingThreads)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
