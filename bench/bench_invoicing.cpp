// Invoicing's backend on keyed files in the temp folder (targets, reported only):
//   - resolve_rate through the dispatcher: under 30 µs, beside one indexed band SELECT;
//   - save_invoice of 500 lines: under 15 ms, saved again unchanged and with every line edited;
//   - a finalise that stamps 5,000 time segments: under 40 ms;
//   - list_all_invoices of 10,000 invoices: under 60 ms, and the resident memory it peaks at;
//   - an overdue pass over 10,000 invoices already alerted: under 5 ms.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/test_support.h"
#include "process_memory.h"
#include "invoicing/invoices.h"
#include "invoicing/invoicing.h"
#include "invoicing/overdue.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "store/workspaces.h"
#include "sync/session.h"
#include "timetrack/journal.h"
#include "timetrack/timer.h"

namespace {

using namespace zv;

constexpr std::int64_t kStart = 1'735'689'600;  // 2025-01-01

// In bytes, as the division into MiB further down relies on. Being a peak, it does not drop when
// memory is freed.
std::uint64_t peak_resident() { return bench::resident().second; }

// An app with its account database and time journal in a temp folder, and a dispatcher with the
// invoicing commands. The schema steps are registered before the database is opened, so that the
// tables they describe are there for the commands.
struct Fixture {
  Fixture() : dir("zv-bench-invoicing") {
    store::register_workspace_schema_steps();
    store::register_settings_schema_steps();
    sync::register_sync_schema_steps();
    invoicing::register_invoicing_schema_steps();
    // 64 hex digits make a 32-byte key, and the account database and the time journal are both
    // opened with it.
    const auto key = store::DbKey::from_hex(std::string(64, 'e')).value();
    app.states().emplace<store::DbState>(store::open_account_db(dir.path, "acct", key).value());
    app.states().emplace<timetrack::TimerState>(
        timetrack::open_time_store(dir.path / "timer-journal.db", &key, RealClock::instance()).value(), timetrack::TimerEnv{});
    dispatcher = std::make_unique<commands::Dispatcher>(1, &app);
    invoicing::register_invoicing_module(*dispatcher);
  }
  // Stops the dispatcher before app, which it points to, is destroyed.
  ~Fixture() { dispatcher->shutdown(); }
  // Takes the database lock for this one statement and lets it go on return, so it must not be
  // called while the caller already holds that lock.
  void exec(const std::string& sql) {
    auto db = app.states().get<store::DbState>().lock("bench");
    (void)(*db)->exec(sql);
  }
  // A failed command is printed to stderr and gives a null Json instead of stopping the run, so
  // look at stderr before trusting a surprisingly fast figure.
  Json call(std::string_view name, Json args) {
    auto r = dispatcher->call(name, std::move(args));
    if (!r) std::fprintf(stderr, "%s: %s\n", std::string(name).c_str(), r.error().message.c_str());
    return r ? *r : Json();
  }
  // As the bridge calls it: an answer the command wrote as text stays text.
  std::size_t call_text(std::string_view name, Json args) {
    // Filled in by the callback through a reference to this local, so this helper is for commands
    // that answer before dispatch returns. A failed command leaves it at 0.
    std::size_t size = 0;
    commands::CommandCall c{std::string(name), std::move(args), nullptr,
                            commands::AnswerChannel::taking_text([&](Result<commands::AnswerValue> r) {
                              if (!r) return;
                              // Text is measured as it stands, while a Json answer is dumped
                              // first, so the cost of turning it into text is counted in both
                              // cases.
                              if (auto* t = std::get_if<commands::RawJson>(&*r)) size = t->text.size();
                              else size = std::get<Json>(*r).dump().size();
                            })};
    c.app = &app;
    dispatcher->dispatch(std::move(c));
    return size;
  }
  // The amounts agree with each other: 1.5 × 8550 = 12,825 minor units. Lines with an even index
  // are taxable, and a null ref becomes a JSON null.
  static Json lines(int n, const char* kind = "manual", const char* ref = nullptr) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
      out.push_back({{"kind", kind}, {"sourceRef", ref ? Json(ref) : Json(nullptr)}, {"description", "Line " + std::to_string(i)},
                     {"quantity", 1.5}, {"unitPriceMinor", 8550}, {"amountMinor", 12825}, {"taxable", i % 2 == 0}});
    return out;
  }
  // The period runs 31 days from kStart, and 2000 basis points make a tax rate of 20%.
  static Json draft(const std::string& id, Json lines) {
    return {{"invoice",
             {{"id", id}, {"wsId", "W"}, {"periodStart", kStart}, {"periodEnd", kStart + 31 * 86400}, {"currency", "GBP"},
              {"taxLabel", "VAT"}, {"taxRateBps", 2000}, {"lines", std::move(lines)}}}};
  }

