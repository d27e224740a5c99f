// Pulling a linked calendar, against the loopback fakes and a real SQLCipher file.
// Targets: a Google full pull of 10,000 events (10 % repeating) under 3 s, beside the bare
// listing (the requests and the parsing alone); an incremental pull bringing 10 changes
// under 60 ms; a full re-pull of unchanged data under 2 s, writing nothing; a Microsoft full
// delta of 10,000 items under 4 s beside the bare delta, and an incremental one of 10
// changes under 80 ms (a loopback Graph stand-in serving fixed pages). The most bytes held at
// once by the program's allocations during a full pull, beside the bare read's in a pass of
// its own (the fakes serve in this process, so both include their serving alike), within
// 25 %; resident size after each is reported too. A first pull of 10,000 and of 50,000
// events, at Google and at Outlook, holds the database at most about 50 ms at a time,
// reported beside its whole time.
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "../bench/process_memory.h"
#include "allocation_count.h"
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
  using PullWorld::put_secret;
  using PullWorld::sql;
  using PullWorld::fakes;
  using PullWorld::clock;
  // The workspace linked to the Outlook account's calendar, through the real sign-in.
  void link_outlook() {
    connect(kWs, "ms");
    (void)call("extcal_select_calendar", {{"workspaceId", kWs}, {"calendarId", kOutlookCal}, {"calendarName", "Work"}});
  }
  static constexpr const char* kOutlookCal = "ann@contoso.example";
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

// The most bytes held at once, above what was held when it began, while `work` ran.
template <class F>
double peak_held_mib(F&& work) {
  using namespace zv::bench;
  g_live_bytes = 0;
  g_peak_bytes = 0;
  g_counting = true;
  work();
  g_counting = false;
  return static_cast<double>(g_peak_bytes.load()) / (1 << 20);
}

double g_bare_listing_peak_mib = 0;
double g_bare_delta_peak_mib = 0;

void report_peak(benchmark::State& state, const char* name, double peak_mib, double bare_mib) {
  state.counters["peak_held_mib"] = peak_mib;
  if (bare_mib <= 0) return;
  const double ratio = peak_mib / bare_mib;
  state.counters["peak_vs_bare"] = ratio;
  std::fprintf(stderr, "%s: peak held %.1f MiB beside the bare read's %.1f MiB, %.2fx (target 1.25x) %s\n", name, peak_mib,
               bare_mib, ratio, ratio <= 1.25 ? "ok" : "OVER");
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
    const auto read_all = [&] {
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
    };
    const double ms = zv::bench::ms_of(read_all);
    state.counters["items"] = static_cast<double>(items);
    report(state, "bare listing", ms, 3000);
    g_bare_listing_peak_mib = peak_held_mib(read_all);
    report_peak(state, "bare listing", g_bare_listing_peak_mib, 0);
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
    w->sql("DELETE FROM calendar_entries");
    w->sql("DELETE FROM app_settings WHERE key LIKE 'extcal.%.dupfix' OR key LIKE 'extcal.%.sync_cursor'");
    report_peak(state, "full pull", peak_held_mib([&] { (void)zv::extcal::extcal_pull(*w->app, kWs); }), g_bare_listing_peak_mib);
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

// ---- Outlook ----

struct GraphPages {
  // Not a type the stand-in compresses: the bench measures the pull, not brotli at its
  // slowest setting.
  static constexpr const char* kType = "application/octet-stream";
  GraphPages() {
    server.set_keep_alive_max_count(1000);
    server.set_tcp_nodelay(true);
    port = server.bind_to_any_port("127.0.0.1");
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    for (int p = 0; p < 100; ++p) {
      Json value = Json::array();
      for (int i = 0; i < 100; ++i) {
        const int n = p * 100 + i;
        value.push_back({{"id", "AAMk" + std::to_string(n)},
                         {"type", "singleInstance"},
                         {"subject", "Event " + std::to_string(n)},
                         {"bodyPreview", "notes"},
                         {"@odata.etag", "W/\"1\""},
                         {"showAs", "busy"},
                         {"start", {{"dateTime", "2024-03-10T09:00:00.0000000"}, {"timeZone", "UTC"}}},
                         {"end", {{"dateTime", "2024-03-10T10:00:00.0000000"}, {"timeZone", "UTC"}}},
                         {"attendees", Json::array({{{"emailAddress", {{"address", "guest@example.com"}}}}})}});
      }
      Json page = {{"value", value}};
      if (p < 99) page["@odata.nextLink"] = origin + "/v1.0/page/" + std::to_string(p + 1);
      else page["@odata.deltaLink"] = origin + "/v1.0/delta/next";
      pages.push_back(page.dump());
    }
    Json changes = Json::array();
    for (int i = 0; i < 10; ++i) {
      changes.push_back({{"id", "AAMk" + std::to_string(i)},
                         {"type", "singleInstance"},
                         {"subject", "Changed " + std::to_string(i)},
                         {"@odata.etag", "W/\"2\""},
                         {"start", {{"dateTime", "2024-03-11T09:00:00.0000000"}}},
                         {"end", {{"dateTime", "2024-03-11T10:00:00.0000000"}}}});
    }
    incremental = Json{{"value", changes}, {"@odata.deltaLink", origin + "/v1.0/delta/next"}}.dump();
    server.Get(R"(/v1\.0/me/calendars/[^/]+/calendarView/delta)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(pages[0], kType);
    });
    server.Get(R"(/v1\.0/page/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(pages[std::stoul(req.matches[1])], kType);
    });
    server.Get("/v1.0/delta/next", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(incremental, kType);
    });
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~GraphPages() {
    server.stop();
    thread.join();
  }
  httplib::Server server;
  int port = 0;
  std::vector<std::string> pages;
  std::string incremental;
  std::thread thread;
};

