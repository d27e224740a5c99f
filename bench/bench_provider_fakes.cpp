// The calendar providers' fakes, so that they never dominate a benchmark or a browser test
// that talks to them. Targets: start to the ready line under 300 ms; 1,000 refresh-token
// exchanges over loopback under 1 s; a calendar list of 250 under 5 ms; the idle process
// under 1 % of a core and under 30 MiB resident.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/test_support.h"
#include "host.h"
#include "process_memory.h"

namespace {

using zv::Json;
using zv::providers::ProviderFakes;

// 62 characters, within the 43 to 128 that PKCE allows. The sign-in sends its hash first and the
// text itself in the token exchange, so both steps must use this same constant.
constexpr const char* kVerifier = "bench-verifier-0123456789-0123456789-0123456789-0123456789-abc";

// The S256 form of PKCE: SHA-256 of the verifier in URL-safe base64 without padding. The 32-byte
// digest becomes 43 characters.
std::string challenge(std::string_view verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  // The macro counts the closing NUL, so the buffer is 44 bytes, and the return below can build a
  // string from it as C text.
  char out[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

// Fakes with one Google account of `calendars` calendars, signed in offline.
struct Running {
  // Destroyed after `fakes`, so the server is gone before its data folder.
  zv::testing::TempDir dir{"zv-bench-provider-fakes"};
  std::unique_ptr<ProviderFakes> fakes;
  std::string access, refresh;
  explicit Running(int calendars) {
    fakes = std::move(*ProviderFakes::start({.data_dir = dir.path}));
    httplib::Client control("127.0.0.1", fakes->control_port());
    // Sent with each control call to identify the caller.
    const httplib::Headers h{{"X-Control-Token", fakes->token()}};
    Json list = Json::array();
    // Entry 0 is the primary calendar and carries the account's address as its id; the rest are
    // cal-1, cal-2 and so on. With 250 calendars the last is cal-249.
    for (int i = 0; i < calendars; ++i) {
      list.push_back({{"id", i == 0 ? std::string("bench@gmail.test") : "cal-" + std::to_string(i)},
                      {"name", "Calendar " + std::to_string(i)},
                      {"primary", i == 0}});
    }
    control.Post("/control/google/account", h, Json{{"email", "bench@gmail.test"}, {"calendars", list}}.dump(),
                 "application/json");
    // Set before the sign-in below, which has no user to answer a consent page and expects a
    // redirect straight away.
    control.Post("/control/google/consent", h, R"({"mode":"allow"})", "application/json");
    const auto& clients = fakes->store().clients();
    httplib::Client google("127.0.0.1", fakes->google_port());
    // Sends the path as with_query built it, without httplib encoding it again.
    google.set_url_encode(false);
    // httplib does not follow redirects unless told to, so the code can be read from the Location
    // header and nothing needs to listen on the redirect address.
    auto auth = google.Get(zv::providers::with_query(
        "/o/oauth2/v2/auth", {{"client_id", clients.google_id},
                              {"redirect_uri", "http://127.0.0.1:1/cb"},
                              {"response_type", "code"},
                              {"scope", "https://www.googleapis.com/auth/calendar"},
                              {"code_challenge", challenge(kVerifier)},
                              {"code_challenge_method", "S256"},
                              {"access_type", "offline"},
                              {"prompt", "consent"}}));
    const std::string location = auth ? auth->get_header_value("Location") : "";
    // Without a '?', find returns npos and npos + 1 wraps to 0, so substr takes the whole text. An
    // empty location therefore gives an empty form and does not throw.
    auto form = zv::providers::parse_form(location.substr(location.find('?') + 1));
    const std::string code = form ? form->get("code").value_or("") : "";
    // The query builder also makes the form body: with an empty path its result starts with '?',
    // which substr(1) drops. The redirect address repeats the one from the first request.
    auto tokens = google.Post("/token",
                              zv::providers::with_query("", {{"client_id", clients.google_id},
                                                             {"client_secret", clients.google_secret},
                                                             {"grant_type", "authorization_code"},
                                                             {"code", code},
                                                             {"redirect_uri", "http://127.0.0.1:1/cb"},
                                                             {"code_verifier", kVerifier}})
                                  .substr(1),
                              "application/x-www-form-urlencoded");
    // A failed sign-in leaves both tokens empty; the benchmarks test for that before they start
    // timing.
    if (tokens && tokens->status == 200) {
      const Json t = Json::parse(tokens->body);
      access = t["access_token"];
      refresh = t["refresh_token"];
    }
  }
};

// A thousand refresh-token exchanges on one kept-alive connection, as one iteration.
void BM_ProviderFakesThousandRefreshes(benchmark::State& state) {
  Running s(1);
  if (s.refresh.empty()) return state.SkipWithError("no refresh token");
  const auto& clients = s.fakes->store().clients();
  // Built once and posted 3,000 times over the three iterations, so the benchmark depends on the
  // refresh token remaining valid after use.
  const std::string body = zv::providers::with_query("", {{"client_id", clients.google_id},
                                                          {"client_secret", clients.google_secret},
                                                          {"grant_type", "refresh_token"},
                                                          {"refresh_token", s.refresh}})
                               .substr(1);
  httplib::Client google("127.0.0.1", s.fakes->google_port());
  // Without this each exchange would also pay for a new TCP connection.
  google.set_keep_alive(true);
  // Turns off Nagle's algorithm, which could hold back small writes and add waiting time to each
  // exchange.
  google.set_tcp_nodelay(true);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      auto r = google.Post("/token", body, "application/x-www-form-urlencoded");
      if (!r || r->status != 200) return state.SkipWithError("a refresh failed");
    }
  }
}
// The reported time is for a thousand exchanges: 800 ms means 0.8 ms each.
BENCHMARK(BM_ProviderFakesThousandRefreshes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProviderFakesCalendarListOf250(benchmark::State& state) {
  Running s(250);
  if (s.access.empty()) return state.SkipWithError("no access token");
  httplib::Client google("127.0.0.1", s.fakes->google_port());
  google.set_keep_alive(true);
  google.set_tcp_nodelay(true);
  const httplib::Headers h{{"Authorization", "Bearer " + s.access}};
  for (auto _ : state) {
    // maxResults equals the number of calendars seeded, so one page can hold the whole list.
    auto r = google.Get("/calendar/v3/users/me/calendarList?maxResults=250", h);
    if (!r || r->status != 200) return state.SkipWithError("the list failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ProviderFakesCalendarListOf250)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// pid 0 means that nothing was started. Otherwise `out` is the read end of the child's standard
// output, and the holder must pass the struct to end() to close it and reap the process.
struct Child {
  pid_t pid = 0;
  int out = -1;
};

Child spawn_fakes(const std::string& folder) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe, where the ready line is expected. The read end
  // is then closed in the child, as only the parent reads.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // argv needs writable char pointers, so the texts are kept in local strings that live until
  // posix_spawn has returned.
  std::string exe = ZV_PROVIDER_FAKES_EXE, flag = "--data-dir", dir = folder;
  char* argv[] = {exe.data(), flag.data(), dir.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return {};
  }
  return {pid, fds[0]};
}

// Reads byte by byte up to the first newline. If the child exits early, read returns 0 and the
// last byte is not a newline, so the result is false; that end of file can arrive only because
// spawn_fakes closed the parent's copy of the write end.
bool read_ready(int fd) {
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') {
  }
  return c == '\n';
}

// Waits for the child to exit after the signal, so a following start on the same folder does not
// overlap with it and no zombie remains.
void end(Child& c) {
  ::close(c.out);
  ::kill(c.pid, SIGTERM);
  ::waitpid(c.pid, nullptr, 0);
}

// From spawn to the ready line, on a folder that already holds a database.
void BM_ProviderFakesStartToReady(benchmark::State& state) {
  zv::testing::TempDir dir("zv-bench-provider-fakes-exe");
  auto once = [&]() -> double {
    const auto started = std::chrono::steady_clock::now();
    Child c = spawn_fakes(dir.path.string());
    if (!c.pid) return -1;
    const bool ready = read_ready(c.out);
    // Taken before end(), so the shutdown is not counted.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    end(c);
    return ready ? seconds : -1;
  };
  once();  // creates the database
  for (auto _ : state) {
    const double s = once();
    if (s < 0) state.SkipWithError("the fakes did not start");
    state.SetIterationTime(s);
  }
}
// Manual time reports the seconds given to SetIterationTime. The library's own clock would include
// the shutdown inside once().
BENCHMARK(BM_ProviderFakesStartToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field, the program name in parentheses, may itself contain spaces or brackets.
  // Searching for the last ')' and skipping two characters lands on field 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  // Fields are numbered from 1 as in the proc manual page: 14 is user time and 15 is system time,
  // both in clock ticks.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  // With 100 ticks a second, 30 user and 20 system ticks give 0.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The process left idle for five seconds after its start: its share of a core and its peak
// resident set.
void BM_ProviderFakesIdle(benchmark::State& state) {
  zv::testing::TempDir dir("zv-bench-provider-fakes-idle");
  for (auto _ : state) {
    Child c = spawn_fakes(dir.path.string());
    if (!c.pid || !read_ready(c.out)) return state.SkipWithError("the fakes did not start");
    const double before = cpu_seconds(c.pid);
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Divides by the measured time, as a sleep may overrun. At 100 ticks a second one tick over 5
    // s is 0.2 %, the finest step this can show. The process must still be there, so end() comes
    // last.
    state.counters["idle_cpu_percent"] = 100.0 * (cpu_seconds(c.pid) - before) / wall;
    state.counters["peak_kib"] = static_cast<double>(zv::bench::resident_of(std::to_string(c.pid)).second / 1024);
    end(c);
  }
}
BENCHMARK(BM_ProviderFakesIdle)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
