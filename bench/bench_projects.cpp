// Projects and planning costs on a SQLCipher file: project summaries over 2,000 estimated
// tasks in 50 projects priced against 200 rate bands (aim under 20 ms) beside the counting
// statement alone; a board of 1,000 tagged cards (aim under 15 ms); the planner's morning
// lists over 10,000 tasks (aim under 15 ms); one card move (aim under 1 ms).
#include <benchmark/benchmark.h>
#include <date/date.h>

#include "calendar/board.h"
#include "calendar/planner.h"
#include "calendar/projects.h"
#include "calendar/schema.h"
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

// Called from open_db ahead of the open, so the schema steps are registered by the time the
// account file is opened. Several worlds in one process open a database, so this runs more than
// once.
void register_steps() {
  store::register_workspace_schema_steps();
  store::register_settings_schema_steps();
  sync::register_sync_schema_steps();
  calendar::register_calendar_schema_step();
}

// `key` is a single hex digit. Repeated 64 times it spells a 32-byte key, so 'a' gives 32 bytes of
// 0xaa; a character outside the hex digits would not parse.
store::Db open_db(const testing::TempDir& dir, char key) {
  register_steps();
  return store::open_account_db(dir.path, "acc", store::DbKey::from_hex(std::string(64, key)).value()).value();
}

// Zero-padding keeps the text in date order. Offset 14 gives "2024-03-15", the day the benchmarks
// below pass as today.
std::string day_of(int offset) {  // 2024-03-01 + offset days, offset < 28
  return fmt::format("2024-03-{:02}", 1 + offset);
}

