// Password sharing's costs: re-keying a team vault of 1,000 entries and 50 members in one
// transaction under 150 ms (peak resident growth within 8 MiB); a reconcile pass over 20
// team vaults of 50 members against the in-process stand-in under 500 ms; the sharing status
// of a team of 500 members under 50 ms; backfilling a shared vault of 10,000 entries in 20
// pages under 1 s (peak growth within 8 MiB, back after). Each benchmark reports its figure,
// the target and whether it is met.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/encode.h"
#include "core/test_support.h"
#include "process_memory.h"
#include "standin_bench.h"
#include "store/crypto.h"
#include "store/workspaces.h"
#include "sync/account.h"
#include "sync/round.h"
#include "sync/session.h"
#include "vault/entry_blob.h"
#include "vault/sharing.h"
#include "store/settings.h"
#include "vault/vault.h"
#include "vault_world.h"

namespace {
using namespace zv;
using bench::ms_of;
using bench::report;
using bench::reset_peak;
using bench::resident;

std::string site_blob(const store::SecretBytes& key, int i) {
  const vault::EntryBlob b{"https://site" + std::to_string(i) + ".example.com/login", "user" + std::to_string(i),
                           "password " + std::to_string(i), "", ""};
  return store::seal(key.view(), vault::write_entry_blob(b)).value();
}

// A team vault of this workspace, owned here, its key in the session: the vault id.
std::string own_team_vault(bench::VaultWorld& w, const std::string& ws) {
  auto l = w.db().lock("bench");
  auto vl = w.state->lock();
  auto id = vault::create_vault_with_keys(**l, w.clock, ***vl, "team", ws);
  if (!id) std::abort();
  (void)(*l)->execute("UPDATE vaults SET origin = 'mine' WHERE vault_id = ?1", *id);
  return *id;
}

void BM_RotateTeamVault1000Entries50Members(benchmark::State& state) {
  bench::VaultWorld w("share-rotate", false);
  w.open_session();
  const auto tv = own_team_vault(w, "ws-r");
  {
    auto l = w.db().lock("bench");
    auto vl = w.state->lock();
    const auto& key = (***vl).vault_keys.at(tv);
    (void)(*l)->exec("BEGIN");
    for (int i = 0; i < 1000; ++i)
      (void)(*l)->execute("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) VALUES (?1, ?2, ?3, 1)",
                          "e" + std::to_string(i), tv, store::Blob{site_blob(key, i)});
    (void)(*l)->exec("COMMIT");
  }
  std::vector<vault::MemberKey> members;
  for (int i = 0; i < 50; ++i)
    members.push_back({"m" + std::to_string(i), store::generate_key_pair().value().public_key});
  if (!vault::rotate_team_vault(w.db(), w.vault(), {{tv, members, {}, members, false}})) std::abort();

  // Each run takes the next member away, so every run is a real re-keying of the vault.
  double best = 1e9;
  std::uint64_t growth = 0;
  std::size_t gone = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string revoked = members[gone].account_id;
    const std::vector<vault::MemberKey> staying(members.begin() + static_cast<std::ptrdiff_t>(gone) + 1, members.end());
    ++gone;
    const auto idle = resident().first;
    reset_peak();
    state.ResumeTiming();
    best = std::min(best, ms_of([&] {
                      auto r = vault::rotate_team_vault(w.db(), w.vault(), {{tv, {}, {revoked}, staying, true}});
                      if (!r || r->rotated != 1 || r->cards.at(0).items.size() != 1000) std::abort();
                    }));
    const auto peak = resident().second;
    growth = std::max(growth, peak > idle ? peak - idle : 0);
  }
  report(state, best, 150);
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  state.counters["met"] = best <= 150 && growth <= (8u << 20) ? 1 : 0;
}

