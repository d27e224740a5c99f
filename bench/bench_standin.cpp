// The stand-in server, so that it never dominates a benchmark that talks to it. Targets:
// GET /v1/me on a kept-alive loopback connection, median under 1 ms; a login flow (create
// + submit) under 5 ms; start to the ready line on an existing folder under 300 ms.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>

#include "core/standin.h"
#include "core/test_support.h"

namespace {

using zv::Json;

// `server` is declared after `dir`, so it is destroyed first and the folder outlives the server
// that keeps its data there.
struct Running {
  zv::testing::TempDir dir{"zv-bench-standin"};
  std::unique_ptr<zv::standin::StandIn> server;
  Running() {
    server = std::move(*zv::standin::StandIn::start({.data_dir = dir.path}));
    httplib::Client c("127.0.0.1", server->control_port());
    // The account has to exist before `login` is called, which submits this same address and
    // password. It is created through the control port, and that request carries the server's own
    // token.
    c.Post("/control/accounts", {{"X-Control-Token", server->token()}},
           Json{{"email", "bench@user.test"}, {"password", "password1"}, {"verified", true}}.dump(), "application/json");
  }
  // A login takes two requests: the GET opens a flow and the POST submits the password under that
  // flow's id. A refused or failed submit gives an empty string, which BM_StandInLoginFlow reports
  // as an error.
  std::string login(httplib::Client& id) {
    auto flow = Json::parse(id.Get("/self-service/login/api")->body)["id"].get<std::string>();
    auto r = id.Post("/self-service/login?flow=" + flow,
                     Json{{"method", "password"}, {"identifier", "bench@user.test"}, {"password", "password1"}}.dump(),
                     "application/json");
    if (!r || r->status != 200) return "";
    return Json::parse(r->body)["session_token"];
  }
};

void BM_StandInMe(benchmark::State& state) {
  Running s;
  httplib::Client id("127.0.0.1", s.server->identity_port());
  // Signing in once before the loop keeps the login out of the measured time.
  const std::string token = s.login(id);
  httplib::Client api("127.0.0.1", s.server->api_port());
  // Without keep-alive each GET would also pay for a new connection.
  api.set_keep_alive(true);
  api.set_tcp_nodelay(true);
  const httplib::Headers h{{"X-Session-Token", token}};
  for (auto _ : state) {
    auto r = api.Get("/v1/me", h);
    if (!r || r->status != 200) state.SkipWithError("GET /v1/me failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_StandInMe)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_StandInLoginFlow(benchmark::State& state) {
  Running s;
  httplib::Client id("127.0.0.1", s.server->identity_port());
  id.set_keep_alive(true);
  id.set_tcp_nodelay(true);  // as libcurl, the client's HTTP library, does
  for (auto _ : state) {
    if (s.login(id).empty()) state.SkipWithError("login failed");
  }
}
BENCHMARK(BM_StandInLoginFlow)->Unit(benchmark::kMillisecond);

// The executable on a folder that already holds a database, from spawn to the ready line.
void BM_StandInStartToReady(benchmark::State& state) {
  // One folder serves all the launches, so the database made by the first is there for the rest.
  zv::testing::TempDir dir("zv-bench-standin-exe");
  std::string exe = ZV_STANDIN_EXE, flag = "--data-dir", folder = dir.path.string();
  // Runs the executable once and returns the seconds to its first full line of output, or -1 if
  // there was none.
  auto once = [&]() -> double {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {exe.data(), flag.data(), folder.data(), nullptr};
    // Taken before the spawn, so creating the process is part of the result.
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return -1;
    }
    char c = 0;
    // Reads a byte at a time up to the first newline. The parent's write end is closed by now, so
    // a child that exits early ends the loop with end-of-file. If it printed nothing, `c` is still
    // 0 and the result is -1.
    while (::read(fds[0], &c, 1) == 1 && c != '\n') {
    }
    // Read before the signal and the wait, so shutdown is not timed.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::close(fds[0]);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return c == '\n' ? seconds : -1;
  };
  once();  // creates the database
  for (auto _ : state) {
    const double s = once();
    if (s < 0) state.SkipWithError("the stand-in did not start");
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_StandInStartToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
