// The vault's costs against the one Argon2id derivation they are built on, measured first
// in the same run (19456 KiB, 2 passes): a password unlock with 50 vault keys within one
// derivation + 5 ms, a set-up within two derivations + 5 ms, the device unlock at start
// with 50 keys under 5 ms, and an unlock's peak resident memory within 24 MiB above idle,
// back to idle after. Each benchmark reports its figure, the target and whether it is met.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "process_memory.h"
#include "vault_world.h"
#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/clock.h"
#include "platform/protect.h"
#include "store/account_db.h"
#include "store/crypto.h"
#include "store/db_state.h"
#include "vault/schema.h"
#include "vault/vault.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;
using bench::ms_of;
using bench::reset_peak;
using bench::resident;

constexpr const char* kPassword = "a bench master password";
double g_derivation_ms = 0;


// An account database with the vault set up and 50 vaults, and the vault's commands.
struct World : bench::VaultWorld {
  World() : VaultWorld("vault") { open_commands(); }
  void setup_with_vaults(int count) {
    if (!dispatcher->call("vault_setup", {{"masterPassword", kPassword}})) std::abort();
    auto dbl = db().lock("bench");
    auto vl = vault().lock();
    for (int i = 0; i < count; ++i)
      if (!vault::create_vault_with_keys(**dbl, clock, ***vl, "workspace", "ws-" + std::to_string(i))) std::abort();
  }
  bool unlocked() { return dispatcher->call("vault_status")->get<std::string>() == "unlocked"; }
  std::size_t session_keys() {
    auto l = vault().lock();
    return l && **l ? (**l)->vault_keys.size() : 0;
  }
};

void report(benchmark::State& state, double ms, double target_ms) {
  bench::report(state, ms, target_ms);
  state.counters["derivation_ms"] = g_derivation_ms;
}

void BM_Derivation(benchmark::State& state) {  // registered first: the others are set against it
  const std::string salt(16, 's');
  const auto before = resident();
  reset_peak();
  double best = 1e9;
  for (auto _ : state) {
    best = std::min(best, ms_of([&] { benchmark::DoNotOptimize(store::derive_password_key(kPassword, salt)); }));
  }
  g_derivation_ms = best;
  state.counters["ms"] = best;
  state.counters["peak_growth_MiB"] = static_cast<double>(resident().second - before.first) / (1 << 20);
}
BENCHMARK(BM_Derivation)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_UnlockWith50Keys(benchmark::State& state) {
  World w;
  w.setup_with_vaults(50);
  double best = 1e9;
  for (auto _ : state) {
    (void)w.dispatcher->call("vault_lock");
    best = std::min(best, ms_of([&] {
                      if (!w.dispatcher->call("vault_unlock", {{"masterPassword", kPassword}})) std::abort();
                    }));
  }
  if (w.session_keys() != 50) state.SkipWithError("the unlock did not load 50 keys");
  report(state, best, g_derivation_ms + 5);
}

void BM_Setup(benchmark::State& state) {
  World w;
  double best = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    (void)w.dispatcher->call("vault_reset");
    state.ResumeTiming();
    best = std::min(best, ms_of([&] {
                      if (!w.dispatcher->call("vault_setup", {{"masterPassword", kPassword}})) std::abort();
                    }));
  }
  report(state, best, 2 * g_derivation_ms + 5);
}

void BM_DeviceUnlockAtStartWith50Keys(benchmark::State& state) {
  World w;
  w.setup_with_vaults(50);
  double best = 1e9;
  for (auto _ : state) {
    (void)w.dispatcher->call("vault_lock");
    best = std::min(best, ms_of([&] { vault::vault_device_unlock(*w.app); }));
  }
  if (!w.unlocked()) state.SkipWithError("the device unlock did not open the vault");
  report(state, best, 5);
}

void BM_UnlockPeakMemory(benchmark::State& state) {
  World w;
  w.setup_with_vaults(50);
  std::uint64_t growth = 0, left = 0;
  for (auto _ : state) {
    (void)w.dispatcher->call("vault_lock");
    const auto idle = resident().first;
    reset_peak();
    if (!w.dispatcher->call("vault_unlock", {{"masterPassword", kPassword}})) std::abort();
    const auto [now, peak] = resident();
    growth = std::max(growth, peak > idle ? peak - idle : 0);
    left = std::max(left, now > idle ? now - idle : 0);
  }
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  state.counters["left_after_MiB"] = static_cast<double>(left) / (1 << 20);
  state.counters["target_MiB"] = 24;
  state.counters["met"] = growth <= (24u << 20) && left <= (1u << 20) ? 1 : 0;
}

}  // namespace

// After the derivation, which the targets are set against.
BENCHMARK(BM_UnlockWith50Keys)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Setup)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DeviceUnlockAtStartWith50Keys)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_UnlockPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