World* ms_world() {
  static GraphPages* graph = new GraphPages();
  static World* w = [] {
    auto* made = new World();
    auto o = *zv::extcal::extcal_services(made->app->states()).origins;
    o.microsoft_graph = "http://127.0.0.1:" + std::to_string(graph->port);
    zv::extcal::extcal_services(made->app->states()).origins = o;
    for (auto [k, v] : {std::pair{"provider", "ms"}, std::pair{"status", "connected"}, std::pair{"calendar_id", "cal1"},
                        std::pair{"account_email", "ann@contoso.example"}, std::pair{"expires_at", "99999999999"}}) {
      made->put(kWs, k, v);
    }
    made->put_secret(kWs, "access_token", "tok");
    return made;
  }();
  (void)graph;
  return w;
}

void BM_GraphBareDelta(benchmark::State& state) {
  World* w = ms_world();
  const std::string origin = zv::extcal::extcal_services(w->app->states()).origins->microsoft_graph;
  for (auto _ : state) {
    std::size_t items = 0;
    const auto read_all = [&] {
      std::string url = origin + "/v1.0/me/calendars/cal1/calendarView/delta";
      while (true) {
        auto req = zv::extcal::provider_request("GET", url);
        req.headers.emplace_back("Authorization", "Bearer tok");
        auto reply = zv::extcal::provider_http_client().send(req);
        auto j = zv::sync::parse_reply_json(reply->body).value();
        items += j["value"].size();
        if (!j.contains("@odata.nextLink")) break;
        url = j["@odata.nextLink"].get<std::string>();
      }
    };
    const double ms = zv::bench::ms_of(read_all);
    state.counters["items"] = static_cast<double>(items);
    report(state, "bare delta", ms, 4000);
    g_bare_delta_peak_mib = peak_held_mib(read_all);
    report_peak(state, "bare delta", g_bare_delta_peak_mib, 0);
  }
}

void BM_GraphFullDelta(benchmark::State& state) {
  World* w = ms_world();
  for (auto _ : state) {
    w->sql("DELETE FROM calendar_entries");
    w->sql("DELETE FROM app_settings WHERE key LIKE 'extcal.%.sync_cursor' OR key LIKE 'extcal.%.attfix'");
    std::uint64_t applied = 0;
    const double ms = zv::bench::ms_of([&] { applied = zv::extcal::extcal_pull(*w->app, kWs).value(); });
    state.counters["applied"] = static_cast<double>(applied);
    report(state, "graph full delta", ms, 4000);
    w->sql("DELETE FROM calendar_entries");
    w->sql("DELETE FROM app_settings WHERE key LIKE 'extcal.%.sync_cursor' OR key LIKE 'extcal.%.attfix'");
    report_peak(state, "graph full delta", peak_held_mib([&] { (void)zv::extcal::extcal_pull(*w->app, kWs); }), g_bare_delta_peak_mib);
  }
}

