// An idle sync round against the in-process stand-in on a kept-alive loopback connection:
// empty outbox, three memberships whose workspaces are here, every one-time marker done.
// Targets: median under 10 ms wall and 3 ms CPU of the round's own thread.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <time.h>

#include <string>

#include "commands/test_app_handle.h"
#include "core/standin.h"
#include "standin_bench.h"
#include "core/test_support.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "store/db_state.h"
#include "store/workspaces.h"
#include "sync/account.h"
#include "sync/api.h"
#include "sync/round.h"
#include "sync/session.h"

namespace {

using namespace zv;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void BM_IdleRound(benchmark::State& state) {
  testing::TempDir data("zv-bench-round"), server_dir("zv-bench-standin");
  auto server = bench::start_standin_for_client(server_dir.path);
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  const auto [account, token] = bench::make_bench_account(**server, "bench@round.test");
  httplib::Client control("127.0.0.1", (*server)->control_port());
  const httplib::Headers auth{{"X-Control-Token", (*server)->token()}};
  // The same three ids are inserted into the local workspaces table below, so each membership
  // finds its workspace already here.
  for (const char* ws : {"w1", "w2", "w3"})
    control.Put("/control/teams/members", auth,
                Json{{"workspaceId", ws}, {"accountId", account}, {"role", "owner"}}.dump(), "application/json");

  // Registered before the account database is opened, so the workspaces and sync tables are there
  // for the seeding that follows.
  store::register_workspace_schema_steps();
  sync::register_sync_schema_steps();
  commands::testing::TestApp app(data.path);
  auto db = store::open_account_db(data.path, account, store::DbKey::from_hex(std::string(64, 'a')).value());
  if (!db) {
    state.SkipWithError(db.error().message.c_str());
    return;
  }
  auto& state_db = app.states().emplace<store::DbState>(std::move(*db));
  {
    auto l = state_db.lock("bench");
    l->set_account_id(account);
    (void)(*l)->exec("INSERT INTO workspaces(id, name) VALUES('w1', 'One'), ('w2', 'Two'), ('w3', 'Three')");
    // Marks one-time work as done so that the rounds do not start it. Two of the keys end in the
    // account id and so hold for this account only.
    for (const auto& [k, v] : {std::pair<std::string, std::string>{"member_backfill", "4"},
                               {"fin_scrub:" + account, "1"},
                               {"owner_band_purge:" + account, "1"}})
      (void)sync::sync_state_set(**l, k, v);
  }
  // The session carries the same token and account that the rounds are called with.
  sync::register_account_state(app.states(), sync::ServerSession{token, account, "bench@round.test"});
  sync::register_round_steps(app.states());
  // The workspaces' rows reach the server once; the round after that is idle.
  for (int warm = 0; warm < 2; ++warm) (void)sync::run_sync_round(app, token, account);
  {
    // Drops whatever the warm-up rounds left queued, so the timed rounds have nothing to push.
    auto l = state_db.lock("bench");
    (void)(*l)->exec("DELETE FROM sync_outbox");
  }

  double cpu_total = 0;
  for (auto _ : state) {
    // Read directly around the call, so the loop's own bookkeeping stays out. Time spent waiting
    // for the server uses no CPU and appears only in the wall figure.
    const double cpu = thread_cpu_ms();
    auto out = sync::run_sync_round(app, token, account);
    cpu_total += thread_cpu_ms() - cpu;
    if (out.network_failed || out.session_rejected) state.SkipWithError("the round did not reach the stand-in");
  }
  // A mean over the iterations of one repetition: 500 rounds using 1,000 ms give 2 ms.
  state.counters["cpu_ms"] = cpu_total / static_cast<double>(state.iterations());
  sync::reset_endpoints();
}
// A round spends part of its time waiting on the connection, so wall time drives the iteration
// count. The median is taken over the five repetitions, not over single rounds.
BENCHMARK(BM_IdleRound)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
