// Change journal benchmarks on an encrypted account file: the cost the triggers add to a
// write (targets: under 10 µs more per row inside a transaction; at most twice the time
// without them in autocommit), and a push of 10,000 journalled rows to the in-process
// stand-in (target: under 1 s); a pull of 10,000 changes (target: under 1 s); and the
// peak resident memory of a 100,000-change pull, each in a process of its own, against a
// 10,000-change one (target: within 10 %: a pull holds one page at a time).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "commands/test_app_handle.h"
#include "core/standin.h"
#include "standin_bench.h"
#include "core/test_support.h"
#include "process_memory.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "store/db_state.h"
#include "store/workspaces.h"
#include "sync/api.h"
#include "sync/pull.h"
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
  auto server = bench::start_standin_for_client(server_dir.path);
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  const auto [account, token] = bench::make_bench_account(**server, "bench@push.test");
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

// The stand-in with one signed-in account per name, seeded with `count` stickies each.
struct PullWorld {
  testing::TempDir server_dir{"zv-bench-standin"};
  std::unique_ptr<standin::StandIn> server;
  std::string api;

  bool start() {
    auto s = standin::StandIn::start({.data_dir = server_dir.path});
    if (!s) return false;
    server = std::move(*s);
    api = "http://127.0.0.1:" + std::to_string(server->api_port());
    return true;
  }
  // The account id and a token of a new account holding `count` changes.
  std::pair<std::string, std::string> account(const std::string& email, int count) {
    const auto [id, token] = bench::make_bench_account(*server, email);
    httplib::Client c("127.0.0.1", server->control_port());
    c.set_read_timeout(600, 0);
    const httplib::Headers h{{"X-Control-Token", server->token()}};
    const std::string ws = "W-" + id;
    (void)c.Put("/control/teams/members", h, Json{{"workspaceId", ws}, {"accountId", id}, {"role", "owner"}}.dump(),
                "application/json");
    (void)c.Post("/control/sync/seed", h, Json{{"workspaceId", ws}, {"collection", "stickies"}, {"count", count}}.dump(),
                 "application/json");
    return {id, token};
  }
};

// Pulls everything the account has into a fresh account file; the count, or -1.
std::int64_t pull_into_fresh_db(const std::string& api, const std::string& account, const std::string& token) {
  testing::TempDir data("zv-bench-pull");
  sync::Endpoints e;
  e.api = api;
  e.identity = api;
  sync::set_endpoints(e);
  commands::testing::TestApp app(data.path);
  auto& db = app.states().emplace<store::DbState>(open_db(data, true));
  db.lock("bench")->set_account_id(account);
  auto& session = app.states().emplace<sync::SyncSession>();
  **session.slot.lock() = sync::ServerSession{token, account, "bench@pull.test"};
  auto r = sync::pull_changes(app, db, session);
  return r ? static_cast<std::int64_t>(*r) : -1;
}

// 10,000 changes pulled in 10 pages into an empty account file.
void BM_Pull10000(benchmark::State& state) {
  PullWorld world;
  if (!world.start()) {
    state.SkipWithError("no stand-in");
    return;
  }
  const auto [account, token] = world.account("bench@pull.test", 10000);
  for (auto _ : state) {
    if (pull_into_fresh_db(world.api, account, token) != 10000) state.SkipWithError("not every change arrived");
  }
  sync::reset_endpoints();
}
BENCHMARK(BM_Pull10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The child's side: pull, then print the peak resident set in KiB.
int pull_child(char** argv) {
  const auto n = pull_into_fresh_db(argv[2], argv[3], argv[4]);
  std::printf("%lld %llu kB\n", static_cast<long long>(n),
              static_cast<unsigned long long>(zv::bench::resident().second / 1024));
  return n < 0 ? 1 : 0;
}

// Runs this program as a child pulling the account; its peak resident set in KiB, or -1.
long peak_of_child_pull(const std::string& api, const std::string& account, const std::string& token,
                        std::int64_t expected) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args{self, "--pull-child", api, account, token};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; spawned == 0 && (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  long long pulled = -1, kib = -1;
  if (std::sscanf(text.c_str(), "%lld %lld", &pulled, &kib) != 2 || pulled != expected) return -1;
  return static_cast<long>(kib);
}

// Peak memory of a 100,000-change pull against a 10,000-change one, each in its own process.
void BM_PullPeakMemory(benchmark::State& state) {
  PullWorld world;
  if (!world.start()) {
    state.SkipWithError("no stand-in");
    return;
  }
  const auto small = world.account("small@pull.test", 10000);
  const auto large = world.account("large@pull.test", 100000);
  long small_kib = 0, large_kib = 0;
  for (auto _ : state) {
    small_kib = peak_of_child_pull(world.api, small.first, small.second, 10000);
    large_kib = peak_of_child_pull(world.api, large.first, large.second, 100000);
    if (small_kib <= 0 || large_kib <= 0) state.SkipWithError("a child pull failed");
  }
  state.counters["peak_10k_kib"] = static_cast<double>(small_kib);
  state.counters["peak_100k_kib"] = static_cast<double>(large_kib);
  state.counters["ratio"] = small_kib > 0 ? static_cast<double>(large_kib) / static_cast<double>(small_kib) : 0;
}
BENCHMARK(BM_PullPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--pull-child") return pull_child(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
