// Contacts benchmarks on an encrypted account file, through the dispatcher: `contacts_list`
// of 10,000 contacts (target: under 40 ms), `contacts_list_all` of 10,000 in 50 workspaces
// (under 60 ms), `contact_save` (median under 1 ms), `contacts_last_touch` of 1,000
// contacts against 20,000 calendar entries (under 300 ms) beside the substring form it
// replaced, and `deals_list` of 2,000 deals (under 20 ms).
#include <benchmark/benchmark.h>

#include <memory>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "contacts/commands.h"
#include "contacts/records.h"
#include "core/test_support.h"
#include "platform/protect.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "store/db_state.h"
#include "store/workspaces.h"
#include "sync/session.h"

namespace {

using namespace zv;

// One per benchmark function, so no benchmark sees rows written by another. Members are destroyed
// in reverse order: the dispatcher, which holds a bare pointer to the app, goes before the app,
// and the app before the directory.
struct World {
  World() {
    // The schema steps are registered before the account file is opened, since seed() needs their
    // tables.
    store::register_workspace_schema_steps();
    sync::register_sync_schema_steps();
    contacts::register_contacts_schema_steps();
    app = std::make_unique<commands::testing::TestApp>(dir.path);
    auto key = store::load_db_key(dir.path, *protector);
    auto db = store::open_account_db(dir.path, "acct-bench", *key);
    // The states are put in place before the module is registered, as registration is handed the
    // same container.
    app->states().emplace<store::DbState>(std::move(*db));
    app->states().emplace<sync::SyncSession>();
    app->states().emplace<sync::MembershipCache>();
    dispatcher = std::make_unique<commands::Dispatcher>(2, app.get());
    contacts::register_contacts_module(*dispatcher, app->states());
  }
  // Stops the dispatcher while the app and its states still exist.
  ~World() { dispatcher->shutdown(); }
  // Takes the database lock for itself, so it must not be called by code that already holds it;
  // seed() calls it before taking its own.
  void sql(const std::string& q) {
    auto l = app->states().get<store::DbState>().lock("bench");
    (void)(*l)->exec(q);
  }
  // Rows straight into the tables, in one transaction, with the journal's triggers off.
  void seed(int contacts, int workspaces, int entries, int deals) {
    // Old rows go first, so ids such as c0 can be used again. No calendar schema is registered in
    // this world, so the bench makes the three columns it needs; the insert below names no columns
    // and relies on their order.
    sql("DELETE FROM contacts; DELETE FROM deals; DELETE FROM workspaces; "
        "CREATE TABLE IF NOT EXISTS calendar_entries (id TEXT PRIMARY KEY, start_unix INTEGER, attendee_emails TEXT); "
        "DELETE FROM calendar_entries");
    // Held until all rows are in. The applying flag goes back to 0 at the end, so writes timed
    // afterwards run with the journal's triggers on.
    auto l = app->states().get<store::DbState>().lock("bench seed");
    auto& db = **l;
    (void)db.exec("UPDATE sync_ctl SET applying = 1 WHERE id = 1; BEGIN");
    for (int w = 0; w < workspaces; ++w)
      (void)db.execute("INSERT INTO workspaces (id, name) VALUES (?1, ?2)", fmt::format("W{}", w), fmt::format("Workspace {}", w));
    // Contacts are dealt out in turn: 10,000 over 50 workspaces gives 200 each. With any contacts,
    // workspaces must be at least 1, or the remainder divides by zero.
    for (int i = 0; i < contacts; ++i)
      (void)db.execute("INSERT INTO contacts (id, workspace_id, name, email, first_name, last_name, tags) VALUES "
                       "(?1, ?2, ?3, ?4, ?3, '', '[\"vip\"]')",
                       fmt::format("c{}", i), fmt::format("W{}", i % workspaces), fmt::format("Person {}", i),
                       fmt::format("person{}@bench.test", i));
    // Attendee numbers run over twice the contacts, so half of the entries match nobody. With
    // 1,000 contacts and 20,000 entries, e1500 names person1500, who does not exist, while each
    // real contact appears in ten entries.
    for (int i = 0; i < entries; ++i)
      (void)db.execute("INSERT INTO calendar_entries VALUES (?1, ?2, ?3)", fmt::format("e{}", i), 1'700'000'000 + i,
                       fmt::format("[\"person{}@bench.test\",\"other{}@x.test\"]", i % (contacts * 2), i));
    // All deals go to W0, so a caller asking for deals needs at least one workspace.
    for (int i = 0; i < deals; ++i)
      (void)db.execute("INSERT INTO deals (id, workspace_id, title, stage, stage_changed_at, value_minor, currency) "
                       "VALUES (?1, 'W0', ?2, 'lead', ?3, 100000, 'USD')",
                       fmt::format("d{}", i), fmt::format("Deal {}", i), i);
    (void)db.exec("COMMIT; UPDATE sync_ctl SET applying = 0 WHERE id = 1");
  }
  zv::testing::TempDir dir{"zv-bench-contacts"};
  std::unique_ptr<platform::Protector> protector = platform::make_key_protector(std::string(32, 'k'), "bench key");
  std::unique_ptr<commands::testing::TestApp> app;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

// Times one command with fixed arguments. The first error marks the benchmark as failed and ends
// it, so a quick failure is never reported as a good time.
void run(benchmark::State& state, World& w, const char* name, const Json& args) {
  for (auto _ : state) {
    auto r = w.dispatcher->call(name, args);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_ContactsList10k(benchmark::State& state) {
  World w;
  w.seed(10'000, 1, 0, 0);
  run(state, w, "contacts_list", {{"workspaceId", "W0"}});
}
BENCHMARK(BM_ContactsList10k)->Unit(benchmark::kMillisecond);

void BM_ContactsListAll10kIn50(benchmark::State& state) {
  World w;
  w.seed(10'000, 50, 0, 0);
  run(state, w, "contacts_list_all", Json::object());
}
BENCHMARK(BM_ContactsListAll10kIn50)->Unit(benchmark::kMillisecond);

void BM_ContactSave(benchmark::State& state) {
  World w;
  w.seed(1'000, 1, 0, 0);
  int i = 0;
  for (auto _ : state) {
    // Ids cycle through s0 to s99, apart from the seeded c ids: the first hundred saves name new
    // contacts and the later ones repeat them.
    auto r = w.dispatcher->call("contact_save", {{"input", {{"id", fmt::format("s{}", i++ % 100)}, {"workspaceId", "W0"},
                                                            {"firstName", "Ann"}, {"email", "ann@bench.test"}}}});
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
  }
}
// Five repetitions, because the target is a median and one run would not give one.
BENCHMARK(BM_ContactSave)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Argument 0: the whole-element match the command runs; 1: the substring form it replaced.
void BM_LastTouch1kBy20k(benchmark::State& state) {
  World w;
  w.seed(1'000, 1, 20'000, 0);
  if (state.range(0) == 0) {
    run(state, w, "contacts_last_touch", {{"workspaceId", "W0"}});
    return;
  }
  // This form runs on the connection itself, without the dispatcher or an answer to build, so the
  // comparison leans in its favour.
  for (auto _ : state) {
    auto l = w.app->states().get<store::DbState>().lock("bench like");
    // The leading wildcard rules out an index on the emails, so up to 1,000 × 20,000 = 20 million
    // pairs are compared. The time bound of 4,000,000,000 lies beyond the last seeded entry at
    // 1,700,019,999 and drops none.
    auto stmt = (*l)->prepare_cached(
        "SELECT c.id, MAX(e.start_unix) FROM contacts c JOIN calendar_entries e ON e.attendee_emails LIKE '%' || "
        "lower(c.email) || '%' AND e.start_unix IS NOT NULL AND e.start_unix <= ?2 WHERE c.workspace_id = ?1 AND "
        "c.email IS NOT NULL AND c.email <> '' GROUP BY c.id");
    (void)stmt->bind_all("W0", std::int64_t{4'000'000'000});
    // Stepping to the end matters, as SQLite does its work while rows are fetched. One row comes
    // back per matched contact.
    int rows = 0;
    while (stmt->step().value_or(false)) ++rows;
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_LastTouch1kBy20k)->ArgName("like")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DealsList2k(benchmark::State& state) {
  World w;
  w.seed(0, 1, 0, 2'000);
  run(state, w, "deals_list", {{"workspaceId", "W0"}});
}
BENCHMARK(BM_DealsList2k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
