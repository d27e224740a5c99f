// Pulling a linked calendar, against the loopback fakes and a real SQLCipher file.
// Targets: a Google full pull of 10,000 events (10 % repeating) under 3 s, beside the bare
// listing (the requests and the parsing alone); an incremental pull bringing 10 changes
// under 60 ms; a full re-pull of unchanged data under 2 s, writing nothing. Resident size
// after each is reported beside the bare listing's.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "../bench/process_memory.h"
#include "extcal/pull_test_support.h"
#include "sync/http.h"

namespace {

using zv::Json;
using zv::extcal::testing::kGoogleCal;
using zv::extcal::testing::kWs;

struct World : zv::extcal::testing::PullWorld {
  World() { SetUp(); }
  ~World() override { TearDown(); }
  void TestBody() override {}
  using PullWorld::app;
  using PullWorld::control;
  using PullWorld::gput;
  using PullWorld::link_google;
  using PullWorld::number;
  using PullWorld::put;
  using PullWorld::sql;
  using PullWorld::fakes;
};

World* world() {
  static World* w = [] {
    auto* made = new World();
    made->link_google();
    made->control("/control/google/seed", {{"calendarId", kGoogleCal}, {"count", 10000}, {"recurring", 1000}});
    return made;
  }();
  return w;
}

void report(benchmark::State& state, const char* name, double ms, double target_ms) {
  state.counters["ms"] = ms;
  state.counters["target_ms"] = target_ms;
  state.counters["rss_mb"] = static_cast<double>(zv::bench::resident().first) / (1 << 20);
  std::fprintf(stderr, "%s: %.1f ms (target %.0f ms) %s\n", name, ms, target_ms,
               ms <= target_ms ? "ok" : "OVER");
}

// The listing's pages fetched and parsed, nothing stored.
void BM_GoogleBareListing(benchmark::State& state) {
  World* w = world();
  const std::string token = zv::extcal::extcal_access_token(*w->app, kWs).value();
  const std::string base = "http://127.0.0.1:" + std::to_string(w->fakes->google_port()) +
                           "/calendar/v3/calendars/" + zv::sync::percent_encode(kGoogleCal) + "/events";
  for (auto _ : state) {
    std::size_t items = 0;
    const double ms = zv::bench::ms_of([&] {
      std::optional<std::string> page;
      while (true) {
        std::string url = base + "?maxResults=250&singleEvents=false&timeMin=2000-01-01T00%3A00%3A00%2B00%3A00";
        if (page) url += "&pageToken=" + zv::sync::percent_encode(*page);
        auto req = zv::extcal::provider_request("GET", url);
        req.headers.emplace_back("Authorization", "Bearer " + token);
        auto reply = zv::extcal::provider_http_client().send(req);
        auto j = zv::sync::parse_reply_json(reply->body).value();
        items += j["items"].size();
        if (!j.contains("nextPageToken")) break;
        page = j["nextPageToken"].get<std::string>();
      }
    });
    state.counters["items"] = static_cast<double>(items);
    report(state, "bare listing", ms, 3000);
  }
}

void BM_GoogleFullPull(benchmark::State& state) {
  World* w = world();
  for (auto _ : state) {
    w->sql("DELETE FROM calendar_entries");
    w->sql("DELETE FROM app_settings WHERE key LIKE 'extcal.%.dupfix' OR key LIKE 'extcal.%.sync_cursor'");
    std::uint64_t applied = 0;
    const double ms = zv::bench::ms_of([&] { applied = zv::extcal::extcal_pull(*w->app, kWs).value(); });
    state.counters["applied"] = static_cast<double>(applied);
    report(state, "full pull", ms, 3000);
  }
}

void BM_GoogleIncrementalTenChanges(benchmark::State& state) {
  World* w = world();
  (void)zv::extcal::extcal_pull(*w->app, kWs);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 10; ++i) {
      w->gput(zv::extcal::testing::gtimed("chg" + std::to_string(i), "Change " + std::to_string(round),
                                          "2024-03-10T09:00:00Z", "2024-03-10T10:00:00Z"));
    }
    ++round;
    state.ResumeTiming();
    std::uint64_t applied = 0;
    const double ms = zv::bench::ms_of([&] { applied = zv::extcal::extcal_pull(*w->app, kWs).value(); });
    state.counters["applied"] = static_cast<double>(applied);
    report(state, "incremental, 10 changes", ms, 60);
  }
}

void BM_GoogleRepullUnchanged(benchmark::State& state) {
  World* w = world();
  (void)zv::extcal::extcal_pull(*w->app, kWs);
  for (auto _ : state) {
    w->sql("DELETE FROM app_settings WHERE key LIKE 'extcal.%.dupfix'");
    std::uint64_t applied = 1;
    const double ms = zv::bench::ms_of([&] { applied = zv::extcal::extcal_pull(*w->app, kWs).value(); });
    state.counters["applied"] = static_cast<double>(applied);
    report(state, "re-pull unchanged", ms, 2000);
  }
}

}  // namespace

BENCHMARK(BM_GoogleBareListing)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoogleFullPull)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoogleIncrementalTenChanges)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoogleRepullUnchanged)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