// The bench account signed in against the in-process stand-in, with an open vault and the
// workspace tables; the stand-in's control face for seeding teams and keys.
struct SharedWorld : bench::VaultWorld {
  explicit SharedWorld(const char* name) : VaultWorld(name, false), server_dir(std::string("zv-bench-") + name) {
    auto s = bench::start_standin_for_client(server_dir.path);
    if (!s) std::abort();
    server = std::move(*s);
    me = bench::make_bench_account(*server, "owner@share.bench");
    {
      auto l = db().lock("bench");
      l->set_account_id(me.id);
      if (!store::create_workspace_tables(**l)) std::abort();
      (void)store::set_app_setting(**l, "pwshare_consent_ack", "1");
    }
    sync::register_account_state(app->states(), sync::ServerSession{me.token, me.id, "owner@share.bench"});
    // The session belongs to the signed-in account's database.
    auto vl = state->lock();
    auto pair = store::generate_key_pair().value();
    vault::install_session(*state, *vl, store::random_key().value(), std::move(pair.secret_key), {}, me.id);
  }
  ~SharedWorld() { sync::reset_endpoints(); }

  Json control(const std::string& method, const std::string& path, const Json& body) {
    httplib::Client c("127.0.0.1", server->control_port());
    c.set_read_timeout(30, 0);
    httplib::Headers h{{"X-Control-Token", server->token()}};
    auto r = method == "PUT" ? c.Put(path, h, body.dump(), "application/json")
                             : c.Post(path, h, body.dump(), "application/json");
    if (!r || r->status >= 300) {
      std::fprintf(stderr, "%s %s: %s\n", method.c_str(), path.c_str(), r ? r->body.substr(0, 300).c_str() : "no reply");
      std::abort();
    }
    return Json::parse(r->body);
  }
  // A team owned here whose members may all share; the member account ids.
  std::vector<std::string> team(const std::string& ws, int n) {
    Json members = Json::array();
    for (int i = 0; i < n; ++i)
      members.push_back({{"email", "m" + std::to_string(i) + "@share.bench"}, {"role", "member"},
                         {"permissions", {{"shareCreds", true}}}});
    const Json r = control("POST", "/control/teams", {{"workspaceId", ws}, {"name", ws}, {"owner", me.id}, {"members", members}});
    std::vector<std::string> ids;
    for (const auto& [email, id] : r["accounts"].items())
      if (id != me.id) ids.push_back(id);
    {
      auto l = db().lock("bench");
      (void)(*l)->execute("INSERT OR IGNORE INTO workspaces (id, name) VALUES (?1, ?1)", ws);
    }
    return ids;
  }
  void publish(const std::vector<std::string>& ids) {
    for (const auto& id : ids)
      control("PUT", "/control/vault/member-key",
              {{"accountId", id}, {"publicKey", encode_base64(store::generate_key_pair().value().public_key)}});
  }

  testing::TempDir server_dir;
  std::unique_ptr<standin::StandIn> server;
  bench::BenchAccount me;
};

void BM_PassOver20TeamVaultsOf50Members(benchmark::State& state) {
  SharedWorld w("share-pass");
  std::vector<std::string> everyone;
  for (int t = 0; t < 20; ++t) {
    const auto ids = w.team("ws-" + std::to_string(t), 50);
    if (t == 0) everyone = ids;  // the same 50 people in every team
    own_team_vault(w, "ws-" + std::to_string(t));
  }
  w.publish(everyone);
  // The first pass pins every member and seals the 20 keys to each of them.
  const double first = ms_of([&] {
    auto r = vault::pwshare_reconcile(*w.app);
    if (!r || r->wrapped != 1000) std::abort();
  });
  double best = 1e9;
  for (auto _ : state) {
    best = std::min(best, ms_of([&] {
                      auto r = vault::pwshare_reconcile(*w.app);
                      if (!r || r->wrapped != 0 || r->waiting != 0 || r->blocked != 0) std::abort();
                    }));
  }
  report(state, best, 500);
  state.counters["first_pass_ms"] = first;
  state.counters["met"] = best <= 500 && first <= 500 ? 1 : 0;
}

void BM_StatusOf500Members(benchmark::State& state) {
  SharedWorld w("share-status");
  w.publish(w.team("ws-big", 500));
  own_team_vault(w, "ws-big");
  if (!vault::pwshare_reconcile(*w.app)) std::abort();  // pinned and wrapped: every member "granted"
  double best = 1e9;
  for (auto _ : state) {
    best = std::min(best, ms_of([&] {
                      auto s = vault::pwshare_status(*w.app, "ws-big");
                      if (!s || (*s)["members"].size() != 500 || (*s)["members"][499]["state"] != "granted") std::abort();
                    }));
  }
  report(state, best, 50);
}

