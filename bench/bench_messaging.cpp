// Alerts held during a focus block, and mail-in filing, relinking and the timeline on an
// in-memory account database. Reported, never asserted.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <fstream>

#include "commands/test_app_handle.h"
#include "core/test_support.h"
#include "messaging/chat_poll.h"
#include "messaging/chat_store.h"
#include "messaging/mail_in.h"
#include "messaging/mail_tray.h"
#include "notices/alerts.h"
#include "platform/headless/headless_platform.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "standin_bench.h"
#include "teams/teams.h"

namespace zv {
namespace {

struct World {
  World() {
    auto db = store::open_memory_account_db();
    app.states().emplace<store::DbState>(std::move(*db));
    app.states().manage<platform::Notifier>(std::make_shared<platform::HeadlessNotifier>());
    auto l = app.states().get<store::DbState>().lock("bench");
    (void)(*l)->exec("CREATE TABLE IF NOT EXISTS contacts (id TEXT PRIMARY KEY, workspace_id TEXT, email TEXT)");
  }
  void contacts(int n) {
    auto l = app.states().get<store::DbState>().lock("bench");
    (void)(*l)->exec("BEGIN");
    for (int i = 0; i < n; ++i)
      (void)(*l)->execute("INSERT OR IGNORE INTO contacts VALUES (?1, 'w1', ?2)", "c" + std::to_string(i),
                          "person" + std::to_string(i) + "@x.test");
    (void)(*l)->exec("COMMIT");
  }
  commands::testing::TestApp app;
};

// 10,000 alerts during one focus block: the list stays at 200.
void BM_AlertOrHoldDuringFocus(benchmark::State& state) {
  World w;
  notices::focus_block_active() = true;
  for (auto _ : state) {
    for (int i = 0; i < 10'000; ++i) notices::alert_or_hold(w.app, std::string("Work"), "Task due", "Write it", "alert");
    benchmark::DoNotOptimize(notices::held_alerts().size());
    notices::clear_held_alerts();
  }
  notices::focus_block_active() = false;
}
BENCHMARK(BM_AlertOrHoldDuringFocus)->Unit(benchmark::kMillisecond);

// 1,000 messages filed against 10,000 contacts in one lock span and one transaction.
void BM_FileMailBatch(benchmark::State& state) {
  World w;
  w.contacts(10'000);
  const std::set<std::string> own = {"me@x.test"};
  int round = 0;
  for (auto _ : state) {
    ++round;
    auto l = w.app.states().get<store::DbState>().lock("bench");
    auto index = messaging::read_contact_index(**l);
    (void)(*l)->exec("BEGIN");
    for (int i = 0; i < 1000; ++i) {
      messaging::InboxEmail m{"r" + std::to_string(round) + "-" + std::to_string(i), "me@x.test",
                              {"person" + std::to_string(i * 7) + "@x.test", "stranger@y.test"}, {}, "s", "t",
                              "2026-01-02T03:04:05Z", nullptr};
      benchmark::DoNotOptimize(messaging::match_mail_to_contacts(**l, m, own, "in.zorvane.test", 1, &*index));
    }
    (void)(*l)->exec("COMMIT");
  }
}
BENCHMARK(BM_FileMailBatch)->Unit(benchmark::kMillisecond);

// The relink of a contact's address over 10,000 tray rows.
void BM_RelinkOverTray(benchmark::State& state) {
  World w;
  {
    auto l = w.app.states().get<store::DbState>().lock("bench");
    (void)(*l)->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
        "INSERT INTO contact_emails (id, server_mail_id, direction, from_addr, to_addrs, cc_addrs, created_at) "
        "SELECT 'cem-t' || i || '-tray', 't' || i, 'out', 'me@x.test', '[\"p' || i || '@y.test\"]', '[]', i FROM n");
  }
  for (auto _ : state) messaging::relink_contact_emails(w.app, "c", "nobody@y.test", "w1");
}
BENCHMARK(BM_RelinkOverTray)->Unit(benchmark::kMillisecond);

// A timeline of 500.
void BM_Timeline500(benchmark::State& state) {
  World w;
  {
    auto l = w.app.states().get<store::DbState>().lock("bench");
    (void)(*l)->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
        "INSERT INTO contact_emails (id, workspace_id, contact_id, server_mail_id, direction, from_addr, to_addrs, cc_addrs, "
        "subject, body_text, sent_at, created_at) "
        "SELECT 'cem-m' || i || '-c', 'w1', 'c', 'm' || i, 'out', 'me@x.test', '[\"c@x.test\"]', '[]', 'Subject', "
        "'A body of some length to read', i, i FROM n");
  }
  for (auto _ : state) benchmark::DoNotOptimize(messaging::mail_timeline(w.app, "c"));
}
BENCHMARK(BM_Timeline500)->Unit(benchmark::kMillisecond);

std::int64_t resident_kib() {
  std::ifstream in("/proc/self/statm");
  std::int64_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * 4;
}

// One chat poll with 1,000 updates waiting (two pages) and 50 queued messages, against the
// stand-in on loopback; resident memory after the runs as a counter.
void BM_ChatPollThousandUpdates(benchmark::State& state) {
  zv::testing::TempDir dir{"zv-bench-chat"};
  auto server = bench::start_standin_for_client(dir.path);
  if (!server) {
    state.SkipWithError("no stand-in");
    return;
  }
  auto me = bench::make_bench_account(**server, "me@bench-chat.test");
  auto other = bench::make_bench_account(**server, "other@bench-chat.test");
  {
    auto& ctx = (*server)->context();
    std::lock_guard l(ctx.mutex());
    standin::teams::put_member(ctx.db(), {"W", me.id, "owner", nullptr});
    standin::teams::put_member(ctx.db(), {"W", other.id, "member", nullptr});
  }
  httplib::Client control("127.0.0.1", (*server)->control_port());
  control.set_read_timeout(60, 0);
  auto seed = [&] {
    (void)control.Post("/control/chat/seed", {{"X-Control-Token", (*server)->token()}},
                       Json{{"accountId", other.id}, {"count", 1000}}.dump(), "application/json");
  };
  World w;
  seed();
  const std::string team = [&] {
    auto r = control.Post("/control/chat/messages", {{"X-Control-Token", (*server)->token()}},
                          Json{{"accountId", other.id}, {"workspaceId", "W"}, {"body", "hi"}}.dump(), "application/json");
    return Json::parse(r->body)["conversationId"].get<std::string>();
  }();
  std::int64_t since = 0;
  for (auto _ : state) {
    state.PauseTiming();
    messaging::store_chat_cursor(w.app, since);
    for (int i = 0; i < 50; ++i) (void)messaging::queue_chat_message(w.app, team, std::nullopt, "queued " + std::to_string(i));
    state.ResumeTiming();
    benchmark::DoNotOptimize(messaging::poll_chat_with(w.app, me.token, me.id, RealClock::instance()));
    state.PauseTiming();
    since = messaging::load_chat_cursor(w.app).value_or(0);
    seed();
    state.ResumeTiming();
  }
  state.counters["resident_kib"] = static_cast<double>(resident_kib());
  sync::reset_endpoints();
}
BENCHMARK(BM_ChatPollThousandUpdates)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace zv

BENCHMARK_MAIN();