// 10 workspaces × 5 projects × 40 tasks with estimates; 10 workspaces × 4 categories × 5
// dated bands; a third of the bands name a currency.
struct SummaryWorld {
  // Declared before `state` and so destroyed after it: the database is released before the folder
  // that holds its file.
  testing::TempDir dir{"zv-bench-summaries"};
  std::unique_ptr<store::DbState> state;
  SummaryWorld() {
    auto db = open_db(dir, 'a');
    (void)db.exec(
        "CREATE TABLE IF NOT EXISTS billing_rates (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, "
        "workspace_id TEXT NOT NULL DEFAULT '', person_id TEXT NOT NULL, category_id TEXT NOT NULL DEFAULT '', "
        "effective_from TEXT NOT NULL DEFAULT '1970-01-01', cost_rate REAL, bill_rate REAL, currency TEXT, "
        "updated_at INTEGER NOT NULL DEFAULT 0);"
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_billing_rates_cell ON billing_rates "
        "(user_id, workspace_id, person_id, category_id, effective_from);");
    (void)db.exec("BEGIN");
    // Counts on across the three loops, 0 to 199, so the row ids stay unique; every third value
    // puts EUR on the row, 67 of the 200.
    int band = 0;
    // The first band of each cell starts in 1970 and the others on 6, 11, 16 and 21 March. By
    // date, the last one to start on or before 15 March is d = 2, with a cost rate of 22 and a
    // bill rate of 55.
    for (int w = 0; w < 10; ++w)
      for (int c = 0; c < 4; ++c)
        for (int d = 0; d < 5; ++d, ++band)
          (void)db.execute(
              "INSERT INTO billing_rates (id, user_id, workspace_id, person_id, category_id, effective_from, "
              "cost_rate, bill_rate, currency) VALUES (?1, 'local', ?2, 'local', ?3, ?4, ?5, ?6, ?7)",
              "b" + std::to_string(band), "w" + std::to_string(w), "c" + std::to_string(c),
              d == 0 ? std::string("1970-01-01") : day_of(d * 5), 20.0 + d, 50.0 + d * 2.5,
              band % 3 == 0 ? std::optional<std::string>("EUR") : std::nullopt);
    // A task has either a planned day or a due time, not both: every seventh has only the due
    // time. Task 1234 falls in category c2 with an estimate of 15 + 2 * 15 = 45 minutes, is
    // planned for 2024-03-03 and is not completed. Completed tasks have i % 5 == 0, which puts all
    // of them in workspaces w0 and w5.
    for (int i = 0; i < 2000; ++i) {
      // The last digit picks the workspace and the tens the project, so task 1234 goes to p4-3.
      // The pair repeats every 50 tasks, which gives each of the 50 projects exactly 40.
      const int w = i % 10, p = (i / 10) % 5;
      (void)db.execute(
          "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, project_id, category_id, "
          "estimate_minutes, planned_date, due_unix, completed_at, updated_at) "
          "VALUES (?1, 'local', ?2, 'task', 'T', ?3, ?4, ?5, ?6, ?7, ?8, 0)",
          "t" + std::to_string(i), "w" + std::to_string(w), fmt::format("p{}-{}", w, p), "c" + std::to_string(i % 4),
          15 + (i % 16) * 15, i % 7 == 0 ? std::optional<std::string>() : std::optional<std::string>(day_of(i % 28)),
          i % 7 == 0 ? std::optional<std::int64_t>(1'709'300'000 + i * 600) : std::nullopt,
          i % 5 == 0 ? std::optional<std::int64_t>(1'709'000'000) : std::nullopt);
    }
    (void)db.exec("COMMIT");
    // The connection is handed over only after the commit. Until then the constructor is its sole
    // user and writes without a lock; afterwards access goes through DbState.
    state = std::make_unique<store::DbState>(std::move(db));
  }
};

void BM_ProjectSummaries2000Tasks(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count; the seeding then happens once and stays outside the timed loop.
  static SummaryWorld w;
  for (auto _ : state) {
    auto r = calendar::project_summaries(*w.state, std::nullopt, "2024-03-15");
    // 10 workspaces of 5 projects make 50, so the check fails if the call covers fewer than all
    // the workspaces.
    if (!r || r->size() != 50) state.SkipWithError("unexpected summaries");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ProjectSummaries2000Tasks)->Unit(benchmark::kMillisecond);

void BM_CountingStatementAlone(benchmark::State& state) {
  static SummaryWorld w;
  for (auto _ : state) {
    // Taken inside the loop, so the cost of locking is part of the figure. The lock is held until
    // the iteration ends.
    auto l = w.state->lock("bench");
    // As Unix seconds the last argument is 10:53:20 UTC on 15 March 2024, the same day as the text
    // before it. The latest seeded due time, for task 1995, is 1'710'497'000, so every due time
    // already lies behind it.
    auto r = calendar::project_task_counts(**l, std::nullopt, "2024-03-15", 1'710'500'000);
    if (!r || r->size() != 50) state.SkipWithError("unexpected counts");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CountingStatementAlone)->Unit(benchmark::kMillisecond);

// One project of 1,000 cards over its three columns, two tags each, among 2,000 other tasks.
struct BoardWorld {
  // Has to come first: `app` is built from this path, and both `app` and `state` are destroyed
  // before the folder.
  testing::TempDir dir{"zv-bench-board"};
  std::unique_ptr<store::DbState> state;
  commands::testing::TestApp app{dir.path};
  std::string todo, doing;
  BoardWorld() {
    auto db = open_db(dir, 'b');
    (void)db.exec("BEGIN");
    (void)db.exec(
        "INSERT INTO calendar_projects (id, user_id, workspace_id, name) VALUES ('big', 'local', 'W', 'Big');"
        "INSERT INTO calendar_statuses (id, project_id, name, sort_order, is_done) VALUES "
        "('s0', 'big', 'To do', 0, 0), ('s1', 'big', 'In progress', 1, 0), ('s2', 'big', 'Done', 2, 1);");
    // The first 1,000 cards belong to the project being read. The other 2,000 share its workspace
    // and its status ids, so only project_id tells them apart. Over the three columns the 1,000
    // split into 334, 333 and 333.
    for (int i = 0; i < 3000; ++i) {
      const bool mine = i < 1000;
      // Used for the entry and for its tag rows, so the two match. Card c10 gets 'urgent' and
      // 'tag3'.
      const auto id = "c" + std::to_string(i);
      (void)db.execute(
          "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, notes, project_id, status_id, "
          "sort_order, attendees, updated_at) VALUES (?1, 'local', 'W', 'task', ?2, 'Some notes', ?3, ?4, ?5, "
          "'[\"A\"]', 0)",
          id, "Card " + std::to_string(i), mine ? "big" : "other", "s" + std::to_string(i % 3), double(i));
      (void)db.execute("INSERT INTO entry_tags (entry_id, tag_id) VALUES (?1, 'urgent'), (?1, ?2)", id,
                       "tag" + std::to_string(i % 7));
    }
    (void)db.exec("COMMIT");
    state = std::make_unique<store::DbState>(std::move(db));
  }
};

void BM_ListBoard1000Cards(benchmark::State& state) {
  static BoardWorld w;
  for (auto _ : state) {
    auto r = calendar::list_board(*w.state, "big");
    if (!r || r->cards.size() != 1000) state.SkipWithError("unexpected board");
    // Serialised inside the timed loop; the difference from the read-only benchmark below is
    // roughly the cost of the JSON.
    auto json = calendar::serialize_board(*r);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_ListBoard1000Cards)->Unit(benchmark::kMillisecond);

// The same board read without building its JSON answer.
void BM_ListBoard1000CardsReadOnly(benchmark::State& state) {
  // A world of its own, since a static local is not shared between functions. Both boards are
  // seeded alike, so the two figures can be compared.
  static BoardWorld w;
  for (auto _ : state) {
    auto r = calendar::list_board(*w.state, "big");
    if (!r || r->cards.size() != 1000) state.SkipWithError("unexpected board");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ListBoard1000CardsReadOnly)->Unit(benchmark::kMillisecond);

void BM_MoveCard(benchmark::State& state) {
  static BoardWorld w;
  int n = 0;
  for (auto _ : state) {
    // Card c10 starts in s1 because 10 % 3 is 1, and the first move goes to s2. Alternating the
    // target makes each following move in the run a real change of column.
    auto r = calendar::move_card(*w.state, w.app, "c10", n % 2 ? "s1" : "s2", std::nullopt);
    if (!r) state.SkipWithError(r.error().message.c_str());
    // The shell is pumped with the clock stopped, so its work stays out of the figure. Pausing has
    // a cost of its own, which is why it happens once in 256 moves and not after each one.
    if (++n % 256 == 0) {
      state.PauseTiming();
      w.app.shell_.pump();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_MoveCard)->Unit(benchmark::kMicrosecond);

// 10,000 tasks as a year of use leaves them: nine in ten completed; the open thousand planned
// from six weeks back to six weeks ahead or not at all, some started in projects.
struct PlannerWorld {
  testing::TempDir dir{"zv-bench-planner"};
  std::unique_ptr<store::DbState> state;
  PlannerWorld() {
    auto db = open_db(dir, 'c');
    (void)db.exec("BEGIN");
    for (int i = 0; i < 10000; ++i) {
      // Task numbers ending in 0 are open, 1,000 in all.
      const bool open = i % 10 == 0;
      // Dividing by 10 first gives the open tasks consecutive values, so they spread evenly over
      // -42 to 42. Task 50 gets 5 - 42 = -37, which is 7 February.
      const int offset = (i / 10) % 85 - 42;  // days from 2024-03-15
      // Bound to both planned_date and first_planned_date, so the two are equal or both missing.
      std::optional<std::string> day;
      // Completed tasks always get a day. Of the open ones every fourth, 250 in all, is left
      // without.
      if (!open || i % 40 != 0) {
        // Adding to sys_days crosses month ends and the leap day correctly. Completed tasks go
        // back 0 to 364 days: task 51 lands on 24 January.
        const auto d = date::sys_days{date::year{2024} / 3 / 15} + date::days{open ? offset : -(i % 365)};
        day = date::format("%Y-%m-%d", d);
      }
      (void)db.execute(
          "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, planned_date, priority, defer_count, "
          "first_planned_date, started_at_unix, project_id, completed_at, sort_order, updated_at) "
          "VALUES (?1, 'local', ?2, 'task', 'T', ?3, ?4, ?5, ?3, ?6, ?7, ?8, ?9, 0)",
          "p" + std::to_string(i), "w" + std::to_string(i % 7), day, i % 3, i % 5,
          i % 9 == 0 ? std::optional<std::int64_t>(1'709'000'000 + i) : std::nullopt,
          i % 2 == 0 ? std::optional<std::string>("proj") : std::nullopt,
          open ? std::nullopt : std::optional<std::int64_t>(1'700'000'000 + i * 600), double(i));
    }
    (void)db.exec("COMMIT");
    state = std::make_unique<store::DbState>(std::move(db));
  }
};

void BM_PlannerCandidates10000Tasks(benchmark::State& state) {
  static PlannerWorld w;
  for (auto _ : state) {
    auto r = calendar::planner_candidates(*w.state, std::nullopt, "2024-03-15");
    // Expects exactly 40 backlog entries, fewer than the 250 open tasks seeded without a day.
    if (!r || r->backlog.size() != 40) state.SkipWithError("unexpected lists");
    auto json = calendar::serialize_planner_candidates(*r);
    benchmark::DoNotOptimize(json);
    // Set again on each pass with the size just read, so the report shows the last pass. These
    // counts are informative; only the backlog size is checked.
    state.counters["rolledOver"] = static_cast<double>(r->rolled_over.size());
    state.counters["dueToday"] = static_cast<double>(r->due_today.size());
  }
}
BENCHMARK(BM_PlannerCandidates10000Tasks)->Unit(benchmark::kMillisecond);

}  // namespace

// The worlds are static locals, so each is seeded when its benchmark first runs; one left out by a
// filter costs nothing.
BENCHMARK_MAIN();
