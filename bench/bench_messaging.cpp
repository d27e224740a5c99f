// Alerts held during a focus block; mail-in filing, relinking and the timeline on an
// in-memory account database; a chat poll against the stand-in and a page of messages with
// queued ones appended. Reported, never asserted.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/test_support.h"
#include "messaging/chat_poll.h"
#include "messaging/chat_store.h"
#include "messaging/mail_in.h"
#include "messaging/mail_tray.h"
#include "messaging/chat_call.h"
#include "messaging/messaging.h"
#include "notices/alerts.h"
#include "platform/headless/headless_platform.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "standin_bench.h"
#include "sync/account.h"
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

// Bytes in use in the allocator's main arena, which this thread's allocations (the client's:
// the poll runs here) come from; the stand-in's worker threads allocate from arenas of their
// own, so its request log and tables stay out of this figure.
std::int64_t main_arena_in_use_kib() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (!out) return -1;
  malloc_info(0, out);
  std::fclose(out);
  const std::string info(text, size);
  std::free(text);
  const auto heap = info.substr(0, info.find("</heap>"));
  auto number = [&heap](const std::string& tag) -> std::int64_t {
    const auto at = heap.find(tag);
    if (at == std::string::npos) return 0;
    const auto value = heap.find("size=\"", at) + 6;
    return std::strtoll(heap.c_str() + value, nullptr, 10);
  };
  const std::int64_t current = number("<system type=\"current\"");
  const std::int64_t free_fast = number("<total type=\"fast\"");
  const std::int64_t free_rest = number("<total type=\"rest\"");
  return (current - free_fast - free_rest) / 1024;
}

// One chat poll with 1,000 updates waiting (two pages) and 50 queued messages, against the
// stand-in on loopback, 100 times; resident memory after the runs and its growth from the
// tenth poll on as counters. The stand-in runs in this process, so its request log (the
// latest 20,000 requests with their headers) grows within those figures.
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
  std::int64_t warmed = 0;
  std::int64_t warmed_heap = 0;
  int polls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    messaging::store_chat_cursor(w.app, since);
    for (int i = 0; i < 50; ++i) (void)messaging::queue_chat_message(w.app, team, std::nullopt, "queued " + std::to_string(i));
    state.ResumeTiming();
    benchmark::DoNotOptimize(messaging::poll_chat_with(w.app, me.token, me.id, RealClock::instance()));
    state.PauseTiming();
    since = messaging::load_chat_cursor(w.app).value_or(0);
    if (++polls == 10) {
      warmed = resident_kib();
      warmed_heap = main_arena_in_use_kib();
    }
    seed();
    state.ResumeTiming();
  }
  state.counters["resident_kib"] = static_cast<double>(resident_kib());
  // From the tenth poll on, once the allocator's per-thread arenas of the stand-in's workers
  // hold a page each.
  state.counters["growth_after_10_kib"] = static_cast<double>(resident_kib() - warmed);
  // The client's own share of that: what this thread's arena holds more after the tenth poll.
  state.counters["client_heap_growth_after_10_kib"] = static_cast<double>(main_arena_in_use_kib() - warmed_heap);
  sync::reset_endpoints();
}
BENCHMARK(BM_ChatPollThousandUpdates)->Unit(benchmark::kMillisecond)->Iterations(100);

// A loopback server answering one conversation's page of 500 messages, for what
// `chat_messages` costs beyond its request.
struct PageServer {
  PageServer() {
    Json list = Json::array();
    for (int i = 1; i <= 500; ++i)
      list.push_back({{"id", "m" + std::to_string(i)}, {"conversationId", "C"}, {"seq", i}, {"senderId", "other"},
                      {"kind", "text"}, {"body", "A message of an ordinary length, said in the team channel " + std::to_string(i)},
                      {"createdAt", 1'700'000'000'000 + i}, {"editedAt", nullptr}, {"deleted", false}});
    page = Json{{"messages", list}, {"hasMore", true}}.dump();
    http.Get("/v1/chat/conversations/C/messages", [this](const httplib::Request&, httplib::Response& res) {
      // Named with its charset, the reply goes out uncompressed, as the stand-in's do.
      res.set_content(page, "application/json; charset=utf-8");
    });
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sync::Endpoints e;
    e.api = "http://127.0.0.1:" + std::to_string(port);
    e.identity = e.api;
    sync::set_endpoints(e);
  }
  ~PageServer() {
    http.stop();
    thread.join();
    sync::reset_endpoints();
  }
  httplib::Server http;
  std::string page;
  int port = 0;
  std::thread thread;
};

// The request alone: the page fetched and read.
void BM_ChatMessagesRequestOnly(benchmark::State& state) {
  PageServer server;
  for (auto _ : state) benchmark::DoNotOptimize(messaging::chat_call("GET", "/v1/chat/conversations/C/messages", std::nullopt, "t"));
}
BENCHMARK(BM_ChatMessagesRequestOnly)->Unit(benchmark::kMillisecond);

// `chat_messages` through the dispatcher: the same page with 50 queued messages appended.
// Its time less the request's is what the command adds.
void BM_ChatMessages500With50Queued(benchmark::State& state) {
  PageServer server;
  World w;
  sync::register_account_state(w.app.states(), sync::ServerSession{"t", "me", "me@x.test"});
  commands::Dispatcher d(2, &w.app);
  messaging::register_messaging_module(d, w.app.states());
  for (int i = 0; i < 50; ++i) (void)messaging::queue_chat_message(w.app, "C", std::nullopt, "queued " + std::to_string(i));
  for (auto _ : state) {
    auto r = d.call("chat_messages", {{"id", "C"}});
    if (!r || (*r)["messages"].size() != 550) {
      state.SkipWithError(r ? "the page does not hold 550 messages" : r.error().message.c_str());
      break;
    }
  }
  d.shutdown();
}
BENCHMARK(BM_ChatMessages500With50Queued)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zv

BENCHMARK_MAIN();
