// Calendar costs: a daily series stepped over ten years (3,653 occurrences; aim under 15 ms)
// beside libical stepping the same rule bare; a month listed over 5,000 entries on a
// SQLCipher file (aim under 60 ms) beside the window's statement alone; one reminder pass over
// 10,000 entries with 100 due (aim under 5 ms).
#include <benchmark/benchmark.h>
#include <libical/ical.h>

#include <cstdlib>

#include "calendar/commands.h"
#include "calendar/reminders.h"
#include "calendar/schema.h"
#include "calendar/series.h"
#include "calendar/services.h"
#include "commands/test_app_handle.h"
#include "core/clock.h"
#include "core/test_support.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "sync/session.h"

namespace {

using namespace zv;

constexpr std::int64_t kStart = 1'704'096'000;  // 2024-01-01 08:00 UTC
// Days from 2024-01-01 up to 2034-01-01: 3,650 plus the leap days of 2024, 2028 and 2032.
constexpr int kTenYears = 3653;

// Both data sets here call this before they open their account file, because their inserts need
// the calendar tables. It can run more than once in a process, so the registrations have to bear
// repeating.
void register_steps() {
  store::register_workspace_schema_steps();
  store::register_settings_schema_steps();
  sync::register_sync_schema_steps();
  calendar::register_calendar_schema_step();
}

void BM_ExpandDailyTenYears(benchmark::State& state) {
  const auto* zone = calendar::find_zone("Europe/London");
  for (auto _ : state) {
    // next() uses the expander up, so every pass makes a new one and its set-up is part of the
    // figure. The zone lookup stays outside the loop.
    auto ex = calendar::RecurrenceExpander::make("FREQ=DAILY", zone, kStart).value();
    // The rule has no COUNT or UNTIL, so the count is what ends the loop. It is tested first, so
    // next() is called at most 3,653 times.
    int n = 0;
    while (n < kTenYears && ex.next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kTenYears);
}
BENCHMARK(BM_ExpandDailyTenYears)->Unit(benchmark::kMillisecond);

void BM_LibicalBareDailyTenYears(benchmark::State& state) {
  auto rule = icalrecurrencetype_from_string("FREQ=DAILY");
  // No trailing Z and no zone: libical steps a floating 09:00, so this side pays for no zone
  // conversion.
  auto start = icaltime_from_string("20240101T090000");
  for (auto _ : state) {
    // One iterator per pass, as on the other side; it is a C allocation and has to be freed within
    // the same pass.
    auto* it = icalrecur_iterator_new(rule, start);
    int n = 0;
    while (n < kTenYears && !icaltime_is_null_time(icalrecur_iterator_next(it))) ++n;
    icalrecur_iterator_free(it);
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * kTenYears);
}
BENCHMARK(BM_LibicalBareDailyTenYears)->Unit(benchmark::kMillisecond);

// 4,800 single entries over a year, 200 weekly masters, tags on half.
struct MonthWorld {
  testing::TempDir dir{"zv-bench-calendar"};
  // Declared after dir so that it is destroyed first and the account file is closed before its
  // directory goes.
  std::unique_ptr<store::DbState> state;
  MonthWorld() {
    register_steps();
    auto db = store::open_account_db(dir.path, "acc", store::DbKey::from_hex(std::string(64, 'd')).value()).value();
    (void)db.exec("BEGIN");
    for (int i = 0; i < 5000; ++i) {
      // Every 25th entry is a weekly master, 200 of the 5,000.
      const bool master = i % 25 == 0;
      // Single entries spread over 365 days and nine hours of the day: i = 400 gives day 35 and
      // hour 4, so 2024-02-05 12:00 UTC. Masters drop the day part and all begin on 2024-01-01, a
      // Monday, so a listing of March has to step each series from January.
      const std::int64_t start = kStart + (i % 365) * 86400 + (i % 9) * 3600;
      (void)db.execute(
          "INSERT INTO calendar_entries (id, user_id, type, title, start_unix, end_unix, recurrence_rule, tz) "
          "VALUES (?1, 'local', 'event', ?2, ?3, ?4, ?5, ?6)",
          "e" + std::to_string(i), "Entry " + std::to_string(i), master ? kStart + (i % 9) * 3600 : start,
          (master ? kStart + (i % 9) * 3600 : start) + 1800, master ? std::optional<std::string>("FREQ=WEEKLY") : std::nullopt,
          master ? std::optional<std::string>("Europe/London") : std::nullopt);
      // Even entries get the tag, which takes in half of the masters too.
      if (i % 2 == 0)
        (void)db.execute("INSERT INTO entry_tags (entry_id, tag_id) VALUES (?1, 't1')", "e" + std::to_string(i));
    }
    (void)db.exec("COMMIT");
    state = std::make_unique<store::DbState>(std::move(db));
  }
};

// Built on the first call and shared by both window benchmarks, which only read it. They call it
// before their timed loops, so the seeding is not measured.
MonthWorld& month_world() {
  static MonthWorld w;
  return w;
}

constexpr std::int64_t kMarch = 1'709'251'200;  // 2024-03-01 00:00 UTC

void BM_ListMonthOf5000(benchmark::State& state) {
  auto& w = month_world();
  for (auto _ : state) {
    // The span goes in twice, as seconds and as dates: 31 × 86,400 seconds end at April 1 00:00
    // UTC, while the last date is March 31. In it lie 415 single entries and four Mondays for each
    // of the 200 masters.
    auto r = calendar::list_entries(*w.state, std::nullopt, kMarch, kMarch + 31 * 86400, "2024-03-01", "2024-03-31",
                                    std::nullopt, std::nullopt, std::nullopt, false);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ListMonthOf5000)->Unit(benchmark::kMillisecond);

// The list's window statement alone: no tags, no series, no answer built.
void BM_BareWindowSelect(benchmark::State& state) {
  auto& w = month_world();
  for (auto _ : state) {
    auto l = w.state->lock("bench");
    auto r = calendar::single_entries_in_window(**l, std::nullopt, kMarch, kMarch + 31 * 86400, "2024-03-01",
                                                "2024-03-31");
    // An empty window would give a fine but meaningless time, so it fails the run.
    if (!r || r->empty()) state.SkipWithError("unexpected window");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BareWindowSelect)->Unit(benchmark::kMillisecond);

void BM_ReminderPassOver10000(benchmark::State& state) {
  register_steps();
  testing::TempDir dir{"zv-bench-reminders"};
  commands::testing::TestApp app(dir.path);
  auto db = store::open_account_db(dir.path, "acc", store::DbKey::from_hex(std::string(64, 'e')).value()).value();
  const std::int64_t now = kStart;
  (void)db.exec("BEGIN");
  // The first 100 tasks started a minute before now; the rest begin over a day later, a second
  // apart, so r100 starts at now + 86,500.
  for (int i = 0; i < 10000; ++i)
    (void)db.execute("INSERT INTO calendar_entries (id, user_id, type, title, start_unix) VALUES (?1, 'local', 'task', 'T', ?2)",
                     "r" + std::to_string(i), i < 100 ? now - 60 : now + 86400 + i);
  (void)db.exec("COMMIT");
  auto& db_state = app.states().emplace<store::DbState>(std::move(db));
  // An empty handler stands in for the alert, so the pass is timed without the cost of delivering
  // one.
  calendar::calendar_services(app.states()).alert_or_hold = [](commands::AppHandle&, const std::string&,
                                                               const std::string&, const std::optional<std::string>&,
                                                               const std::string&) {};
  for (auto _ : state) {
    // Clearing the marks of the last pass, untimed, makes the same 100 tasks due again; otherwise
    // later passes would find nothing to do.
    state.PauseTiming();
    (void)(*db_state.lock("bench"))->exec("UPDATE calendar_entries SET notified_at = NULL WHERE notified_at IS NOT NULL");
    app.shell_.pump();
    state.ResumeTiming();
    benchmark::DoNotOptimize(calendar::run_reminder_pass(app, now));
  }
}
BENCHMARK(BM_ReminderPassOver10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
