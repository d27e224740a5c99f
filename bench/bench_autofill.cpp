// Filling saved sign-ins, over 10,000 entries in 20 vaults: credential_for_fill (the
// automatic fill's lookup) and origin_has_credential (the toolbar key's question) under
// 1 ms each with the session's site index warm, for a hit and for a page nothing was saved
// for; the index built again after a change under 40 ms, the first one's resident growth
// within 4 MiB (a lock ends it with the session); and the main thread's share of a "scan"
// report (the checks and the hand-over to the worker pool) under 0.2 ms. Each benchmark
// reports its figure, the target and whether it is met.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <asio/thread_pool.hpp>
#include <string>

#include "platform/headless/headless_shell.h"
#include "platform/headless/headless_tab_view.h"
#include "process_memory.h"
#include "store/transaction.h"
#include "vault/autofill.h"
#include "vault/credentials.h"
#include "vault/entry_blob.h"
#include "vault_world.h"
#include "webviews/page_channel.h"
#include "webviews/tab_views.h"

namespace {
using namespace zv;
using bench::ms_of;
using bench::report;

const std::string kWs = "11111111-1111-4111-8111-111111111111";

// Twenty vaults of 500 sign-ins: the workspace's own, its tree vault, the two personal
// ones (all four seen from the workspace) and sixteen other workspaces' vaults.
struct World : bench::VaultWorld {
  World() : VaultWorld("autofill", false) {
    open_session();
    seed("workspace", kWs);
    seed("tree", kWs);
    seed("personal_xteam", std::nullopt);
    seed("personal", std::nullopt);
    for (int v = 0; v < 16; ++v) seed("workspace", "22222222-2222-4222-8222-" + std::to_string(100000000000 + v));
  }
  void seed(const std::string& kind, const std::optional<std::string>& ws) {
    auto l = db().lock("bench");
    auto vl = state->lock();
    auto r = store::in_transaction(**l, [&]() -> Result<void> {
      for (int i = 0; i < 500; ++i) {
        vault::EntryBlob b{"https://s" + std::to_string(n % 3000) + ".example.com", "user" + std::to_string(n),
                           "Pass-word-" + std::to_string(n % 97) + "!", "", ""};
        ++n;
        ZV_CHECK(vault::insert_entry(**l, clock, ***vl, kind, ws, b));
      }
      return {};
    });
    if (!r) std::abort();
  }
  int n = 0;
};

// The best of the runs of `f`, in milliseconds.
template <typename F>
double best_ms(benchmark::State& state, F&& f) {
  double best = 1e9;
  for (auto _ : state) best = std::min(best, ms_of(f));
  return best;
}

void BM_CredentialForFill(benchmark::State& state) {
  World w;
  // Entry 0 of the workspace's own vault; and a site nothing was saved for.
  const std::string origin = state.range(0) ? "https://s0.example.com" : "https://nothing.example.net";
  const double ms = best_ms(state, [&] {
    auto c = vault::credential_for_fill(*w.app, kWs, origin, true);
    if (state.range(0) != c.has_value()) std::abort();
    benchmark::DoNotOptimize(c);
  });
  report(state, ms, 1);
}

void BM_OriginHasCredential(benchmark::State& state) {
  World w;
  w.app->states().emplace<webviews::WebviewsState>(w.clock);
  w.open_commands();
  vault::register_fill_module(*w.dispatcher, *w.app);
  const std::string origin = state.range(0) ? "https://s0.example.com" : "https://nothing.example.net";
  const double ms = best_ms(state, [&] {
    auto r = w.dispatcher->call("origin_has_credential", Json{{"workspaceId", kWs}, {"origin", origin}});
    if (!r || *r != Json(state.range(0) != 0)) std::abort();
  });
  report(state, ms, 1);
}

// The first lookup after a change builds the index again from every entry.
void BM_SiteIndexAfterAChange(benchmark::State& state) {
  World w;
  if (!vault::credential_for_fill(*w.app, kWs, "https://s0.example.com", true)) std::abort();
  double best = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto l = w.db().lock("bench");
      if (!(*l)->exec("UPDATE vault_entries SET updated_at = updated_at + 1 WHERE rowid = 1")) std::abort();
    }
    state.ResumeTiming();
    best = std::min(best, ms_of([&] {
                      if (!vault::credential_for_fill(*w.app, kWs, "https://s0.example.com", true)) std::abort();
                    }));
  }
  report(state, best, 40);
}

// What the first index of a session holds on to: the resident growth of the first lookup
// (the entries' pages are already in the database's cache from the seeding).
void BM_SiteIndexMemory(benchmark::State& state) {
  World w;
  std::uint64_t growth = 0;
  for (auto _ : state) {
    {
      auto vl = w.state->lock();
      (**vl)->site_index.reset();
    }
    malloc_trim(0);
    const auto idle = bench::resident().first;
    bench::reset_peak();
    if (!vault::credential_for_fill(*w.app, kWs, "https://s0.example.com", true)) std::abort();
    const auto now = bench::resident().first;
    growth = std::max(growth, now > idle ? now - idle : 0);
  }
  state.counters["growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  state.counters["target_MiB"] = 4;
  state.counters["met"] = growth <= (4u << 20) ? 1 : 0;
}

// The main thread's part of a "scan": the channel's checks, the handler's reading of the
// report and the hand-over; the lookup and the fill run on the pool meanwhile.
void BM_ScanOnTheMainThread(benchmark::State& state) {
  World w;
  w.app->states().emplace<webviews::WebviewsState>(w.clock);
  w.open_commands();
  vault::register_fill_module(*w.dispatcher, *w.app);
  platform::WindowOptions o;
  o.label = "ws_" + kWs;
  if (!w.app->shell_.create_window(o)) std::abort();
  platform::TabViewOptions t;
  t.label = "tab_bench";
  t.kind = platform::TabViewKind::Web;
  auto view = w.app->shell_.create_tab_view(o.label, t, {});
  if (!view) std::abort();
  w.app->shell_.tab_view(t.label)->page_changes_address("https://s0.example.com/login");
  auto& channel = webviews::webviews_state(w.app->states()).channel;
  const std::string text =
      R"({"t":"scan","pw":true,"user":true,"fillable":true,"inputs":2,"shadow":0,"frames":0})";
  webviews::PageSender sender{w.app.get(), *view, "aaaaaaaa-0000-4000-8000-000000000001", kWs,
                              platform::ScriptWorld::Isolated, "https://s0.example.com/login", "https://s0.example.com"};
  const double ms = best_ms(state, [&] {
    if (!channel.dispatch(sender, text)) std::abort();
  });
  report(state, ms, 0.2);
}

}  // namespace

BENCHMARK(BM_CredentialForFill)->Arg(1)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OriginHasCredential)->Arg(1)->Arg(0)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiteIndexAfterAChange)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiteIndexMemory)->Iterations(3);
BENCHMARK(BM_ScanOnTheMainThread)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
