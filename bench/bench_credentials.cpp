// The saved sign-ins' costs, over 10,000 entries in 20 vaults: list_all_credentials under
// 80 ms and within twice this bench's own measure of opening and parsing every entry into
// JSON (peak resident growth within 24 MiB, back after); list_credentials for a workspace
// of 1,000 entries under 10 ms; an import of 5,000 rows into one vault under 1.5 s (peak
// growth within 16 MiB, back after); moving 500 entries under 100 ms. Each benchmark reports
// its figure, the target and whether it is met.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commands/test_app_handle.h"
#include "core/clock.h"
#include "process_memory.h"
#include "vault_world.h"
#include "store/account_db.h"
#include "store/crypto.h"
#include "store/db_state.h"
#include "store/transaction.h"
#include "vault/credentials.h"
#include "vault/entry_blob.h"
#include "vault/schema.h"
#include "vault/vault.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;
using bench::ms_of;
using bench::reset_peak;
using bench::resident;

struct World : bench::VaultWorld {
  World() : VaultWorld("creds", false) { open_session(); }
  // `n` entries into the workspace vault of `ws`, in one transaction.
  void seed(const std::string& ws, int n, const std::string& kind = "workspace") {
    // Database lock first, then the vault's; open_and_parse_ms takes them in the same order.
    auto l = db().lock("bench");
    auto vl = state->lock();
    auto r = store::in_transaction(**l, [&]() -> Result<void> {
      for (int i = 0; i < n; ++i) {
        // Sites repeat every 700 entries and passwords every 97: entry 700 shares its site with
        // entry 0 but has another user name.
        vault::EntryBlob b{"https://s" + std::to_string(i % 700) + ".example.com/login", "user" + std::to_string(i),
                           "Pass-word-" + std::to_string(i % 97) + "!", "", ""};
        ZV_CHECK(vault::insert_entry(**l, clock, ***vl, kind, kind == "workspace" ? std::optional(ws) : std::nullopt, b));
      }
      return {};
    });
    // A failed insert stops the program, as figures over a part-filled vault would mean nothing.
    if (!r) std::abort();
  }
};

using bench::report;

// The bench's own measure: every entry opened and parsed, then written as JSON.
double open_and_parse_ms(World& w, bool parse) {
  // With parse false the loop only decrypts, so the gap between the two figures is the cost of
  // parsing and writing JSON.
  return ms_of([&] {
    auto l = w.db().lock("bench");
    auto vl = w.state->lock();
    Json out = Json::array();
    auto st = (*l)->prepare("SELECT vault_id, enc_blob FROM vault_entries WHERE deleted = 0").value();
    while (st.step().value_or(false)) {
      // Each row is opened with the key of its own vault; at() throws if the session holds no key
      // for it.
      auto plain = store::open_sealed((**vl)->vault_keys.at(st.text(0)).view(), st.blob(1));
      if (!plain) std::abort();
      if (!parse) continue;
      auto b = vault::read_entry_blob(plain->view()).value();
      // Only the length of the password goes into the JSON, not its text.
      out.push_back({{"origin", b.origin}, {"username", b.username}, {"length", b.password.size()}});
      // Comes after the push, which still reads the fields.
      b.wipe();
    }
    benchmark::DoNotOptimize(out.dump());
  });
}

void BM_ListAll10000In20Vaults(benchmark::State& state) {
  World w;
  for (int v = 0; v < 20; ++v) w.seed("ws-" + std::to_string(v), 500);
  // The lowest time is kept, so a pass disturbed by other work does not count; 1e9 is simply above
  // any real figure.
  double best = 1e9, own_open = 1e9, own_parse = 1e9;
  std::uint64_t growth = 0, left = 0;
  // Taken once, after seeding, for what stays behind; idle below is taken anew in each pass, for
  // the peak.
  const auto before = resident().first;
  for (auto _ : state) {
    state.PauseTiming();
    // The yardstick is measured untimed in the same pass, so both figures come from the same
    // machine state.
    own_open = std::min(own_open, open_and_parse_ms(w, false));
    own_parse = std::min(own_parse, open_and_parse_ms(w, true));
    const auto idle = resident().first;
    // Must follow the yardstick runs, whose own peak would otherwise be charged to the listing.
    reset_peak();
    state.ResumeTiming();
    best = std::min(best, ms_of([&] {
                      auto r = vault::list_all_credentials(w.db(), *w.state, {});
                      // 10,000 entries cannot fit in fewer than 10,000 bytes, so a shorter answer
                      // is wrong. The answer is freed as the lambda returns, before resident
                      // memory is read again.
                      if (!r || r->text.size() < 10000) std::abort();
                    }));
    const auto [now, peak] = resident();
    // The figures are unsigned, so a peak at or below idle counts as 0 rather than wrapping round.
    growth = std::max(growth, peak > idle ? peak - idle : 0);
    left = now > before ? now - before : 0;
  }
  report(state, best, 80);
  state.counters["own_open_ms"] = own_open;
  state.counters["own_open_parse_ms"] = own_parse;
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  state.counters["left_after_MiB"] = static_cast<double>(left) / (1 << 20);
  // The tighter time limit wins: if the yardstick takes 30 ms, the listing must finish in 60, not
  // 80.
  state.counters["met"] = best <= 80 && best <= 2 * own_parse && growth <= (24u << 20) ? 1 : 0;
}

