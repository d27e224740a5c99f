// The vault's sync costs: applying a pulled page of 500 vaults, 500 keys and 500 entries
// under 150 ms (peak resident growth within 8 MiB); collecting 1,500 dirty rows under 50 ms;
// reading and writing a 500-record page under 20 ms; the maintenance over 10,000 entries
// under 120 ms (peak growth within 16 MiB, back after); the round's two vault steps with
// nothing to do against the in-process stand-in under 5 ms. Each benchmark reports its
// figure, the target and whether it is met.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "process_memory.h"
#include "vault_world.h"
#include "commands/test_app_handle.h"
#include "core/standin.h"
#include "core/test_support.h"
#include "standin_bench.h"
#include "sync/account.h"
#include "sync/api.h"
#include "sync/round.h"
#include "sync/session.h"
#include "core/clock.h"
#include "core/encode.h"
#include "store/account_db.h"
#include "store/crypto.h"
#include "store/db_state.h"
#include "store/transaction.h"
#include "vault/entry_blob.h"
#include "vault/schema.h"
#include "vault/vault.h"
#include "vault/vault_sync.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;
using bench::ms_of;
using bench::reset_peak;
using bench::resident;


// A real account database with the vault tables, a vault state and an open session.
struct World : bench::VaultWorld {
  World() : VaultWorld("vsync", false) { open_session(); }
};

// Builds n vaults with one key and one entry each, tied together by the vault id, so 500 gives
// 1,500 records. The ids are the same on every call and only the stamp differs. The wrap and the
// blob are plain filler (72 bytes become 96 Base64 characters, 300 become 400), not sealed under
// any key, so the page suits only work that does not decrypt.
vault::VaultPullResp big_page(int n, std::int64_t stamp) {
  vault::VaultPullResp p;
  const std::string wrap = encode_base64(std::string(72, 'w'));
  const std::string blob = encode_base64(std::string(300, 'b'));
  for (int i = 0; i < n; ++i) {
    const std::string v = "vault-" + std::to_string(i);
    p.vaults.push_back({v, "workspace", "ws-" + std::to_string(i), false, stamp, false});
    p.keys.push_back({v, std::nullopt, wrap, stamp, false});
    p.entries.push_back({"entry-" + std::to_string(i), v, blob, stamp, false});
  }
  p.cursors = {1, 2, 3, 4};
  return p;
}

using bench::report;

void BM_ApplyPageOf500(benchmark::State& state) {
  World w;
  double best = 1e9;
  std::uint64_t growth = 0;
  // Raised before each page is built. The ids repeat, so the first round meets an empty database
  // and later ones the rows of the round before; a higher stamp makes each page newer than what is
  // stored, and all 1,500 records must count as applied every time.
  std::int64_t stamp = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const auto page = big_page(500, ++stamp);
    // Read after the page is built, so the page's own memory is not taken for growth.
    const auto idle = resident().first;
    reset_peak();
    state.ResumeTiming();
    best = std::min(best, ms_of([&] {
                      auto l = w.db().lock("bench");
                      const vault::PullApplyContext ctx{w.clock, "bench", w.state};
                      // Records and cursors are saved in one transaction, so the cursors cannot
                      // end up past records that were not stored. An error in either step leaves
                      // the lambda early and ends in the abort below.
                      auto r = store::in_transaction(**l, [&]() -> Result<std::uint64_t> {
                        const auto n = ZV_TRY(vault::apply_pulled_identity(**l, page, ctx));
                        ZV_CHECK(vault::save_vault_cursors(**l, page.cursors));
                        return n;
                      });
                      if (!r || *r != 1500) std::abort();
                    }));
    // The values are unsigned: without the comparison, a peak below idle would wrap round to a
    // huge growth.
    const auto peak = resident().second;
    growth = std::max(growth, peak > idle ? peak - idle : 0);
  }
  report(state, best, 150);
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  // Set after report, so that the verdict covers memory as well as time.
  state.counters["met"] = best <= 150 && growth <= (8u << 20) ? 1 : 0;
}

