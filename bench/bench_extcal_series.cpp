// Outlook series edits and event descriptions against the loopback fakes. Targets of the
// series: a title change of a two-year weekly series, from the request to the end of the
// pull that follows, under 150 ms; a delete of such a series, its pull included, under
// 100 ms. Targets of the description: a cached answer (row and link read, cache hit) under 20 µs; a provider read
// of a 100 KB Outlook body with its conversion to text and links under 20 ms; the full
// cache of 40 answers of 100 KB descriptions holding under 10 MiB.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "extcal/body_text.h"
#include "extcal/description.h"
#include "extcal/pull.h"
#include "extcal/series.h"
#include "allocation_count.h"
#include "extcal/test_support.h"


namespace {

using zv::bench::g_counting;
using zv::bench::g_live_bytes;
using zv::extcal::testing::kWs;

// Each benchmark that needs a database builds its own on the stack, so its rows and the fake's
// events end with it. The constructor runs SetUp in place of a test runner, and TestBody is empty
// because GoogleTest's base class demands one.
struct World : zv::extcal::testing::ExtcalWorld {
  World() { SetUp(); }
  ~World() override { TearDown(); }
  void TestBody() override {}
  // A constructor cannot return SetUp's failure, so the benchmarks ask here before they use these
  // pointers.
  bool ready() const { return dispatcher && fakes && state; }
  using ExtcalWorld::app;
  using ExtcalWorld::connect;
  using ExtcalWorld::fakes;
  using ExtcalWorld::put;
  using ExtcalWorld::sql;
  using ExtcalWorld::state;
};

// Used both as the link's calendar_id and as the calendar the fake's events are made in; the two
// must agree for a pull to find them.
constexpr const char* kMsCal = "ann@contoso.example";

// About `bytes` of meeting-invitation HTML: paragraphs, a list and a link every few lines.
std::string invitation_html(std::size_t bytes) {
  std::string html;
  // The size is checked between items, so the result may run over `bytes` by less than one item,
  // and 0 gives an empty string. Item 0 comes first, which the stored notes 'Item 0 of the
  // agenda…' depend on.
  for (int i = 0; html.size() < bytes; ++i) {
    html += fmt::format("<p>Item {} of the agenda: review the figures &amp; the plan for next quarter.</p>", i);
    // Items 0, 5, 10 and so on carry the same address twice, once as bare text and once as a
    // link's target, so the conversion meets both forms. The escaped ampersand above gives it an
    // entity to decode.
    if (i % 5 == 0) html += fmt::format("<ul><li>Notes at https://docs.example.com/n/{0} and the <a href=\"https://docs.example.com/n/{0}\">doc</a></li></ul>", i);
  }
  return html;
}

// An Outlook link, one event with the body at the fake, and its entry.
bool outlook_entry(World& w, const std::string& body_html) {
  w.connect(kWs, "ms");
  w.put(kWs, "status", "connected");
  w.put(kWs, "calendar_id", kMsCal);
  httplib::Client c("127.0.0.1", w.fakes->control_port());
  const zv::Json event = {{"subject", "Review"},
                          {"start", {{"dateTime", "2024-03-20T09:00:00"}, {"timeZone", "UTC"}}},
                          {"end", {{"dateTime", "2024-03-20T10:00:00"}, {"timeZone", "UTC"}}},
                          {"body", {{"contentType", "html"}, {"content", body_html}}}};
  // The event is placed through the fake's control port, so the program has not seen it when the
  // benchmark starts.
  auto r = c.Post("/control/microsoft/events", {{"X-Control-Token", w.fakes->token()}},
                  zv::Json{{"calendarId", kMsCal}, {"event", event}}.dump(), "application/json");
  // A request that got no answer leaves `r` empty, so that is tested before the status is read.
  if (!r || r->status != 200) return false;
  const std::string id = zv::Json::parse(r->body)["event"]["id"].get<std::string>();
  // external_id is the id the fake gave, so a description read can ask for that very event. The
  // entry's own id and etag are fixed at 'e1' and 'v0', so this is meant for one call per World.
  w.sql(fmt::format("INSERT INTO calendar_entries (id, type, title, workspace_id, external_provider, external_id, "
                    "notes, etag, external_origin, created_by, user_id) VALUES ('e1', 'event', 'Review', '{}', 'ms', "
                    "'{}', 'Item 0 of the agenda…', 'v0', 'provider', 'A', 'A')",
                    kWs, id));
  return true;
}

void BM_ExtcalDescriptionCached(benchmark::State& state) {
  World w;
  if (!w.ready()) return state.SkipWithError("the world did not start");
  // The cache is not part of the World and outlives it. The entry is 'e1' at 'v0' each time, so an
  // answer left by an earlier run could be served here.
  zv::extcal::clear_description_cache();
  if (!outlook_entry(w, invitation_html(2'000))) return state.SkipWithError("the event was not made");
  // This untimed read fills the cache. Its source is checked because an answer from anywhere but
  // the provider would have the loop time something else.
  auto first = zv::extcal::extcal_event_description(*w.app, "e1");
  if (!first || first->source != "provider") return state.SkipWithError("the first read failed");
  for (auto _ : state) {
    auto d = zv::extcal::extcal_event_description(*w.app, "e1");
    // A cached answer keeps the source it was stored with, so "provider" is expected here as well.
    if (!d || d->source != "provider") return state.SkipWithError("not answered");
    benchmark::DoNotOptimize(d);
  }
  zv::extcal::clear_description_cache();
}
// No iteration count is fixed, so the library may call the function several times with growing
// counts; World, event and first read are then made anew, outside the timed loop.
BENCHMARK(BM_ExtcalDescriptionCached)->Unit(benchmark::kMicrosecond);

// Its parts: the cache lookup alone, and the notes compared with the answer's text.
void BM_ExtcalDescriptionCacheLookup(benchmark::State& state) {
  // No World and no database here: the answer is put in by hand under the same id and version that
  // the loop asks for.
  zv::extcal::clear_description_cache();
  const std::string text = zv::extcal::html_to_text(invitation_html(2'000), false);
  zv::extcal::cache_description("e1", "v0", zv::extcal::description_result(text, "provider", "ms"));
  for (auto _ : state) {
    auto d = zv::extcal::cached_description("e1", std::string("v0"));
    benchmark::DoNotOptimize(d);
  }
  zv::extcal::clear_description_cache();
}
BENCHMARK(BM_ExtcalDescriptionCacheLookup)->Unit(benchmark::kMicrosecond);

// The notes are the opening words of the text, cut off with an ellipsis, as outlook_entry stores
// them. Both strings are made before the loop, so the comparison alone is timed.
void BM_ExtcalDescriptionNotesCompare(benchmark::State& state) {
  const std::string text = zv::extcal::html_to_text(invitation_html(2'000), false);
  const std::optional<std::string> notes = "Item 0 of the agenda\u2026";
  for (auto _ : state) benchmark::DoNotOptimize(zv::extcal::notes_in_description("ms", notes, text));
}
BENCHMARK(BM_ExtcalDescriptionNotesCompare)->Unit(benchmark::kMicrosecond);

// A new version of the entry each time: one provider read and the conversion.
void BM_ExtcalDescriptionProviderRead100KB(benchmark::State& state) {
  World w;
  if (!w.ready()) return state.SkipWithError("the world did not start");
  zv::extcal::clear_description_cache();
  if (!outlook_entry(w, invitation_html(100'000))) return state.SkipWithError("the event was not made");
  int version = 0;
  std::size_t text_bytes = 0, links = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // `version` is raised before use, so the rounds run from v1 to v30 and none meets the inserted
    // v0. The cache is asked by id and etag, so a new etag makes the read miss and go to the fake.
    w.sql(fmt::format("UPDATE calendar_entries SET etag = 'v{}' WHERE id = 'e1'", ++version));
    state.ResumeTiming();
    auto d = zv::extcal::extcal_event_description(*w.app, "e1");
    if (!d || d->source != "provider") return state.SkipWithError("not read at the provider");
    // The body is the same in each round, so the last round's sizes stand for the run.
    text_bytes = d->text.size();
    links = d->links.size();
  }
  state.counters["text_kib"] = static_cast<double>(text_bytes) / 1024.0;
  state.counters["links"] = static_cast<double>(links);
  zv::extcal::clear_description_cache();
}
BENCHMARK(BM_ExtcalDescriptionProviderRead100KB)->Unit(benchmark::kMillisecond)->Iterations(30);

// Forty answers of 100 KB descriptions with their links, as the cache keeps them.
void BM_ExtcalDescriptionCacheOf40(benchmark::State& state) {
  const std::string text = zv::extcal::html_to_text(invitation_html(100'000), false);
  long held = 0;
  for (auto _ : state) {
    // The answers of the round before are dropped before the count is zeroed and started, so
    // freeing them does not pull it down.
    zv::extcal::clear_description_cache();
    g_live_bytes = 0;
    g_counting = true;
    std::vector<zv::extcal::EventDescription> answers;
    for (int i = 0; i < 40; ++i) answers.push_back(zv::extcal::description_result(text, "provider", "ms"));
    for (int i = 0; i < 40; ++i) {
      // The ids and versions differ, from entry-0 at v0 to entry-39 at v39, so no answer takes
      // another's place.
      zv::extcal::cache_description(fmt::format("entry-{}", i), fmt::format("v{}", i), std::move(answers[i]));
    }
    // clear() keeps the vector's buffer, so shrink_to_fit() is there to give it back while
    // counting is still on. What stays live is then the cache's and not this function's.
    answers.clear();
    answers.shrink_to_fit();
    g_counting = false;
    held = g_live_bytes.load();
  }
  state.counters["cache_of_40_held_mib"] = static_cast<double>(held) / (1024.0 * 1024.0);
  // Forty times this is the weight of the texts alone, to set beside the figure above.
  state.counters["one_text_kib"] = static_cast<double>(text.size()) / 1024.0;
  zv::extcal::clear_description_cache();
}
BENCHMARK(BM_ExtcalDescriptionCacheOf40)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- series -----------------------------------------------------------------------------------

// An Outlook link bound to the account's calendar, with its first pull done.
bool outlook_link(World& w) {
  w.connect(kWs, "ms");
  w.put(kWs, "status", "connected");
  w.put(kWs, "calendar_id", kMsCal);
  // The pull is made here so that the ones timed later are follow-ups. Its result turns into a
  // bool only when asked explicitly, hence the cast.
  return static_cast<bool>(zv::extcal::extcal_pull(*w.app, kWs));
}

// A weekly series of two years at the fake, pulled here; one of its dates, or "".
std::string two_year_series(World& w, const std::string& subject) {
  httplib::Client c("127.0.0.1", w.fakes->control_port());
  // 104 weekly dates from Monday 4 March 2024 run to 23 February 2026. startDate falls on the
  // weekday named in the pattern, so the first date is the start itself. 09:00 is London time, so
  // the UTC hour moves with summer time.
  const zv::Json event = {
      {"subject", subject},
      {"body", {{"contentType", "text"}, {"content", "Agenda"}}},
      {"start", {{"dateTime", "2024-03-04T09:00:00"}, {"timeZone", "Europe/London"}}},
      {"end", {{"dateTime", "2024-03-04T09:30:00"}, {"timeZone", "Europe/London"}}},
      {"recurrence",
       {{"pattern", {{"type", "weekly"}, {"interval", 1}, {"daysOfWeek", {"monday"}}}},
        {"range", {{"type", "numbered"}, {"startDate", "2024-03-04"}, {"numberOfOccurrences", 104}}}}}};
  auto r = c.Post("/control/microsoft/events", {{"X-Control-Token", w.fakes->token()}},
                  zv::Json{{"calendarId", kMsCal}, {"event", event}}.dump(), "application/json");
  if (!r || r->status != 200) return "";
  // The reply names the series as a whole; the pulled dates carry that id in prov_series, which is
  // how the query below tells this series from others.
  const std::string master = zv::Json::parse(r->body)["event"]["id"].get<std::string>();
  if (!zv::extcal::extcal_pull(*w.app, kWs)) return "";
  // Taken once the pull has ended and let go on return, ahead of the caller's timed request.
  auto l = w.state->lock("bench");
  if (!l) return "";
  auto id = (*l)->query_value<std::string>(
      "SELECT id FROM calendar_entries WHERE prov_series = ?1 ORDER BY start_unix LIMIT 1", master);
  // Two layers are unwrapped: the query may fail, or succeed without a row. Both give the empty
  // string the callers test for.
  return id && *id ? **id : "";
}

// Counts the dates of whatever series are stored, not of one. -1 means the lock or the query
// failed, so that is not mistaken for an empty table.
std::int64_t series_dates(World& w) {
  auto l = w.state->lock("bench");
  if (!l) return -1;
  return (*l)->query_value<std::int64_t>("SELECT COUNT(*) FROM calendar_entries WHERE prov_series IS NOT NULL")
      .value_or(std::nullopt)
      .value_or(-1);
}

void BM_ExtcalSeriesChangeTwoYearsWeekly(benchmark::State& state) {
  World w;
  if (!w.ready() || !outlook_link(w)) return state.SkipWithError("the world did not start");
  // One series serves the ten rounds, and the same `date` names it each time.
  const std::string date = two_year_series(w, "Weekly");
  if (date.empty()) return state.SkipWithError("the series was not made");
  int round = 0;
  for (auto _ : state) {
    // The title differs in each round, Weekly 1 to Weekly 10, so no round asks for the title that
    // is already there.
    auto r = zv::extcal::extcal_series_change(*w.app, {date, fmt::format("Weekly {}", ++round), std::nullopt, std::nullopt,
                                                       std::nullopt});
    if (!r) return state.SkipWithError(r.error().message.c_str());
  }
  state.counters["dates_here"] = static_cast<double>(series_dates(w));
}
BENCHMARK(BM_ExtcalSeriesChangeTwoYearsWeekly)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ExtcalSeriesDeleteTwoYearsWeekly(benchmark::State& state) {
  World w;
  if (!w.ready() || !outlook_link(w)) return state.SkipWithError("the world did not start");
  std::int64_t dates = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The round before deleted its series, so each round makes and pulls a new one, with the clock
    // paused.
    const std::string date = two_year_series(w, fmt::format("Series {}", ++round));
    if (date.empty()) return state.SkipWithError("the series was not made");
    // Counted before the delete, while the rows are still there; the last round's count is the one
    // reported.
    dates = series_dates(w);
    state.ResumeTiming();
    auto r = zv::extcal::extcal_series_delete(*w.app, date);
    if (!r) return state.SkipWithError(r.error().message.c_str());
  }
  state.counters["dates_deleted"] = static_cast<double>(dates);
}
BENCHMARK(BM_ExtcalSeriesDeleteTwoYearsWeekly)->Unit(benchmark::kMillisecond)->Iterations(10);

// Prints the library's usual table, then a line for each figure that has a target. It works from
// finished runs, so the benchmarks themselves hold no targets.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const std::string name = r.benchmark_name();
      // Time per iteration, in the unit the benchmark was registered with, so the targets below
      // must be in that unit: with the cached read registered in milliseconds, 20 µs would be
      // compared as 0.02 against 20.
      const double per = r.GetAdjustedRealTime();
      // The value must be strictly below the target: exactly 20 counts as over.
      auto line = [&](const char* what, double value, double target, const char* unit) {
        std::printf("  %-42s %10.3f %s (target < %g %s)%s\n", what, value, unit, target, unit,
                    value < target ? "" : "  OVER TARGET");
      };
      // Names are matched by their start because the library adds to them, as in /iterations:30.
      // "Cached" matches neither CacheLookup nor CacheOf40, so those get no time target here.
      if (name.starts_with("BM_ExtcalDescriptionCached")) line(name.c_str(), per, 20, "us");
      else if (name.starts_with("BM_ExtcalDescriptionProviderRead100KB")) line(name.c_str(), per, 20, "ms");
      else if (name.starts_with("BM_ExtcalSeriesChangeTwoYearsWeekly")) line(name.c_str(), per, 150, "ms");
      else if (name.starts_with("BM_ExtcalSeriesDeleteTwoYearsWeekly")) line(name.c_str(), per, 100, "ms");
      // Found by its counter and not by name, since this target is for bytes held, not time; runs
      // without the counter are passed over.
      if (auto c = r.counters.find("cache_of_40_held_mib"); c != r.counters.end()) {
        line("cache_of_40_held_mib", c->second.value, 10, "MiB");
      }
    }
  }
};

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the reporter can be handed over. A figure over
// its target is printed but does not change the exit code, which stays 0.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
