// Roaming calendar links: the unlock sweep over 100 links sealed on another computer under
// 30 ms, a pulled page of 100 roaming rows applied under 20 ms, one link sealed after a change
// while the vault is open under 2 ms, and the sweep's peak resident growth within 2 MiB. Each
// benchmark reports its figure, the target and whether it is met.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/clock.h"
#include "core/encode.h"
#include "platform/protect.h"
#include "process_memory.h"
#include "vault_world.h"
#include "store/account_db.h"
#include "store/crypto.h"
#include "store/db_state.h"
#include "store/settings.h"
#include "vault/roaming.h"
#include "vault/schema.h"
#include "vault/vault.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;
using bench::ms_of;
using bench::reset_peak;
using bench::resident;

// Also the count that the sweep has to return, so seeding and checks change together.
constexpr int kLinks = 100;

// An account database with the vault open and 100 roaming rows sealed elsewhere.
struct World : bench::VaultWorld {
  World() : VaultWorld("roaming") {
    open_commands();
    // Sets up the vault; the session key copied below exists only if this succeeds.
    if (!dispatcher->call("vault_setup", {{"masterPassword", "a bench master password"}})) std::abort();
    auto l = app->states().get<vault::VaultState>().lock();
    // The same key seals the rows in rows_from_elsewhere and is passed to the sweep. Rows sealed
    // under a different key could not be opened.
    key = (**l)->usk;
  }
  // The rows another computer sealed, newer than anything here; the links here gone.
  void rows_from_elsewhere() {
    // Moves time on so that each batch is stamped later than anything written by the run before.
    clock.advance_ms(10);
    const std::int64_t at = clock.now_ms();
    // Held to the end of the method, so a caller must not already hold this lock.
    auto l = db().lock("bench");
    if (!(*l)->exec("DELETE FROM app_settings WHERE key LIKE 'extcal.%'")) std::abort();
    for (int i = 0; i < kLinks; ++i) {
      // The name appears in two forms: the roaming row's id is "extcal:ws-7", with a colon, while
      // the local settings start with "extcal.ws-7.", with a dot.
      const std::string ws = "ws-" + std::to_string(i);
      vault::ExtcalBlob b{1, ws, {}, at};
      b.fields = {{"provider", "google"},     {"refresh_token", std::string(120, 't')},
                  {"account_email", "a@b.c"}, {"calendar_id", "cal-" + ws},
                  {"calendar_name", "Work"},  {"status", "connected"},
                  {"blocks_time", "1"},       {"writeback", "ask"},
                  {"export_local", "1"}};
      // The stamp goes inside the sealed blob as well as into the row's updated_at, and the two
      // agree.
      const auto sealed = encode_base64(store::seal(key.view(), vault::write_extcal_blob(b)).value());
      if (!(*l)->execute(
              "INSERT OR REPLACE INTO roaming_secrets (id, kind, enc_blob, updated_at) VALUES (?1, 'extcal', ?2, ?3)",
              "extcal:" + ws, sealed, at))
        std::abort();
    }
  }
  std::size_t restore_sweep() {
    auto l = db().lock("bench");
    return vault::restore_roaming_secrets(**l, clock, key).size();
  }

  store::SecretBytes key;
};

using bench::report;

void BM_UnlockSweepOver100Links(benchmark::State& state) {
  World w;
  // Starts far above any real figure so that the first run replaces it. Keeping the fastest run
  // leaves out most of the noise from other processes.
  double best = 1e9;
  std::size_t restored = 0;
  for (auto _ : state) {
    // Each sweep needs fresh rows and no local links, and preparing them is not part of the cost.
    state.PauseTiming();
    w.rows_from_elsewhere();
    state.ResumeTiming();
    best = std::min(best, ms_of([&] { restored = w.restore_sweep(); }));
  }
  if (restored != kLinks) state.SkipWithError("the sweep did not restore 100 links");
  report(state, best, 30);
}

void BM_ApplyAPulledPageOf100Rows(benchmark::State& state) {
  World w;
  std::vector<std::pair<std::string, bool>> page;
  // The ids match those that rows_from_elsewhere writes, so one page serves all the iterations.
  for (int i = 0; i < kLinks; ++i) page.emplace_back("extcal:ws-" + std::to_string(i), false);
  double best = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    w.rows_from_elsewhere();
    state.ResumeTiming();
    best = std::min(best, ms_of([&] { vault::apply_roaming_row(*w.app, page); }));
  }
  {
    // The local links were deleted before the last run, so finding a setting of the last link,
    // ws-99, shows that this run applied the page that far.
    auto l = w.db().lock("bench");
    if (!store::get_app_setting(**l, "extcal.ws-99.provider")) state.SkipWithError("the page was not applied");
  }
  report(state, best, 20);
}

void BM_MarkDirtyWhileUnlocked(benchmark::State& state) {
  World w;
  // Seeds and restores the links first, so that ws-7 exists here as a connected link before it is
  // marked.
  w.rows_from_elsewhere();
  (void)w.restore_sweep();
  double best = 1e9;
  for (auto _ : state) {
    // Gives each mark a stamp of its own. The check after the loop compares with the final clock
    // value, so a stamp left by an earlier iteration would not pass.
    w.clock.advance_ms(1);
    best = std::min(best, ms_of([&] { vault::roam_mark_dirty(*w.app, "ws-7"); }));
  }
  auto l = w.db().lock("bench");
  if (store::get_app_setting(**l, "extcal.ws-7.roam_stamp") != std::to_string(w.clock.now_ms()))
    state.SkipWithError("the link was not sealed");
  report(state, best, 2);
}

void BM_UnlockSweepPeakMemory(benchmark::State& state) {
  World w;
  std::uint64_t growth = 0;
  for (auto _ : state) {
    w.rows_from_elsewhere();
    // Read after the seeding, so that memory taken by the seeding counts as idle and not as
    // growth. The peak is reset next and then covers the sweep alone.
    const auto idle = resident().first;
    reset_peak();
    if (w.restore_sweep() != kLinks) std::abort();
    const auto peak = resident().second;
    // The sizes are unsigned, so a peak below the idle figure would wrap to a huge number; it
    // counts as 0.
    growth = std::max(growth, peak > idle ? peak - idle : 0);
  }
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  state.counters["target_MiB"] = 2;
  // 2u << 20 is 2,097,152 bytes, and the largest growth of all runs must stay within it.
  state.counters["met"] = growth <= (2u << 20) ? 1 : 0;
}

}  // namespace

// Iteration counts are fixed because each run reseeds 100 rows outside the timing, which the
// library would not see when choosing a count.
BENCHMARK(BM_UnlockSweepOver100Links)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ApplyAPulledPageOf100Rows)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MarkDirtyWhileUnlocked)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_UnlockSweepPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
