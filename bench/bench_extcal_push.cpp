// Pushing to a linked calendar, against the loopback fakes and a real SQLCipher file.
// Targets: a round of 50 creates under 600 ms, beside 50 bare POSTs of the same bodies; a
// round of 50 consented write-backs under 800 ms; reading the dirty entries of 100,000
// entries of which 50 are dirty under 5 ms; 10,000 event bodies under 50 ms; the Outlook
// recurrence of a table of rules a thousand times under 20 ms; and a round with 1,000 dirty
// entries waiting holds at most 20 MiB more at its peak than the program held before it
// (the program's allocations counted; the fakes serve in this process, so their serving of
// the round's requests counts too).
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <cstdio>

#include "../bench/process_memory.h"
#include "allocation_count.h"
#include "extcal/pull_test_support.h"
#include "extcal/push.h"
#include "extcal/services.h"
#include "sync/http.h"

namespace {

using zv::Json;
using zv::extcal::testing::kGoogleCal;
using zv::extcal::testing::kWs;

// A GoogleTest fixture made to stand without a test: the constructor and destructor call SetUp and
// TearDown themselves, as no test runner does it here, and the empty TestBody is there because
// GoogleTest's base class leaves it pure virtual. The using lines open the fixture's members to
// the free functions below.
struct World : zv::extcal::testing::PullWorld {
  World() { SetUp(); }
  ~World() override { TearDown(); }
  void TestBody() override {}
  using PullWorld::app;
  using PullWorld::control;
  using PullWorld::fakes;
  using PullWorld::gput;
  using PullWorld::link_google;
  using PullWorld::number;
  using PullWorld::sql;
  using PullWorld::state;
  using PullWorld::text;
};

// Made at the first call and then shared by the benchmarks, so rows one of them leaves are still
// there for the next; that is why the push rounds start with clear(). It is not deleted, so
// TearDown does not run for it. Events already sent to the fake stay there, since clear() touches
// the local tables alone.
World* world() {
  static World* w = [] {
    auto* made = new World();
    made->link_google();
    return made;
  }();
  return w;
}

// Unix seconds of Monday 4 March 2024, 09:00 UTC, the same start as the bodies of the bare POSTs.
constexpr std::int64_t kMonday = 1'709'542'800;

// The counters are set, not added up, so after several iterations they show the last one, while
// stderr gets a line for each. A time equal to the target passes, and the unrounded value is
// compared: 600.001 ms prints as 600.00 and is still OVER.
void report(benchmark::State& state, const char* name, double ms, double target_ms) {
  state.counters["ms"] = ms;
  state.counters["target_ms"] = target_ms;
  std::fprintf(stderr, "%s: %.2f ms (target %.0f ms) %s\n", name, ms, target_ms, ms <= target_ms ? "ok" : "OVER");
}

// `n` events made here, dirty by the triggers, one statement.
void add_dirty(World* w, int n, int from = 0) {
  // `n` must be at least 1, as VALUES with no row is not valid SQL. Ids are numbered from `from`,
  // so a second call with the same `from` repeats them; the callers clear first.
  std::string values;
  for (int i = from; i < from + n; ++i) {
    // Half-hour entries an hour apart: i = 2 starts at 1709542800 + 7200 = 1709550000 and ends at
    // 1709551800.
    values += fmt::format("{}('p{}', 'A', '{}', 'event', 'Entry {}', 'Notes', {}, {}, 'Europe/London', 'A', {})",
                          values.empty() ? "" : ",", i, kWs, i, kMonday + i * 3600, kMonday + i * 3600 + 1800, i);
  }
  w->sql("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, notes, start_unix, end_unix, tz, "
         "created_by, updated_at) VALUES " + values);
}

// Tombstones and write-backs are emptied after the entries, so that anything deleting an entry
// adds to them goes too. `applying` must be back at 0 at the end, because add_dirty inserts in
// that state and leaves the marking to the triggers.
void clear(World* w) {
  w->sql("UPDATE extcal_ctl SET applying = 1 WHERE id = 1");
  w->sql("DELETE FROM calendar_entries; DELETE FROM extcal_tombstones; DELETE FROM extcal_writeback");
  w->sql("UPDATE extcal_ctl SET applying = 0 WHERE id = 1");
}

void BM_BarePosts50(benchmark::State& state) {
  World* w = world();
  // Token and URL are worked out before the loop, so the time covers building and sending the
  // requests and waiting for the replies, with no token lookup in it.
  const std::string token = zv::extcal::extcal_access_token(*w->app, kWs).value();
  const std::string url = "http://127.0.0.1:" + std::to_string(w->fakes->google_port()) + "/calendar/v3/calendars/" +
                          zv::sync::percent_encode(kGoogleCal) + "/events";
  for (auto _ : state) {
    const double ms = zv::bench::ms_of([&] {
      for (int i = 0; i < 50; ++i) {
        auto req = zv::extcal::provider_request("POST", url);
        req.headers.emplace_back("Authorization", "Bearer " + token);
        req.headers.emplace_back("Content-Type", "application/json");
        req.body = Json{{"summary", "Bare"},
                        {"start", {{"dateTime", "2024-03-04T09:00:00+00:00"}, {"timeZone", "Europe/London"}}},
                        {"end", {{"dateTime", "2024-03-04T10:00:00+00:00"}, {"timeZone", "Europe/London"}}}}
                       .dump();
        (void)zv::extcal::provider_http_client().send(req);
      }
    });
    report(state, "50 bare POSTs", ms, 600);
  }
}

void BM_RoundOf50Creates(benchmark::State& state) {
  World* w = world();
  for (auto _ : state) {
    // Clearing and refilling stay outside the library's clock as well as outside ms_of, so both
    // figures are of the push alone.
    state.PauseTiming();
    clear(w);
    add_dirty(w, 50);
    state.ResumeTiming();
    std::uint64_t sent = 0;
    // The push's own count is reported as `sent`, so a round that sent fewer than 50 can be told
    // from one that was merely fast.
    const double ms = zv::bench::ms_of([&] { sent = zv::extcal::extcal_push(*w->app, kWs).count; });
    state.counters["sent"] = static_cast<double>(sent);
    report(state, "round of 50 creates", ms, 600);
  }
}

// Two pushes make a round. The first, untimed, creates the 50 events and gives the entries the
// external id and etag that the SQL below copies; the second, timed, sends the queued changes.
void BM_RoundOf50Writebacks(benchmark::State& state) {
  World* w = world();
  for (auto _ : state) {
    state.PauseTiming();
    clear(w);
    add_dirty(w, 50);
    (void)zv::extcal::extcal_push(*w->app, kWs);
    // Taken as imports, each with a consented title change against the version it holds.
    w->sql("UPDATE extcal_ctl SET applying = 1 WHERE id = 1");
    // The provider's side of each entry is set equal to the local side, so the title queued next
    // is the one difference.
    w->sql("UPDATE calendar_entries SET external_origin = 'provider', prov_etag = etag, prov_title = title");
    // One queued row per entry, and clear() left no others, so 50 in all. Entry 3 is queued as
    // 'Entry 3 (moved)' over the base title 'Entry 3'; start, end and zone are copied unchanged,
    // and `fields` names the title alone.
    w->sql(fmt::format("INSERT INTO extcal_writeback (entry_id, workspace_id, provider, external_id, calendar_id, etag, "
                       "fields, title, start_unix, end_unix, all_day, tz, queued_at, base_title) SELECT id, "
                       "workspace_id, 'google', external_id, '{}', etag, 'title', title || ' (moved)', start_unix, "
                       "end_unix, 0, tz, updated_at, title FROM calendar_entries",
                       kGoogleCal));
    w->sql("UPDATE extcal_ctl SET applying = 0 WHERE id = 1");
    state.ResumeTiming();
    std::uint64_t sent = 0;
    const double ms = zv::bench::ms_of([&] { sent = zv::extcal::extcal_push(*w->app, kWs).count; });
    state.counters["sent"] = static_cast<double>(sent);
    report(state, "round of 50 consented write-backs", ms, 800);
  }
}

void BM_ReadDirtyOf100k(benchmark::State& state) {
  World* w = world();
  clear(w);
  w->sql("UPDATE extcal_ctl SET applying = 1 WHERE id = 1");
  // The recursive query counts i from 0 to 99,999 and marks the rows where i % 2000 is 0, that is
  // 0, 2000 and so on to 98,000: 50 dirty rows. Here sync_state is written outright, unlike in
  // add_dirty, so the flag is raised around the insert.
  w->sql(fmt::format("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
                     "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, "
                     "created_by, updated_at, sync_state) SELECT 'r' || i, 'A', '{}', 'event', 'E' || i, {} + i * 60, "
                     "{} + i * 60 + 30, 'A', i, CASE WHEN i % 2000 = 0 THEN 'dirty' ELSE 'synced' END FROM n",
                     kWs, kMonday, kMonday));
  w->sql("UPDATE extcal_ctl SET applying = 0 WHERE id = 1");
  for (auto _ : state) {
    std::size_t rows = 0;
    const double ms = zv::bench::ms_of([&] {
      // Taking the database lock counts in the time, and the lock is let go when the lambda
      // returns.
      auto l = w->state->lock("bench");
      rows = zv::extcal::read_dirty_entries(**l, kWs, std::string("A"), true, "google", kGoogleCal).value().size();
    });
    state.counters["rows"] = static_cast<double>(rows);
    report(state, "read_dirty_entries of 100,000 (50 dirty)", ms, 5);
  }
  // The World is shared, so the 100,000 rows must not stay behind for the benchmarks that follow.
  clear(w);
}

void BM_TenThousandBodies(benchmark::State& state) {
  World* w = world();
  // Built in memory once, ahead of the loop; these rows are not written to the database.
  std::vector<zv::extcal::DirtyEntryRow> rows(10000);
  for (int i = 0; i < 10000; ++i) {
    auto& r = rows[static_cast<std::size_t>(i)];
    r.id = "b" + std::to_string(i);
    r.title = "Entry " + std::to_string(i);
    r.notes = "Bring the plan";
    r.start_unix = kMonday + i * 3600;
    r.end_unix = kMonday + i * 3600 + 1800;
    r.tz = "Europe/London";
    // 1,000 rows repeat and 1,429 are all-day; the multiples of 70, 143 of them, are both.
    if (i % 10 == 0) r.recurrence_rule = "FREQ=WEEKLY;COUNT=4";
    r.all_day = i % 7 == 0;
  }
  for (auto _ : state) {
    std::size_t built = 0;
    const double ms = zv::bench::ms_of([&] {
      auto l = w->state->lock("bench");
      // The last argument is true for odd rows. Repeating rows have even indexes, so they are
      // built with false. One lock covers the whole batch.
      for (std::size_t i = 0; i < rows.size(); ++i) built += zv::extcal::build_event_body(**l, rows[i], i % 2 == 1) ? 1 : 0;
    });
    state.counters["built"] = static_cast<double>(built);
    report(state, "10,000 event bodies", ms, 50);
  }
}

void BM_GraphRecurrenceTable(benchmark::State& state) {
  // The rules of the recurrence table, accepted and refused alike.
  const std::vector<const char*> rules = {
      "FREQ=DAILY", "FREQ=DAILY;INTERVAL=3;COUNT=5", "FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR", "FREQ=DAILY;INTERVAL=2;BYDAY=MO",
      "FREQ=WEEKLY", "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;WKST=SU", "FREQ=WEEKLY;BYDAY=1MO", "FREQ=MONTHLY",
      "FREQ=MONTHLY;BYMONTHDAY=31", "FREQ=MONTHLY;BYMONTHDAY=-1", "FREQ=MONTHLY;BYDAY=2MO",
      "FREQ=MONTHLY;BYDAY=-1FR;UNTIL=20251231T000000Z", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
      "FREQ=MONTHLY;BYDAY=MO", "FREQ=YEARLY", "FREQ=YEARLY;BYMONTH=12;BYMONTHDAY=25", "FREQ=YEARLY;BYMONTH=11;BYDAY=4TH",
      "FREQ=YEARLY;BYDAY=-1SU", "FREQ=YEARLY;BYSETPOS=1", "FREQ=WEEKLY;COUNT=4;UNTIL=20250601"};
  for (auto _ : state) {
    std::size_t converted = 0;
    const double ms = zv::bench::ms_of([&] {
      // Twenty rules a thousand times make 20,000 calls, so the target leaves 1 µs for each.
      // `converted` grows by a thousand for each rule of the table that is accepted.
      for (int k = 0; k < 1000; ++k) {
        for (const char* r : rules) converted += zv::extcal::graph_recurrence(r, "2025-05-14") ? 1 : 0;
      }
    });
    state.counters["converted"] = static_cast<double>(converted);
    report(state, "graph_recurrence of the table x1000", ms, 20);
  }
}

void BM_RoundPeakWith1000Dirty(benchmark::State& state) {
  World* w = world();
  for (auto _ : state) {
    clear(w);
    add_dirty(w, 1000);
    using namespace zv::bench;
    // Both counts are zeroed before counting starts, and the 1,000 rows are already stored by
    // then, so the peak is what the push itself adds. Counting stops before the reporting below,
    // which may allocate too.
    g_live_bytes = 0;
    g_peak_bytes = 0;
    g_counting = true;
    const auto sent = zv::extcal::extcal_push(*w->app, kWs).count;
    g_counting = false;
    const double peak_mib = static_cast<double>(g_peak_bytes.load()) / (1 << 20);
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["peak_held_mib"] = peak_mib;
    std::fprintf(stderr, "round with 1,000 dirty: peak %.2f MiB above idle (target 20 MiB) %s\n", peak_mib,
                 peak_mib <= 20 ? "ok" : "OVER");
  }
  clear(w);
}

}  // namespace

// A fixed iteration count keeps the library from repeating a benchmark until its minimum time is
// reached; one iteration is already a whole batch.
BENCHMARK(BM_BarePosts50)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundOf50Creates)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundOf50Writebacks)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDirtyOf100k)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenThousandBodies)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphRecurrenceTable)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundPeakWith1000Dirty)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