void BM_Backfill10000EntriesIn20Pages(benchmark::State& state) {
  SharedWorld w("share-backfill");
  // Another owner's team vault, shared with the bench account: header, wrap, entries.
  const auto other = bench::make_bench_account(*w.server, "other@share.bench");
  w.control("POST", "/control/teams",
            {{"workspaceId", "ws-b"}, {"owner", other.id},
             {"members", Json::array({{{"accountId", w.me.id}, {"role", "member"}, {"permissions", {{"shareCreds", true}}}}})}});
  const auto key = store::random_key().value();
  w.control("POST", "/control/vault/" + other.id + "/push",
            {{"vaults", Json::array({{{"vaultId", "tv-b"}, {"kind", "team"}, {"workspaceId", "ws-b"},
                                      {"inheritParent", false}, {"deleted", false}, {"updatedAt", 5}}})},
             {"keys", Json::array({{{"vaultId", "tv-b"}, {"recipientAccountId", w.me.id},
                                    {"wrappedVk", encode_base64(std::string(72, 'w'))}, {"deleted", false}, {"updatedAt", 5}}})},
             {"entries", Json::array()}});
  // In pushes of 500, as a device sends them.
  for (int from = 0; from < 10000; from += 500) {
    Json entries = Json::array();
    for (int i = from; i < from + 500; ++i)
      entries.push_back({{"entryId", "be-" + std::to_string(i)}, {"vaultId", "tv-b"},
                         {"encBlob", encode_base64(site_blob(key, i))}, {"updatedAt", 10 + i}, {"deleted", false}});
    w.control("POST", "/control/vault/" + other.id + "/push",
              {{"vaults", Json::array()}, {"keys", Json::array()}, {"entries", entries}});
  }
  w.control("PUT", "/control/vault/backfill-page-size", {{"size", 500}});
  {
    auto l = w.db().lock("bench");
    (void)(*l)->exec("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, updated_at, dirty, origin) "
                     "VALUES ('tv-b', 'local', 'team', 'ws-b', 1, 5, 0, 'shared')");
  }
  sync::RoundContext ctx{*w.app, w.me.token, w.me.id, {}, w.clock};
  auto start_over = [&] {
    auto l = w.db().lock("bench");
    (void)(*l)->exec("DELETE FROM vault_entries WHERE vault_id = 'tv-b';"
                     "INSERT INTO vault_sync_state (k, v) VALUES ('backfill_tv-b', '1') ON CONFLICT(k) DO UPDATE SET v = '1'");
  };
  auto filled = [&] {
    auto l = w.db().lock("bench");
    return (*l)->query_value<std::int64_t>("SELECT COUNT(*) FROM vault_entries WHERE vault_id = 'tv-b' AND deleted = 0")
        .value()
        .value_or(0);
  };
  double best = 1e9;
  std::uint64_t growth = 0, left = 0;
  bool first = true;
  for (auto _ : state) {
    state.PauseTiming();
    start_over();
    const auto idle = resident().first;
    reset_peak();
    state.ResumeTiming();
    best = std::min(best, ms_of([&] { vault::run_team_vault_phases(ctx); }));
    state.PauseTiming();
    if (const auto n = filled(); n != 10000) {
      std::fprintf(stderr, "backfilled %lld of 10000 entries\n", static_cast<long long>(n));
      std::abort();
    }
    const auto [now, peak] = resident();
    growth = std::max(growth, peak > idle ? peak - idle : 0);
    // The first run fills the connection's page cache and the allocator's pools; "back
    // after" is judged on the runs after it.
    if (!first) left = std::max(left, now > idle ? now - idle : 0);
    first = false;
    state.ResumeTiming();
  }
  report(state, best, 1000);
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  state.counters["left_after_MiB"] = static_cast<double>(left) / (1 << 20);
  state.counters["met"] = best <= 1000 && growth <= (8u << 20) && left <= (1u << 20) ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_RotateTeamVault1000Entries50Members)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PassOver20TeamVaultsOf50Members)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StatusOf500Members)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Backfill10000EntriesIn20Pages)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
