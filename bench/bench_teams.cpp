// Teams benchmarks: the strict read and write of a 500-member roster (target: under 2 ms),
// `team_roster` of a 500-member team against the in-process stand-in (target: median under
// 15 ms) and the member-count cache over 200 unchanged memberships (target: under 1 ms).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/standin.h"
#include "standin_bench.h"
#include "core/test_support.h"
#include "store/account_db.h"
#include "store/db_key.h"
#include "store/db_state.h"
#include "sync/account.h"
#include "sync/api.h"
#include "sync/session.h"
#include "sync/strict.h"
#include "sync/team_records.h"
#include "sync/teams.h"

namespace {

using namespace zv;

// Builds a reply in which member 0 is the owner and the rest are plain members. The index is
// padded to eight digits, so member 7 gets an id starting with 00000007, and every second member
// has the kpi permission.
Json roster_body(int members) {
  Json active = Json::array();
  for (int i = 0; i < members; ++i)
    active.push_back({{"accountId", fmt::format("{:08d}-0000-4000-8000-000000000000", i)},
                      {"email", fmt::format("person{}@team.test", i)},
                      {"name", fmt::format("Person {}", i)},
                      {"role", i == 0 ? "owner" : "member"},
                      {"permissions", {{"calendar", "rw"}, {"projects", "rw"}, {"files", "read"}, {"kpi", i % 2 == 0}}},
                      {"budgetHours", 40}});
  return {{"canManage", true}, {"myRole", "owner"}, {"activeMembers", active}, {"pending", Json::array()},
          {"inactive", Json::array()}};
}

// The reader and the writer (the value the command hands over); with `text` also the
// JSON text the bridge makes of it, for comparison.
void BM_RosterReadWrite500(benchmark::State& state) {
  // The text is made once before the loop, so building it is not part of the measured time.
  const std::string body = roster_body(500).dump();
  for (auto _ : state) {
    auto r = sync::parse_roster_reply(body);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    // The records are moved into the writer and are used up by it, which is why every iteration
    // parses the body again.
    auto out = sync::to_json(std::move(*r));
    // The argument is 0 or 1, and only 1 adds the dump. The difference between the two runs is the
    // cost of making the text.
    if (state.range(0) != 0) {
      auto text = out.dump();
      benchmark::DoNotOptimize(text);
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RosterReadWrite500)->ArgName("text")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The parts of the above apart: the strict tree alone, and the records read from it.
void BM_RosterStrictTree500(benchmark::State& state) {
  const std::string body = roster_body(500).dump();
  for (auto _ : state) {
    auto tree = sync::strict::parse(body);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_RosterStrictTree500)->Unit(benchmark::kMillisecond);

// Reads the same body without writing it back, so the gap to the run with text 0 above is the cost
// of to_json.
void BM_RosterRead500(benchmark::State& state) {
  const std::string body = roster_body(500).dump();
  for (auto _ : state) {
    auto r = sync::parse_roster_reply(body);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RosterRead500)->Unit(benchmark::kMillisecond);

// `team_roster` through the dispatcher, the stand-in holding a team of 500.
void BM_TeamRoster500(benchmark::State& state) {
  // Declared before the server and the app, so both directories outlive what works in them.
  testing::TempDir data("zv-bench-teams"), server_dir("zv-bench-standin");
  auto server = bench::start_standin_for_client(server_dir.path);
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  std::vector<std::string> accounts;
  std::string token;
  {
    auto& ctx = (*server)->context();
    // Held only for this block and released before the control requests go to the same server.
    std::lock_guard l(ctx.mutex());
    for (int i = 0; i < 500; ++i)
      accounts.push_back(
          ctx.create_identity(fmt::format("person{}@team.test", i), "password1", true, Json::object()).value());
    // The session belongs to account 0, which is made the owner below. The client state gets the
    // same token and account id.
    token = ctx.create_session(accounts[0]);
  }
  {
    httplib::Client c("127.0.0.1", (*server)->control_port());
    const httplib::Headers h{{"X-Control-Token", (*server)->token()}};
    // Replies are ignored here, but a member that was not added shows up later, because the loop
    // demands exactly 500 active members.
    for (std::size_t i = 0; i < accounts.size(); ++i)
      (void)c.Put("/control/teams/members", h,
                  Json{{"workspaceId", "W"}, {"accountId", accounts[i]}, {"role", i == 0 ? "owner" : "member"}}.dump(),
                  "application/json");
  }
  commands::testing::TestApp app(data.path);
  app.states().emplace<store::DbState>(store::open_memory_account_db().value());
  sync::register_account_state(app.states(), sync::ServerSession{token, accounts[0], "person0@team.test"});
  commands::Dispatcher d(2, &app);
  sync::register_team_commands(d, app.states());
  for (auto _ : state) {
    auto r = d.call("team_roster", {{"workspaceId", "W"}});
    // The error case is tested first, so the reply is looked into only when there is one.
    if (!r || (*r)["activeMembers"].size() != 500) {
      state.SkipWithError(r ? "the roster is not the team of 500" : r.error().message.c_str());
      break;
    }
  }
  // A failed call leaves the loop with break and not return, so the shutdown and the endpoint
  // reset run on that path too.
  d.shutdown();
  sync::reset_endpoints();
}
BENCHMARK(BM_TeamRoster500)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CacheMemberCounts200Unchanged(benchmark::State& state) {
  testing::TempDir dir("zv-bench-counts");
  sync::register_team_schema_steps();
  auto db = store::open_account_db(dir.path, "bench", store::DbKey::from_hex(std::string(64, 'd')).value()).value();
  std::vector<std::pair<std::string, std::uint32_t>> pairs;
  // Counts run from 1 to 7 and are never 0; ws-8, for example, gets 8 % 7 + 1 = 2.
  for (int i = 0; i < 200; ++i) pairs.emplace_back(fmt::format("ws-{}", i), static_cast<std::uint32_t>(i % 7 + 1));
  // The first fill has to write all 200 rows. Without that check, a later result of 0 would not
  // prove that unchanged counts are skipped.
  if (auto first = sync::cache_member_counts(db, pairs, 1); !first || *first != 200) {
    state.SkipWithError("the first fill did not write every count");
    return;
  }
  for (auto _ : state) {
    // The pairs are the same and only the last argument differs from the first fill, 2 instead of
    // 1. The result must still be 0, so that argument alone must not count as a change.
    auto r = sync::cache_member_counts(db, pairs, 2);
    if (!r || *r != 0) {
      state.SkipWithError("unchanged counts were written");
      break;
    }
  }
}
BENCHMARK(BM_CacheMemberCounts200Unchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