void BM_Collect1500DirtyRows(benchmark::State& state) {
  World w;
  {
    // One statement batch makes 500 rows in each table; keys and entries are selected from vaults,
    // so vaults must be filled first. The block gives the lock back before the loop takes it
    // again.
    auto l = w.db().lock("bench");
    (void)(*l)->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
        "INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at) "
        "SELECT 'v' || i, 'local', 'workspace', 'w' || i, 1, 1 FROM n;"
        "INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at) "
        "SELECT vault_id, 'local', randomblob(72), 1, 1 FROM vaults;"
        "INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) "
        "SELECT 'e' || vault_id, vault_id, randomblob(300), 1 FROM vaults;");
  }
  double best = 1e9;
  // Nothing here marks the rows as pushed, so every round collects the same set. The lock is taken
  // inside the timed part and counts towards the figure.
  for (auto _ : state) {
    best = std::min(best, ms_of([&] {
                      auto l = w.db().lock("bench");
                      auto p = vault::collect_vault_push(**l);
                      if (!p || p->body.entries.size() != 500 || p->body.keys.size() != 500) std::abort();
                      benchmark::DoNotOptimize(p);
                    }));
  }
  report(state, best, 50);
}

// The text is written once beforehand; a round parses it, copies the three lists into a push body
// and writes that, the copies included in the time.
void BM_ReadAndWritePageOf500(benchmark::State& state) {
  const auto text = vault::write_vault_pull(big_page(500, 7));
  double best = 1e9;
  for (auto _ : state) {
    best = std::min(best, ms_of([&] {
                      auto p = vault::read_vault_pull(text);
                      if (!p) std::abort();
                      vault::VaultPushBody body{std::nullopt, p->vaults, p->keys, p->entries};
                      benchmark::DoNotOptimize(vault::write_vault_push(body));
                    }));
  }
  report(state, best, 20);
}

void BM_MaintenanceOver10000Entries(benchmark::State& state) {
  World w;
  const auto key = store::random_key().value();
  {
    auto l = w.db().lock("bench");
    // The database is locked before the vault, here and in the timed part below; keep one order,
    // since two threads taking them in opposite orders could deadlock.
    auto vl = w.state->lock();
    auto& session = ***vl;
    // The vault's key goes to two places: sealed under the session's key into the database, and in
    // the clear into the open session's map. The entries below are sealed with that same key.
    const auto wrapped = store::seal(session.usk.view(), key.view()).value();
    (void)(*l)->execute("INSERT INTO vaults (vault_id, owner_user_id, kind, created_at, updated_at) VALUES ('p', 'local', 'personal', 1, 1)");
    (void)(*l)->execute("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at) VALUES ('p', 'local', ?1, 1, 1)",
                        store::Blob{wrapped});
    session.vault_keys["p"] = key;
    (void)(*l)->exec("BEGIN");
    // Entries here are really sealed, each with its own site, user and password. The inserts share
    // one transaction, as 10,000 separate commits would make the set-up far slower.
    for (int i = 0; i < 10000; ++i) {
      vault::EntryBlob b{"https://site" + std::to_string(i) + ".example.com/login", "user" + std::to_string(i), "password " + std::to_string(i), "", ""};
      const auto sealed = store::seal(key.view(), vault::write_entry_blob(b)).value();
      (void)(*l)->execute("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) VALUES (?1, 'p', ?2, 1)",
                          "e" + std::to_string(i), store::Blob{sealed});
    }
    (void)(*l)->exec("COMMIT");
  }
  double best = 1e9;
  std::uint64_t growth = 0, left = 0, left_first = 0;
  bool first = true;
  for (auto _ : state) {
    state.PauseTiming();
    {
      // Set again before each run, outside the timing, so that every run starts from the same mark
      // whatever the last one left. The block frees the lock for the timed part.
      auto l = w.db().lock("bench");
      (void)vault::vault_sync_state_set(**l, "maintenance_pending", "1");
    }
    const auto idle = resident().first;
    reset_peak();
    state.ResumeTiming();
    best = std::min(best, ms_of([&] {
                      auto l = w.db().lock("bench");
                      auto vl = w.state->lock();
                      if (!vault::run_vault_maintenance(**l, w.clock, ***vl)) std::abort();
                    }));
    const auto [now, peak] = resident();
    growth = std::max(growth, peak > idle ? peak - idle : 0);
    // The first runs fill the connection's page cache (bounded by its cache size, kept for
    // the connection's life) and the allocator's pools: here about 3 MiB in the first and 1 MiB
    // in the second. "Back after" is judged on the last run, when both are warm, where anything
    // a run held would show every time.
    const std::uint64_t held = now > idle ? now - idle : 0;
    // left is overwritten, not kept as a maximum, so it ends as the last run's figure. It needs at
    // least two iterations: with one it would stay 0 and the memory limit would be met unmeasured.
    if (first) left_first = held;
    else left = held;
    first = false;
  }
  report(state, best, 120);
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  state.counters["left_after_first_MiB"] = static_cast<double>(left_first) / (1 << 20);
  state.counters["left_after_MiB"] = static_cast<double>(left) / (1 << 20);
  // All three limits must hold: the time, the peak growth and what the last run still held.
  state.counters["met"] = best <= 120 && growth <= (16u << 20) && left <= (1u << 20) ? 1 : 0;
}

