// Change journal benchmarks on an encrypted account file: the cost the triggers add to a
// write (targets: under 10 µs more per row inside a transaction; at most twice the time
// without them in autocommit), and a push of 10,000 journalled rows to the in-process
// stand-in (target: under 1 s).
#include <benchmark/benchmark.h>

#include <memory>

#include "commands/test_app_handle.h"
#include "core/standin.h"
#include "core/test_support.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "store/db_state.h"
#include "store/workspaces.h"
#include "sync/api.h"
#include "sync/push.h"
#include "sync/session.h"

namespace {

using namespace zv;

store::DbKey bench_key() { return store::DbKey::from_hex(std::string(64, 'd')).value(); }

// An account file with the journal; without its triggers on `stickies` when `journalled` is false.
store::Db open_db(const testing::TempDir& dir, bool journalled) {
  store::register_workspace_schema_steps();
  sync::register_sync_schema_steps();
  auto db = store::open_account_db(dir.path, "bench", bench_key()).value();
  if (!journalled)
    (void)db.exec("DROP TRIGGER trg_sync_stickies_ai; DROP TRIGGER trg_sync_stickies_au; DROP TRIGGER trg_sync_stickies_ad;");
  return db;
}

// Rows inserted 1,000 to a transaction; time per row.
void BM_InsertInTransaction(benchmark::State& state) {
  testing::TempDir dir("zv-bench-journal");
  auto db = open_db(dir, state.range(0) != 0);
  std::int64_t n = 0;
  for (auto _ : state) {
    (void)db.exec("BEGIN");
    for (int i = 0; i < 1000; ++i) {
      auto r = db.execute("INSERT INTO stickies(id, workspace_id, name, url) VALUES(?1, 'W', 'name', 'https://u/')",
                          "s" + std::to_string(n++));
      if (!r) state.SkipWithError(r.error().message.c_str());
    }
    (void)db.exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["per_row"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InsertInTransaction)->ArgName("triggers")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One update per statement, each its own transaction.
void BM_UpdateAutocommit(benchmark::State& state) {
  testing::TempDir dir("zv-bench-journal");
  auto db = open_db(dir, state.range(0) != 0);
  (void)db.exec("INSERT INTO stickies(id, workspace_id, name, url) VALUES('s', 'W', 'name', 'https://u/')");
  std::int64_t n = 0;
  for (auto _ : state) {
    auto r = db.execute("UPDATE stickies SET position = ?1 WHERE id = 's'", n++);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_UpdateAutocommit)->ArgName("triggers")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 10,000 journalled rows pushed in 20 batches to the stand-in on loopback.
void BM_Push10000(benchmark::State& state) {
  testing::TempDir data("zv-bench-push"), server_dir("zv-bench-standin");
  auto server = standin::StandIn::start({.data_dir = server_dir.path});
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  sync::Endpoints e;
  e.api = "http://127.0.0.1:" + std::to_string((*server)->api_port());
  e.identity = "http://127.0.0.1:" + std::to_string((*server)->identity_port());
  sync::set_endpoints(e);
  std::string account, token;
  {
    auto& ctx = (*server)->context();
    std::lock_guard l(ctx.mutex());
    account = ctx.create_identity("bench@push.test", "password1", true, Json::object()).value();
    token = ctx.create_session(account);
  }
  commands::testing::TestApp app(data.path);
  auto& db = app.states().emplace<store::DbState>(open_db(data, true));
  db.lock("bench")->set_account_id(account);
  auto& session = app.states().emplace<sync::SyncSession>();
  **session.slot.lock() = sync::ServerSession{token, account, "bench@push.test"};
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto l = db.lock("bench");
      (void)(*l)->exec("BEGIN");
      for (int i = 0; i < 10000; ++i)
        (void)(*l)->execute("INSERT INTO stickies(id, workspace_id, name, url) VALUES(?1, 'W', 'a sticky name', 'https://example.test/')",
                            fmt::format("r{}-{}", round, i));
      (void)(*l)->exec("COMMIT");
    }
    ++round;
    state.ResumeTiming();
    auto r = sync::push_outbox(app, db, session);
    if (!r || *r != 10000) state.SkipWithError(r ? "not every row was sent" : r.error().message.c_str());
  }
  sync::reset_endpoints();
}
BENCHMARK(BM_Push10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
