// The time screens' backend on keyed files in the temp folder (targets, reported only):
//   - list_time_entries over a year (26,000 entries, 300 categories): under 60 ms, the rows
//     read and the answer written as the JSON text the page gets; split into its two halves,
//     and the same rows as a Json tree (what the calendar builds of them) built and freed;
//   - a merge of 100 entries: under 20 ms;
//   - the idle focus timer: under 0.01 % of a core. One look (lock taken and released) is
//     tens of nanoseconds; at rest the ticker's thread sleeps until a change wakes it, so
//     its thread is measured too, kernel time included;
//   - normalised_description of 64 KiB of mixed text: under 2 ms.
#include <benchmark/benchmark.h>

#include <date/tz.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/test_app_handle.h"
#include "core/test_support.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "timetrack/categories.h"
#include "timetrack/description.h"
#include "timetrack/journal.h"
#include "timetrack/pomodoro.h"
#include "timetrack/time_entries.h"
#include "timetrack/timer.h"

namespace {

using namespace zv;
using namespace zv::timetrack;

constexpr std::int64_t kYearStart = 1'704'067'200;  // 2024-01-01

struct Fixture {
  Fixture() : dir("zv-bench-timework") {
    store::register_workspace_schema_steps();
    store::register_settings_schema_steps();
    register_categories_schema_step();
    const auto key = store::DbKey::from_hex(std::string(64, 'e')).value();
    app.states().emplace<store::DbState>(store::open_account_db(dir.path, "acct", key).value());
    TimerEnv env;
    env.zone = date::locate_zone("UTC");
    app.states().emplace<TimerState>(open_time_store(dir.path / kJournalFile, &key, clock).value(), std::move(env));
  }
  void categories(int n) {
    auto db = app.states().get<store::DbState>().lock("bench");
    (void)(*db)->exec("BEGIN");
    for (int i = 0; i < n; ++i)
      (void)(*db)->execute("INSERT INTO categories (id, workspace_id, name, chargeable) VALUES (?1, 'W', ?2, ?3)",
                           "c" + std::to_string(i), "Category " + std::to_string(i), i % 3 != 0);
    (void)(*db)->exec("COMMIT");
  }
  std::vector<std::string> entries(int n, std::int64_t step) {
    std::vector<std::string> ids;
    auto m = lock_timer(app.states().get<TimerState>());
    (void)m->journal.db.exec("BEGIN");
    for (int i = 0; i < n; ++i)
      ids.push_back(insert_manual_segment(m->journal, "W", "c" + std::to_string(i % 300), kYearStart + i * step, 1200,
                                          std::string("note"), std::nullopt, std::nullopt)
                        .value());
    (void)m->journal.db.exec("COMMIT");
    return ids;
  }
  testing::TempDir dir;
  ManualClock clock{kYearStart * 1000 + 400LL * 86400 * 1000};
  commands::testing::TestApp app;
};

void BM_ListTimeEntriesYear(benchmark::State& state) {
  Fixture f;
  f.categories(300);
  f.entries(26'000, 365 * 86400 / 26'000);
  for (auto _ : state) {
    auto rows = list_time_entries_rows(f.app, "W", kYearStart, kYearStart + 366 * 86400);
    if (!rows || rows->size() != 26'000) return state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(time_entry_rows_text(*rows));
  }
}
BENCHMARK(BM_ListTimeEntriesYear)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same listing's two halves: the rows read from the journal, then their text written.
void BM_ListTimeEntriesYearRowsOnly(benchmark::State& state) {
  Fixture f;
  f.categories(300);
  f.entries(26'000, 365 * 86400 / 26'000);
  for (auto _ : state) {
    auto rows = list_time_entries_rows(f.app, "W", kYearStart, kYearStart + 366 * 86400);
    if (!rows || rows->size() != 26'000) return state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListTimeEntriesYearRowsOnly)->Unit(benchmark::kMillisecond)->Iterations(10);

// The text written from rows read beforehand, and freed: one block of some 6 MB.
void BM_ListTimeEntriesYearTextWritten(benchmark::State& state) {
  Fixture f;
  f.categories(300);
  f.entries(26'000, 365 * 86400 / 26'000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rows = list_time_entries_rows(f.app, "W", kYearStart, kYearStart + 366 * 86400);
    if (!rows || rows->size() != 26'000) return state.SkipWithError("listing failed");
    state.ResumeTiming();
    std::string text = time_entry_rows_text(*rows);
    bytes = text.size();
    text = std::string();
    state.PauseTiming();
    rows = {};
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListTimeEntriesYearTextWritten)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same rows as a Json tree, built from rows read beforehand, then freed. The tree is
// some 400,000 allocations (eleven map nodes and the texts of each row), and its freeing
// alone costs more than writing the whole text: why the listing answers as text.
void BM_ListTimeEntriesYearReplyBuilt(benchmark::State& state) {
  Fixture f;
  f.categories(300);
  f.entries(26'000, 365 * 86400 / 26'000);
  for (auto _ : state) {
    state.PauseTiming();
    auto rows = list_time_entries_rows(f.app, "W", kYearStart, kYearStart + 366 * 86400);
    if (!rows || rows->size() != 26'000) return state.SkipWithError("listing failed");
    state.ResumeTiming();
    Json reply = time_entry_rows_json(std::move(*rows));
    state.PauseTiming();
    reply = Json();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ListTimeEntriesYearReplyBuilt)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ListTimeEntriesYearReplyFreed(benchmark::State& state) {
  Fixture f;
  f.categories(300);
  f.entries(26'000, 365 * 86400 / 26'000);
  for (auto _ : state) {
    state.PauseTiming();
    auto rows = list_time_entries_rows(f.app, "W", kYearStart, kYearStart + 366 * 86400);
    if (!rows || rows->size() != 26'000) return state.SkipWithError("listing failed");
    Json reply = time_entry_rows_json(std::move(*rows));
    state.ResumeTiming();
    reply = Json();
  }
}
BENCHMARK(BM_ListTimeEntriesYearReplyFreed)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Merge100(benchmark::State& state) {
  Fixture f;
  f.categories(1);
  for (auto _ : state) {
    state.PauseTiming();
    auto m = lock_timer(f.app.states().get<TimerState>());
    std::vector<std::string> ids;
    (void)m->journal.db.exec("BEGIN");
    for (int i = 0; i < 100; ++i)
      ids.push_back(insert_manual_segment(m->journal, "W", "c0", kYearStart + i * 60, 60, std::nullopt, std::nullopt,
                                          std::nullopt)
                        .value());
    (void)m->journal.db.exec("COMMIT");
    m.unlock();
    state.ResumeTiming();
    if (!timer_merge_entries(f.app, "W", ids)) return state.SkipWithError("merge failed");
  }
}
BENCHMARK(BM_Merge100)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_IdlePomodoroTick(benchmark::State& state) {
  Fixture f;
  auto& p = f.app.states().emplace<PomodoroState>(Pomodoro{}, f.clock);
  for (auto _ : state) pomodoro_tick(f.app, p);
}
BENCHMARK(BM_IdlePomodoroTick);

// The CPU time the kernel has given the named thread of this process, in nanoseconds: the
// scheduler's own run-time sum (nanosecond grain, not the tick-counted utime and stime), the
// same count the thread's CPU clock reads.
std::int64_t thread_cpu_ns(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream sched(task.path() / "schedstat");
    std::int64_t ns = 0;
    sched >> ns;
    return ns;
  }
  return -1;
}

// The ticker's own thread at rest, its wake-ups and the kernel's part included, as the share
// of one core (counter core_pct) over ten seconds. The window opens just after the ticker
// starts, so its first look, half a second in, is counted too.
void BM_IdleTickerThread(benchmark::State& state) {
  Fixture f;
  auto& p = f.app.states().emplace<PomodoroState>(Pomodoro{}, f.clock);
  p.start_ticker(f.app);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto seconds = state.range(0);
  for (auto _ : state) {
    const auto before = thread_cpu_ns("zv-pomodoro");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto after = thread_cpu_ns("zv-pomodoro");
    if (before < 0 || after < 0) return state.SkipWithError("no ticker thread to read");
    const double ns = static_cast<double>(after - before);
    state.counters["core_pct"] = ns / (static_cast<double>(seconds) * 1e9) * 100.0;
  }
  p.stop_ticker();
}
BENCHMARK(BM_IdleTickerThread)->Arg(10)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_NormalisedDescription64KiB(benchmark::State& state) {
  std::string text;
  while (text.size() < 64 * 1024)
    text += "Agenda for the Q3 Review \u2014 \u00c9QUIPE \u039f\u0394\u039f\u03a3 <b>bold</b>\n"
            "  join https://meet.example/abc-defg?pwd=XyZ. or http://x.example/(a)\u200b\n";
  for (auto _ : state) benchmark::DoNotOptimize(normalised_description(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_NormalisedDescription64KiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