void BM_IdleVaultSteps(benchmark::State& state) {
  testing::TempDir data("zv-bench-vsteps"), server_dir("zv-bench-vsteps-standin");
  auto server = bench::start_standin_for_client(server_dir.path);
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  const auto [account, token] = bench::make_bench_account(**server, "bench@vault.test");
  // The schema steps are registered before the database is opened, so that opening it can apply
  // them.
  vault::register_vault_schema_step();
  sync::register_sync_schema_steps();
  commands::testing::TestApp app(data.path);
  auto db = store::open_account_db(data.path, account, store::DbKey::from_hex(std::string(64, 'a')).value());
  if (!db) {
    state.SkipWithError(db.error().message.c_str());
    return;
  }
  app.states().emplace<store::DbState>(std::move(*db)).lock("bench")->set_account_id(account);
  ManualClock clock;
  vault::register_vault_state(app.states(), {nullptr, &clock});
  sync::register_account_state(app.states(), sync::ServerSession{token, account, "bench@vault.test"});
  vault::register_vault_round_steps(app.states());
  const auto& steps = sync::round_steps(app.states());
  sync::RoundContext ctx{app, token, account, {}, clock};
  // One round's two vault steps, push then pull. The push result is dropped; a failed pull marks
  // the benchmark as failed, since a step that never reached the server would give a flattering
  // time.
  auto run = [&] {
    (void)steps.step(sync::RoundSlot::vault_push)->body(ctx);
    if (!steps.step(sync::RoundSlot::vault_records)->body(ctx)) state.SkipWithError("the pull did not reach the stand-in");
  };
  run();  // the connection opened
  double best = 1e9;
  for (auto _ : state) best = std::min(best, ms_of(run));
  report(state, best, 5);
  // Done while the server still lives: it ends with this function, and the benchmarks that follow
  // run in the same process.
  sync::reset_endpoints();
}

}  // namespace

BENCHMARK(BM_IdleVaultSteps)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ApplyPageOf500)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Collect1500DirtyRows)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReadAndWritePageOf500)->Unit(benchmark::kMillisecond)->Iterations(10);
// The count is fixed because the library would otherwise call the function again with growing
// counts until the time suffices, sealing the 10,000 entries anew on each call.
BENCHMARK(BM_MaintenanceOver10000Entries)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