void BM_GraphIncrementalTenChanges(benchmark::State& state) {
  World* w = ms_world();
  for (auto _ : state) {
    std::uint64_t applied = 0;
    const double ms = zv::bench::ms_of([&] { applied = zv::extcal::extcal_pull(*w->app, kWs).value(); });
    state.counters["applied"] = static_cast<double>(applied);
    report(state, "graph incremental, 10 changes", ms, 80);
  }
}

}  // namespace

// ---- the longest hold ----

// Who holds the account database, looked at every 100 microseconds from a thread of its own:
// the longest any one taker held it while `work` ran, in milliseconds, and that taker's name
// (so a run over the target says which hold to look at).
struct LongestHold {
  std::int64_t ms = 0;
  std::string by;
};
template <class F>
LongestHold longest_hold(zv::store::DbState& db, F&& work) {
  std::atomic<bool> done{false};
  LongestHold longest;
  std::thread watcher([&] {
    while (!done.load()) {
      const auto h = db.holder();
      const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
      if (h && now - h->since_ms > longest.ms) longest = {now - h->since_ms, h->name};
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  work();
  done = true;
  watcher.join();
  return longest;
}

// A first pull of `range(0)` single events (ZV_BENCH_EVENTS caps it for a quick run): the
// longest time it held the database at once (target: about 50 ms, so no window waits on it
// noticeably and the watchdog never fires) beside the pull's whole time; at Google, and at
// Outlook when `outlook`.
void first_pull_longest_hold(benchmark::State& state, bool outlook) {
  std::int64_t events = state.range(0);
  if (const char* cap = std::getenv("ZV_BENCH_EVENTS")) events = std::min<std::int64_t>(events, std::atoll(cap));
  World w;
  if (outlook) {
    // Outlook lists a window around today: the program's clock is brought to the fake's now,
    // which dates the seeded events.
    w.clock.advance_ms(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count() - w.clock.now_ms());
    w.link_outlook();
    w.control("/control/microsoft/seed", {{"calendarId", World::kOutlookCal}, {"count", events}, {"recurring", 0}});
  } else {
    w.link_google();
    w.control("/control/google/seed", {{"calendarId", kGoogleCal}, {"count", events}, {"recurring", 0}});
  }
  auto& db = w.app->states().get<zv::store::DbState>();
  for (auto _ : state) {
    std::uint64_t applied = 0;
    double ms = 0;
    const LongestHold held = longest_hold(db, [&] {
      ms = zv::bench::ms_of([&] {
        auto r = zv::extcal::extcal_pull(*w.app, kWs);
        if (!r) std::fprintf(stderr, "the pull failed: %s\n", r.error().message.c_str());
        applied = r.value_or(0);
      });
    });
    state.counters["events"] = static_cast<double>(events);
    state.counters["applied"] = static_cast<double>(applied);
    state.counters["longest_hold_ms"] = static_cast<double>(held.ms);
    state.counters["total_ms"] = ms;
    std::fprintf(stderr, "%s first pull of %lld events (%llu applied): longest hold %lld ms by \"%s\" (target 50 ms) %s, whole pull %.0f ms\n",
                 outlook ? "Outlook" : "Google", static_cast<long long>(events), static_cast<unsigned long long>(applied),
                 static_cast<long long>(held.ms), held.by.c_str(), held.ms <= 50 ? "ok" : "OVER", ms);
  }
}

void BM_GoogleFirstPullLongestHold(benchmark::State& state) { first_pull_longest_hold(state, false); }
void BM_GraphFirstPullLongestHold(benchmark::State& state) { first_pull_longest_hold(state, true); }

BENCHMARK(BM_GoogleFirstPullLongestHold)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphFirstPullLongestHold)->Arg(10000)->Arg(50000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphBareDelta)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphFullDelta)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphIncrementalTenChanges)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoogleBareListing)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoogleFullPull)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoogleIncrementalTenChanges)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GoogleRepullUnchanged)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