  // Declared first so that it is destroyed last, once app has let go of the stores whose files
  // live in it.
  zv::testing::TempDir dir;
  commands::testing::TestApp app;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

void BM_ResolveRate(benchmark::State& state) {
  Fixture f;
  // The one rate with a billRate, and it names no workspace or category. The 150 bands below (50
  // categories with 3 dates each) carry just a costRate.
  f.call("set_rate", {{"billRate", 100}});
  for (int c = 0; c < 50; ++c)
    for (const char* from : {"2023-01-01", "2024-01-01", "2025-01-01"})
      f.call("set_rate", {{"workspaceId", "W"}, {"categoryId", "c" + std::to_string(c)}, {"costRate", 40}, {"effectiveFrom", from}});
  for (auto _ : state)
    benchmark::DoNotOptimize(f.call("resolve_rate", {{"workspaceId", "W"}, {"categoryId", "c7"}, {"date", "2024-06-30"}}));
}
BENCHMARK(BM_ResolveRate)->Unit(benchmark::kMicrosecond);

void BM_OneBandSelect(benchmark::State& state) {
  Fixture f;
  for (int c = 0; c < 50; ++c)
    for (const char* from : {"2023-01-01", "2024-01-01", "2025-01-01"})
      f.call("set_rate", {{"workspaceId", "W"}, {"categoryId", "c" + std::to_string(c)}, {"costRate", 40}, {"effectiveFrom", from}});
  // Taken after the set_rate calls, which go through the dispatcher and need the database
  // themselves, and then held through the loop so that locking is not part of the time.
  auto db = f.app.states().get<store::DbState>().lock("bench");
  // Dates in this form sort as text in calendar order, so the newest band not after 2024-06-30 is
  // the one from 2024-01-01.
  for (auto _ : state)
    benchmark::DoNotOptimize((*db)->query_value<double>(
        "SELECT cost_rate FROM billing_rates WHERE user_id = 'local' AND workspace_id = ?1 AND person_id = 'local' "
        "AND category_id = ?2 AND effective_from <= ?3 AND cost_rate IS NOT NULL ORDER BY effective_from DESC LIMIT 1",
        "W", "c7", "2024-06-30"));
}
BENCHMARK(BM_OneBandSelect)->Unit(benchmark::kMicrosecond);

void BM_SaveInvoice500Lines(benchmark::State& state) {
  Fixture f;
  const Json args = Fixture::draft("big", Fixture::lines(500));
  // The id stays the same, so the first pass creates the invoice and later ones save identical
  // content over it.
  for (auto _ : state) benchmark::DoNotOptimize(f.call("save_invoice", args));
}
BENCHMARK(BM_SaveInvoice500Lines)->Unit(benchmark::kMillisecond);

// Every save changes every line's text, so each one writes and journals all 500.
void BM_SaveInvoice500LinesAllEdited(benchmark::State& state) {
  Fixture f;
  const Json args = Fixture::draft("big", Fixture::lines(500));
  Json edited = args;
  for (auto& l : edited["invoice"]["lines"]) l["description"] = l["description"].get<std::string>() + " (edited)";
  bool flip = false;
  // flip turns before it is read, so the first pass saves the edited text, the second the plain
  // one, and so on. Two saves in a row never carry the same text.
  for (auto _ : state) benchmark::DoNotOptimize(f.call("save_invoice", (flip = !flip) ? edited : args));
}
BENCHMARK(BM_SaveInvoice500LinesAllEdited)->Unit(benchmark::kMillisecond);

void BM_FinaliseStamping5000Segments(benchmark::State& state) {
  Fixture f;
  {
    auto m = timetrack::lock_timer(f.app.states().get<timetrack::TimerState>());
    (void)m->journal.db.exec("BEGIN");
    // Segments start 300 s apart and last 240 s, so none overlap. All 5,000 span 1,500,000 s,
    // about 17.4 days, which fits inside the draft's 31-day period. One transaction around them
    // saves a commit per row.
    for (int i = 0; i < 5000; ++i)
      (void)timetrack::insert_manual_segment(m->journal, "W", "c1", kStart + i * 300, 240, std::nullopt, std::nullopt,
                                             std::nullopt);
    (void)m->journal.db.exec("COMMIT");
  }
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      // Clears the stamps of the previous pass so that all 5,000 segments are free again. The
      // block drops the timer lock before the commands below run.
      auto m = timetrack::lock_timer(f.app.states().get<timetrack::TimerState>());
      (void)m->journal.db.exec("UPDATE time_segments SET invoice_id = NULL");
    }
    // Each pass finalises a new invoice, fin-1, fin-2 and so on, and never one that an earlier
    // pass has finalised. Its lines are of kind time and refer to c1, the category of the
    // segments.
    const std::string id = "fin-" + std::to_string(++n);
    f.call("save_invoice", Fixture::draft(id, Fixture::lines(3, "time", "c1")));
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.call("finalise_invoice", {{"id", id}}));
  }
}
BENCHMARK(BM_FinaliseStamping5000Segments)->Unit(benchmark::kMillisecond);

