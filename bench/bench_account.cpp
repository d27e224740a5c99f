// Account benchmarks: a sign-in on an existing account database against the in-process
// stand-in (target: median under 80 ms), and api_post on a kept-alive loopback connection
// (target: under 2 ms).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>
#include <thread>

#include "commands/dispatcher.h"
#include "commands/test_app_handle.h"
#include "core/standin.h"
#include "standin_bench.h"
#include "core/test_support.h"
#include "platform/protect.h"
#include "store/account_db.h"
#include "store/db_state.h"
#include "sync/account.h"
#include "sync/api.h"
#include "sync/session.h"

namespace {

using namespace zv;

// The listener thread takes the server by reference, so the function stops the server and joins
// the thread before either goes out of scope.
void BM_ApiPostKeptAlive(benchmark::State& state) {
  httplib::Server server;
  server.Post("/v1/p", [](const httplib::Request&, httplib::Response& res) { res.set_content("{\"ok\":true}", "application/json"); });
  // With Nagle's algorithm on, a small reply can wait for the client's delayed acknowledgement,
  // which could swamp a 2 ms target.
  server.set_tcp_nodelay(true);
  // Binding comes before the thread starts, so the port is known here for the address below.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/p";
  const Json body = {{"k", "v"}};
  (void)sync::api_post(url, "token", body);  // opens the connection
  for (auto _ : state) {
    auto r = sync::api_post(url, "token", body);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  // listen_after_bind returns once the server is stopped; without this the join would never end.
  server.stop();
  t.join();
}
BENCHMARK(BM_ApiPostKeptAlive)->Unit(benchmark::kMicrosecond);

void BM_SyncSignIn(benchmark::State& state) {
  // Declared first, the two directories are destroyed last, after the server and the app that use
  // them.
  testing::TempDir data("zv-bench-account"), server_dir("zv-bench-standin");
  auto server = bench::start_standin_for_client(server_dir.path);
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  sync::register_sync_schema_steps();
  auto protector = platform::make_key_protector(std::string(32, 'k'), "bench key");
  commands::testing::TestApp app(data.path);
  app.states().emplace<store::DbState>(*store::open_memory_account_db());
  sync::register_account_state(app.states(), std::nullopt);
  // The hook holds the protector by reference, which works because the protector is declared
  // before the app and so outlives it.
  sync::account_hooks(app.states()).load_db_key = [&](const std::filesystem::path& dir) {
    return store::load_db_key(dir, *protector);
  };
  commands::Dispatcher d(2, &app);
  sync::register_account_commands(d);
  {
    httplib::Client c("127.0.0.1", (*server)->control_port());
    c.Post("/control/accounts", {{"X-Control-Token", (*server)->token()}},
           Json{{"email", "bench@user.test"}, {"password", "password1"}}.dump(), "application/json");
  }
  // The same arguments serve the untimed call and the timed ones, so the first-time creation of
  // the database stays out of the figure.
  const Json args = {{"email", "bench@user.test"}, {"password", "password1"}, {"remember", true}};
  (void)d.call("sync_sign_in", args);  // the account database exists from here on
  for (auto _ : state) {
    auto r = d.call("sync_sign_in", args);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  // The dispatcher is shut down while the app, the protector and the server its commands use still
  // exist.
  d.shutdown();
  sync::reset_endpoints();
}
// Three repetitions of 10 make 30 timed sign-ins. The median reported is that of the three
// repetitions' averages, not of 30 single sign-ins.
BENCHMARK(BM_SyncSignIn)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
