// What the vault's benchmarks stand on: an account database with the vault's schema in a
// folder of its own (removed with it), the vault's state over a key file's protector, and
// optionally its commands; and the line each benchmark reports its figure on.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/clock.h"
#include "platform/protect.h"
#include "store/account_db.h"
#include "store/crypto.h"
#include "store/db_state.h"
#include "vault/schema.h"
#include "vault/vault.h"

namespace zv::bench {

struct VaultWorld {
  // `name` tells the temporary folder apart; `with_protector` false keeps no device key.
  explicit VaultWorld(std::string_view name, bool with_protector = true) {
    std::string pattern = "/tmp/zv-bench-" + std::string(name) + "-XXXXXX";
    dir = ::mkdtemp(pattern.data());
    vault::register_vault_schema_step();
    app = std::make_unique<commands::testing::TestApp>(dir);
    auto opened = store::open_account_db(dir, "bench", *store::DbKey::from_hex(std::string(64, 'a')));
    if (!opened) std::abort();
    app->states().emplace<store::DbState>(std::move(*opened)).lock("bench")->set_account_id("bench");
    if (!with_protector) protector.reset();
    state = &vault::register_vault_state(app->states(), {protector.get(), &clock});
  }
  ~VaultWorld() {
    if (dispatcher) dispatcher->shutdown();
    dispatcher.reset();
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  VaultWorld(const VaultWorld&) = delete;
  VaultWorld& operator=(const VaultWorld&) = delete;

  void open_commands() {
    dispatcher = std::make_unique<commands::Dispatcher>(1, app.get());
    vault::register_vault_module(*dispatcher, app->states());
  }
  // An open vault session with fresh keys, without a master password.
  void open_session() {
    auto vl = state->lock();
    auto pair = store::generate_key_pair().value();
    vault::install_session(*state, *vl, store::random_key().value(), std::move(pair.secret_key), {}, "bench");
  }
  store::DbState& db() { return app->states().get<store::DbState>(); }
  vault::VaultState& vault() { return *state; }

  std::filesystem::path dir;
  ManualClock clock;
  std::unique_ptr<platform::Protector> protector = platform::make_key_protector(std::string(32, 'k'), "bench key");
  std::unique_ptr<commands::testing::TestApp> app;
  vault::VaultState* state = nullptr;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

inline void report(benchmark::State& state, double ms, double target_ms) {
  state.counters["ms"] = ms;
  state.counters["target_ms"] = target_ms;
  state.counters["met"] = ms <= target_ms ? 1 : 0;
}

}  // namespace zv::bench