void fill_invoices(Fixture& f, int n, bool overdue) {
  // Goes through f.exec, which takes the lock itself, so it has to come before the lock below. The
  // transaction belongs to the connection and stays open until the COMMIT at the end.
  f.exec("BEGIN");
  auto db = f.app.states().get<store::DbState>().lock("bench");
  std::string alerted;
  for (int i = 0; i < n; ++i) {
    const std::string id = "inv-" + std::to_string(i);
    (void)(*db)->execute(
        "INSERT INTO invoices (id, ws_id, number, status, period_start, period_end, issue_date, due_date, currency, "
        "subtotal_minor, total_minor, notes, business_snapshot, client_snapshot) VALUES (?1, 'W', ?2, 'finalised', ?3, ?4, "
        "?4, ?5, 'GBP', 10000, 12000, 'Thanks', '{\"name\":\"Me\"}', '{\"name\":\"Client\"}')",
        id, "INV-" + std::to_string(i), kStart, kStart + 86400, overdue ? kStart : kStart + 10 * 86400 * 365);
    // Builds a comma-separated list with no comma at either end, such as inv-0,inv-1. It is stored
    // just for overdue rows, which marks them all as already alerted.
    alerted += (alerted.empty() ? "" : ",") + id;
  }
  if (overdue) (void)store::set_app_setting(**db, "invoice_overdue_alerted", alerted);
  (void)(*db)->exec("COMMIT");
}

void BM_ListAllInvoices10000(benchmark::State& state) {
  Fixture f;
  fill_invoices(f, 10000, false);
  // Read after the rows are in, so the peak reached while filling the table is already part of the
  // starting level.
  const auto before = peak_resident();
  for (auto _ : state) benchmark::DoNotOptimize(f.call_text("list_all_invoices", Json::object()));
  state.counters["peak_resident_growth_MiB"] = static_cast<double>(peak_resident() - before) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ListAllInvoices10000)->Unit(benchmark::kMillisecond);

// The same rows read and typed, nothing written: the share of the statement itself.
void BM_ListAllInvoices10000ReadOnly(benchmark::State& state) {
  Fixture f;
  fill_invoices(f, 10000, false);
  // Held for the whole loop, which is possible because the statement runs directly on the
  // connection and no command is called.
  auto db = f.app.states().get<store::DbState>().lock("bench");
  for (auto _ : state) {
    auto stmt = (*db)->prepare_cached(std::string("SELECT ") + invoicing::kInvoiceColumns +
                                      " FROM invoices ORDER BY COALESCE(issue_date, period_end, created_at) DESC, created_at DESC");
    // Counts the rows that could be read into an invoice. Handing the count to DoNotOptimize keeps
    // the compiler from dropping the work.
    std::size_t n = 0;
    while (*stmt->step()) n += invoicing::read_invoice_row(*stmt) ? 1 : 0;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ListAllInvoices10000ReadOnly)->Unit(benchmark::kMillisecond);

void BM_OverduePass10000(benchmark::State& state) {
  Fixture f;
  fill_invoices(f, 10000, true);
  // The time is passed in, so the result does not depend on the clock. With due dates at kStart,
  // each invoice is 400 days late, yet all of them are in the alerted list.
  for (auto _ : state) invoicing::check_overdue_invoices(f.app, kStart + 86400 * 400);
}
BENCHMARK(BM_OverduePass10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