void BM_ListOneWorkspaceOf1000(benchmark::State& state) {
  World w;
  w.seed("ws-big", 1000);
  // Nine more vaults of 1,000 bring the total to 10,000, so the listing has to pick its tenth out
  // of the rest.
  for (int v = 0; v < 9; ++v) w.seed("ws-" + std::to_string(v), 1000);
  double best = 1e9;
  for (auto _ : state) {
    best = std::min(best, ms_of([&] {
                      auto r = vault::list_credentials(w.db(), *w.state, "ws-big");
                      if (!r) std::abort();
                    }));
  }
  report(state, best, 10);
}

void BM_Import5000Rows(benchmark::State& state) {
  World w;
  double best = 1e9;
  std::uint64_t growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      // Each import starts with an empty table. The inner block drops the lock before the import
      // is given the same database.
      auto l = w.db().lock("bench");
      (void)(*l)->exec("DELETE FROM vault_entries");
    }
    // Rebuilt for every pass, because the import takes the list by move.
    std::vector<vault::ImportItem> items;
    for (int i = 0; i < 5000; ++i)
      items.push_back({"https://s" + std::to_string(i) + ".example.org", "user" + std::to_string(i), "pw-" + std::to_string(i), "", {}, {}});
    // Read after the rows are built, so their memory is not counted as growth.
    const auto idle = resident().first;
    reset_peak();
    state.ResumeTiming();
    best = std::min(best, ms_of([&] {
                      auto r = vault::import_credentials(w.db(), *w.state, "personal", std::nullopt, std::move(items));
                      if (!r || r->imported != 5000) std::abort();
                    }));
    const auto peak = resident().second;
    growth = std::max(growth, peak > idle ? peak - idle : 0);
  }
  report(state, best, 1500);
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  state.counters["met"] = best <= 1500 && growth <= (16u << 20) ? 1 : 0;
}

void BM_Move500(benchmark::State& state) {
  World w;
  w.seed("ws-from", 500);
  // The direction flips after each pass, so the same 500 entries go out and back and no new
  // seeding is needed.
  bool to_personal = true;
  double best = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    // Ids are read again before each move, untimed, so nothing here depends on an id outliving a
    // move.
    std::vector<std::string> ids;
    {
      auto l = w.db().lock("bench");
      auto st = (*l)->prepare("SELECT entry_id FROM vault_entries WHERE deleted = 0").value();
      while (st.step().value_or(false)) ids.push_back(st.text(0));
    }
    state.ResumeTiming();
    best = std::min(best, ms_of([&] {
                      auto r = vault::move_credentials(w.db(), *w.state, ids, to_personal ? "personal" : "workspace",
                                                       std::string("ws-from"));
                      // Anything but all 500 moved ends the program; a partial move would also
                      // spoil the next pass.
                      if (!r || r->moved != 500) std::abort();
                    }));
    to_personal = !to_personal;
  }
  report(state, best, 100);
}

}  // namespace

// Fixed counts spare the library's trial runs, each of which would seed a whole new world.
BENCHMARK(BM_ListAll10000In20Vaults)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ListOneWorkspaceOf1000)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Import5000Rows)->Unit(benchmark::kMillisecond)->Iterations(3);
// Six passes make three moves each way.
BENCHMARK(BM_Move500)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK_MAIN();
