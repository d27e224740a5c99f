// The Microsoft pull: its pure parts (times, series planning, batch chunks and verdicts,
// the heal counter, the event mapping), the apply and removal statements, and the delta
// paging against a small Graph stand-in of the test's own (pages, the stored delta link,
// a refused link, a link to another origin, batch probes).
#include <httplib.h>

#include <functional>
#include <mutex>
#include <thread>

#include "calendar/test_support.h"
#include "core/test_support.h"
#include "extcal/ms_pull.h"
#include "extcal/pull_test_support.h"

namespace zv::extcal {
namespace {

using zv::testing::LogCapture;

// Pins both directions of the time conversion to UTC. A count before 1970 is written as a normal
// date (-1 is one second before the epoch), while INT64_MAX has no four-digit year and gives the
// empty text instead of a broken one.
TEST(GraphTimes, WrittenInUtcWithZ) {
  EXPECT_EQ(graph_time_text(1769850300), "2026-01-31T09:05:00Z");
  EXPECT_EQ(graph_time_text(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(graph_time_text(INT64_MAX), "");
  // Three spellings of one instant. A text without a zone counts as UTC, never as local time, and
  // an offset is subtracted: 09:00 at +01:00 is 08:00Z, so all three give 1711872000. Text that is
  // no time gives no value rather than zero, which would be a real date.
  EXPECT_EQ(parse_graph_time("2024-03-31T08:00:00.0000000"), 1711872000);
  EXPECT_EQ(parse_graph_time("2024-03-31T08:00:00Z"), 1711872000);
  EXPECT_EQ(parse_graph_time("2024-03-31T09:00:00+01:00"), 1711872000);
  EXPECT_EQ(parse_graph_time("yesterday"), std::nullopt);
}

// The plan decides which series need an extra request for their occurrences. The items hold the
// cases that matter: a master named twice (m1), one without occurrences (m2), a series known only
// through its exception (m9), and a removed item without a type.
TEST(SeriesPlanning, IncrementalPullsSkipSeriesWhoseOccurrencesCame) {
  const std::vector<Json> items = {
      {{"id", "m1"}, {"type", "seriesMaster"}},
      {{"id", "m2"}, {"type", "seriesMaster"}},
      {{"id", "o1"}, {"type", "occurrence"}, {"seriesMasterId", "m1"}},
      {{"id", "o9"}, {"type", "exception"}, {"seriesMasterId", "m9"}},
      {{"id", "m1"}, {"type", "seriesMaster"}},
      {{"id", "x"}, {"@removed", {{"reason", "deleted"}}}},
  };
  // In a full pull each master that came is read, in the order first met and once despite the
  // duplicate m1. The series m9 goes into ids, since an occurrence named it, but not into to_read,
  // since its master did not come.
  const SeriesPlan full = plan_ms_series_reads(items, true);
  EXPECT_EQ(full.to_read, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(full.ids, (std::set<std::string>{"m1", "m2", "m9"}));
  // With full off, m1 drops out because its occurrence o1 came along in the same delta. The next
  // check takes o1 away, and then m1 must be read again.
  EXPECT_EQ(plan_ms_series_reads(items, false).to_read, (std::vector<std::string>{"m2"}));
  EXPECT_EQ(plan_ms_series_reads({items[0], items[1]}, false).to_read, (std::vector<std::string>{"m1", "m2"}));
}

TEST(GraphBatch, ChunksAndVerdicts) {
  struct Chunk {
    std::size_t kinds, ids;
  };
  // The chunk size is 20 divided by the number of kinds, rounded down: 3 kinds give 6 ids, so 18
  // sub-requests. Zero kinds count like one, and from 20 kinds on the size stays at 1, because a
  // chunk of zero ids would never get through the list.
  for (const auto& c : std::vector<Chunk>{{0, 20}, {1, 20}, {2, 10}, {3, 6}, {20, 1}, {21, 1}}) {
    EXPECT_EQ(batch_chunk_size(c.kinds), c.ids) << c.kinds;
  }
  // Ids are percent-encoded as path segments; a raw slash in the calendar id would otherwise split
  // the path. Kind "c" asks within the calendar and "m" in the whole mailbox, which is how an
  // event that left the calendar can still be found.
  EXPECT_EQ(graph_event_probe_path("c", "cal/1", "e+1"), "/me/calendars/cal%2F1/events/e%2B1?$select=id");
  EXPECT_EQ(graph_event_probe_path("m", "cal", "e"), "/me/events/e?$select=id");

  // A reply id is the index into this list followed by the kind, so "1m" answers for "here" in the
  // mailbox. The position in this vector is therefore part of the test: an id inserted in the
  // middle shifts all the verdicts after it.
  const std::vector<std::string> ids = {"gone", "here", "mixed", "refused", "silent"};
  const Json reply = {{"responses", Json::array({{{"id", "0c"}, {"status", 404}},
                                                 {{"id", "0m"}, {"status", 410}},
                                                 {{"id", "1c"}, {"status", 404}},
                                                 {{"id", "1m"}, {"status", 200}},
                                                 {{"id", "2c"}, {"status", 404}},
                                                 {{"id", "2m"}, {"status", 500}},
                                                 {{"id", "3c"}, {"status", 400}},
                                                 {{"id", "+3m"}, {"status", 404}},
                                                 {{"id", "9c"}, {"status", 404}},
                                                 {{"id", 4}, {"status", 404}},
                                                 {{"id", "4x"}, {"status", 429}}})}};
  // Traced by index: 0 has 404 and 410, so it is gone and also refused. 1 has one 200, which
  // outweighs its 404. 2 has a 500, which proves nothing either way. 3 has 400 and 404 ("+3m" is
  // read as index 3): refused, but a 400 is no proof of gone. 4 gets no verdict, as a numeric id,
  // an index past the list and the unknown kind "x" are passed over, and the 429 under "4x" does
  // not count as a rate limit.
  const BatchOutcome out = read_batch_responses(reply, ids, {"c", "m"});
  EXPECT_EQ(out.gone, (std::set<std::string>{"gone"}));
  EXPECT_EQ(out.present, (std::set<std::string>{"here"}));
  EXPECT_EQ(out.refused, (std::set<std::string>{"gone", "refused"}));
  EXPECT_FALSE(out.rate_limited);
  // One sub-request answered 429 under a known kind is enough to flag the whole outcome, even
  // though the batch itself was answered.
  const BatchOutcome limited = read_batch_responses({{"responses", Json::array({{{"id", "0c"}, {"status", 429}}})}},
                                                    ids, {"c"});
  EXPECT_TRUE(limited.rate_limited);
  // A reply whose "responses" is no array yields no verdicts. Reading it as gone would cost
  // entries their rows.
  EXPECT_TRUE(read_batch_responses({{"responses", "no"}}, ids, {"c"}).gone.empty());
}

TEST(HealCounter, NextValues) {
  struct Case {
    std::optional<std::string> current;
    bool full, complete;
    std::optional<std::string> want;
  };
  // The mark is "1" when no repair is due and "tryN" while incomplete pulls are being made good.
  // An incomplete full pull raises N, and the third one ends the repair: try1, try2, then "1". An
  // incomplete pull that was not full starts at try0, so it does not use up one of the three. A
  // count that cannot be read, as in "tryx", "try" or one too large for the number type, is taken
  // as 0 and becomes try1; "try7" is past the limit and ends at once.
  const std::vector<Case> cases = {
      {std::nullopt, true, true, "1"},      {std::nullopt, true, false, "try1"}, {"1", true, true, std::nullopt},
      {"1", false, false, "try0"},          {"1", false, true, std::nullopt},    {"try0", true, false, "try1"},
      {"try1", true, false, "try2"},        {"try2", true, false, "1"},          {"try7", true, false, "1"},
      {"tryx", true, false, "try1"},        {"try+1", true, false, "try2"},      {"try", true, false, "try1"},
      {"try99999999999", true, false, "try1"}, {"try0", true, true, "1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_msmasterfix(c.current, c.full, c.complete), c.want) << c.current.value_or("none");
  }
}

// An occurrence often comes without the texts of its series, so the mapping takes title, notes and
// attendees from the master data. The start, the end, the free/busy state and the organizer flag
// come from the event itself.
TEST(GraphEvents, MappedIntoProviderEvents) {
  MasterDataMap masters;
  masters["m1"] = {"Weekly sync", "agenda", R"(["bob@x"])"};
  const Json occurrence = {{"id", "o1"},
                           {"seriesMasterId", "m1"},
                           {"@odata.etag", "W/\"1\""},
                           {"start", {{"dateTime", "2024-03-31T08:00:00.0000000"}, {"timeZone", "UTC"}}},
                           {"end", {{"dateTime", "2024-03-31T09:00:00.0000000"}, {"timeZone", "UTC"}}},
                           {"showAs", "oof"},
                           {"isOrganizer", false}};
  const ProviderEvent e = map_graph_event(occurrence, "o1", masters);
  EXPECT_EQ(e.title, "Weekly sync");
  EXPECT_EQ(e.notes, "agenda");
  EXPECT_EQ(e.attendee_emails, R"(["bob@x"])");
  EXPECT_EQ(e.start, 1711872000);
  EXPECT_EQ(e.end, 1711875600);
  EXPECT_TRUE(e.away);
  EXPECT_EQ(e.is_organizer, false);
  // The zone and the rule stay unset: the start and end are already instants in UTC, and an
  // occurrence is stored as one single entry, so a rule on it would repeat the series once more.
  EXPECT_EQ(e.tz, std::nullopt);
  EXPECT_EQ(e.rule, std::nullopt);
  // Without master data for m1 the title falls to the default of MsMasterData.
  EXPECT_EQ(map_graph_event(occurrence, "o1", {}).title, "(no title)");
  // An empty subject is still a subject. It must win over the master's title, so the mapping has
  // to tell a missing field from an empty one.
  Json own = occurrence;
  own["subject"] = "";
  own["isAllDay"] = true;
  EXPECT_EQ(map_graph_event(own, "o1", masters).title, "");
  EXPECT_TRUE(map_graph_event(own, "o1", masters).all_day);
}

// ---- against a Graph stand-in ----------------------------------------------------------------

class GraphStandIn {
 public:
  GraphStandIn() {
    // One request per connection, so that no idle kept-alive connection holds up the server when
    // it is stopped.
    server_.set_keep_alive_max_count(1);
    // The port is bound before the thread starts, so origin() gives the real port as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    server_.Get(R"(/v1.0/.*)", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    server_.Post(R"(/v1\.0/\$batch)", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~GraphStandIn() {
    server_.stop();
    // The thread uses the server and, through the handlers, the maps and the mutex. It has to end
    // before the members are destroyed.
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The reply for a path (query included) from now on.
  void on(const std::string& target, int status, Json body) {
    std::lock_guard l(mutex_);
    // Replaces whatever was set for the path, so a test can change an answer between two pulls.
    // The key is sorted the same way as the target built in answer(); without that, a window
    // written start first would never be found.
    replies_[sorted_query(target)] = {{status, std::move(body)}};
  }
  // The path with its query parameters in name order, as the server hands them over.
  static std::string sorted_query(const std::string& target) {
    const auto q = target.find('?');
    if (q == std::string::npos) return target;
    std::vector<std::string> parts;
    std::size_t at = q + 1;
    // The bound includes the end of the text, so a trailing "&" yields an empty last parameter
    // instead of being lost.
    while (at <= target.size()) {
      const auto amp = target.find('&', at);
      parts.push_back(target.substr(at, amp == std::string::npos ? std::string::npos : amp - at));
      if (amp == std::string::npos) break;
      at = amp + 1;
    }
    // Compares names without values, and the sort is stable: parameters of the same name keep
    // their order, as they do in the server's multimap. For example
    // "?startDateTime=a&endDateTime=b" becomes "?endDateTime=b&startDateTime=a".
    std::stable_sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) {
      return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
    });
    std::string out = target.substr(0, q);
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "?" : "&") + parts[i];
    return out;
  }
  std::vector<std::string> seen() {
    // The handlers append on the server's threads, so the list is copied under the lock and the
    // caller gets a snapshot.
    std::lock_guard l(mutex_);
    return seen_;
  }
  std::vector<std::pair<std::string, std::string>> headers_of(const std::string& prefix) {
    std::lock_guard l(mutex_);
    // Gives the headers of the earliest request that matches, and an empty list when none does.
    // Matching by prefix spares the caller the time window in the query.
    for (const auto& [target, h] : headers_) {
      if (target.starts_with(prefix)) return h;
    }
    return {};
  }
  std::string batch_body() {
    std::lock_guard l(mutex_);
    return batch_body_;
  }
  // Runs before the reply to a request of the path (query included), on the server's thread.
  void before(const std::string& target, std::function<void()> fn) {
    std::lock_guard l(mutex_);
    // An empty function turns the hook off again, since answer() tests it before the call.
    before_[sorted_query(target)] = std::move(fn);
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::string target = req.path;
    if (!req.params.empty()) {
      std::string q;
      // The parameters arrive decoded and in name order, so the targets given to on() and before()
      // have to be written unescaped.
      for (const auto& [k, v] : req.params) q += (q.empty() ? "?" : "&") + k + "=" + v;
      target += q;
    }
    // The hook is copied under the lock but run after it is released. The mutex is not recursive,
    // so a hook that called on() or seen() while it was held would deadlock.
    std::function<void()> hook;
    {
      std::lock_guard l(mutex_);
      if (auto it = before_.find(target); it != before_.end()) hook = it->second;
    }
    if (hook) hook();
    std::lock_guard l(mutex_);
    seen_.push_back(target);
    std::vector<std::pair<std::string, std::string>> h;
    for (const auto& [k, v] : req.headers) h.emplace_back(k, v);
    headers_.emplace_back(target, h);
    // Each POST overwrites the body, so batch_body() shows the latest batch.
    if (req.method == "POST") batch_body_ = req.body;
    // Batches are looked up by path alone. For a path nobody set, the lookup creates an empty
    // list, which leads to the 404 below; tests rely on this to play an event or a series that no
    // longer exists.
    auto& list = replies_[req.path == "/v1.0/$batch" ? req.path : target];
    if (list.empty()) {
      res.status = 404;
      res.set_content(R"({"error":{"code":"ErrorItemNotFound"}})", "application/json");
      return;
    }
    const auto reply = list.front();
    // The last reply of a list is kept and served again for each further request. The looping next
    // link and repeated pulls depend on it.
    if (list.size() > 1) list.erase(list.begin());
    res.status = reply.first;
    res.set_content(reply.second.dump(), "application/json");
  }
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::vector<std::pair<int, Json>>> replies_;
  std::map<std::string, std::function<void()>> before_;
  std::vector<std::string> seen_;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> headers_;
  std::string batch_body_;
};

class MsPullTest : public testing::PullWorld {
 protected:
  void SetUp() override {
    PullWorld::SetUp();
    // The origins are copied, changed in one field and put back whole, so the others stay as
    // PullWorld set them.
    auto o = *extcal_services(app->states()).origins;
    o.microsoft_graph = graph.origin();
    extcal_services(app->states()).origins = o;
    put(testing::kWs, "provider", "ms");
    put(testing::kWs, "status", "connected");
    put(testing::kWs, "calendar_id", "cal1");
    put(testing::kWs, "account_email", "ann@contoso.example");
    put_secret(testing::kWs, "access_token", "tok");
    // A time far in the future, so the stored token does not count as expired and is used as it
    // is.
    put(testing::kWs, "expires_at", "99999999999");
    now = clock.now_ms() / 1000;
    window = "startDateTime=" + graph_time_text(now - 7'776'000) + "&endDateTime=" + graph_time_text(now + 31'536'000);
  }
  std::string delta_path() { return "/v1.0/me/calendars/cal1/calendarView/delta?" + window; }
  // The etag is made from the subject, so an event sent again under a new name also carries a new
  // tag. Start and end are the same instant, which is enough where a test checks the start alone.
  static Json single(const std::string& id, const std::string& subject, const std::string& start) {
    return {{"id", id},
            {"type", "singleInstance"},
            {"subject", subject},
            {"@odata.etag", "W/\"" + subject + "\""},
            {"start", {{"dateTime", start}, {"timeZone", "UTC"}}},
            {"end", {{"dateTime", start}, {"timeZone", "UTC"}}}};
  }
  GraphStandIn graph;
  std::int64_t now = 0;
  std::string window;
};

// Goes through a link's normal life: a full read over three pages, an incremental pull from the
// stored link, and a link Graph refuses. The count returned by the first pull covers all three
// pages.
TEST_F(MsPullTest, ThreeDeltaPagesThenTheStoredLinkExactly) {
  const std::string g = graph.origin();
  graph.on(delta_path(), 200,
           {{"value", Json::array({single("e1", "One", "2024-03-10T09:00:00.0000000")})},
            {"@odata.nextLink", g + "/v1.0/next?page=2"}});
  graph.on("/v1.0/next?page=2", 200,
           {{"value", Json::array({single("e2", "Two", "2024-03-11T09:00:00.0000000")})},
            {"@odata.nextLink", g + "/v1.0/next?page=3"}});
  graph.on("/v1.0/next?page=3", 200,
           {{"value", Json::array({single("e3", "Three", "2024-03-12T09:00:00.0000000")})},
            {"@odata.deltaLink", g + "/v1.0/delta?token=abc"}});
  LogCapture log;
  EXPECT_EQ(pulled(), 3u);
  EXPECT_EQ(setting(testing::kWs, "sync_cursor"), g + "/v1.0/delta?token=abc");
  // Both repair marks are settled by this first complete full pull, which lets the next pull go by
  // the stored link instead of reading in full again.
  EXPECT_EQ(setting(testing::kWs, "attfix"), "1");
  EXPECT_EQ(setting(testing::kWs, "msmasterfix"), "1");
  EXPECT_TRUE(setting(testing::kWs, "synced_at"));
  EXPECT_EQ(number("SELECT start_unix FROM calendar_entries WHERE external_id = 'e1'"), 1710061200);
  // The header asks Graph for times in UTC. It belongs together with parse_graph_time, which reads
  // a text without a zone as UTC; a reply in another zone would shift entries by its offset.
  bool prefer = false;
  for (const auto& [k, v] : graph.headers_of("/v1.0/me/calendars/cal1/calendarView/delta")) {
    prefer = prefer || (k == "Prefer" && v == "outlook.timezone=\"UTC\"");
  }
  EXPECT_TRUE(prefer);

  graph.on("/v1.0/delta?token=abc", 200,
           {{"value", Json::array({single("e2", "Two renamed", "2024-03-11T09:00:00.0000000")})},
            {"@odata.deltaLink", g + "/v1.0/delta?token=def"}});
  EXPECT_EQ(pulled(), 1u);
  EXPECT_EQ(graph.seen().back(), "/v1.0/delta?token=abc");  // the stored link, as it was
  EXPECT_EQ(text("SELECT title FROM calendar_entries WHERE external_id = 'e2'"), "Two renamed");
  // What a pull writes must not look like a change made here: the renamed row stays 'synced', and
  // no tombstone appears for e1 and e3, which were merely absent from the second delta.
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE sync_state IS NOT 'synced'"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM extcal_tombstones"), 0);

  // A refused link starts over in full within the same pull.
  graph.on("/v1.0/delta?token=def", 410, {{"error", {{"code", "syncStateNotFound"}}}});
  graph.on(delta_path(), 200, {{"value", Json::array()}, {"@odata.deltaLink", g + "/v1.0/delta?token=ghi"}});
  EXPECT_EQ(pulled(), 0u);
  EXPECT_EQ(setting(testing::kWs, "sync_cursor"), g + "/v1.0/delta?token=ghi");
}

// Covers the three places where a link can lead elsewhere. A next link within a listing fails the
// pull, a stored cursor is dropped in favour of a full read, and a new delta link is not saved
// although its events are applied.
TEST_F(MsPullTest, LinksToAnotherOriginAreNeverFollowed) {
  httplib::Server other;
  other.set_keep_alive_max_count(1);
  const int port = other.bind_to_any_port("127.0.0.1");
  // Written on the other server's thread and read here after the join, so a plain int is enough.
  int hits = 0;
  other.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{}", "application/json");
  });
  std::thread t([&] { other.listen_after_bind(); });
  // A stop before the listener runs is lost and the join below would wait for good.
  while (!other.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  graph.on(delta_path(), 200,
           {{"value", Json::array()}, {"@odata.nextLink", "http://127.0.0.1:" + std::to_string(port) + "/v1.0/x"}});
  auto r = pull();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "graph delta: link refused - not the Microsoft Graph origin");
  // The stored cursor too: it is dropped, and the calendar read from Graph in full.
  const std::string g = graph.origin();
  graph.on(delta_path(), 200,
           {{"value", Json::array({single("e1", "One", "2024-03-10T09:00:00Z")})},
            {"@odata.deltaLink", g + "/v1.0/delta?token=fresh"}});
  put(testing::kWs, "sync_cursor", "http://127.0.0.1:" + std::to_string(port) + "/v1.0/delta");
  // With both marks at "1" no repair forces a full pull, so it is the stored cursor that decides
  // and its refusal is really put to the test.
  put(testing::kWs, "attfix", "1");
  put(testing::kWs, "msmasterfix", "1");
  LogCapture log;
  EXPECT_EQ(pulled(), 1u);
  EXPECT_EQ(setting(testing::kWs, "sync_cursor"), g + "/v1.0/delta?token=fresh");
  EXPECT_TRUE(log.contains("delta link refused - not the Microsoft Graph origin; the link is dropped"));
  // A new delta link that leads elsewhere is never kept; what came is applied.
  graph.on("/v1.0/delta?token=fresh", 200,
           {{"value", Json::array({single("e2", "Two", "2024-03-11T09:00:00Z")})},
            {"@odata.deltaLink", "http://127.0.0.1:" + std::to_string(port) + "/v1.0/delta?token=x"}});
  EXPECT_EQ(pulled(), 1u);
  // The setting is removed rather than left at the old link, so the next pull has no cursor and
  // reads in full.
  EXPECT_FALSE(setting(testing::kWs, "sync_cursor"));
  other.stop();
  t.join();
  EXPECT_EQ(hits, 0);
}

// As after a restart of the program with the providers somewhere else: the saved delta link
// names an origin no longer in use. It gives way to one full read, and the link's state
// tells of a failure until a pull comes through.
class OutlookLinkTest : public testing::PullWorld {
 protected:
  // Starts the fakes again on the same data directory, so the events stay, but on another port.
  // The check on the port matters: on the same one the old link would still be valid and the test
  // would prove nothing.
  void restart_fakes_elsewhere() {
    const int was = fakes->microsoft_port();
    fakes->stop();
    fakes.reset();
    auto again = providers::ProviderFakes::start({.data_dir = fakes_dir.path, .keep_alive_seconds = 1});
    ASSERT_TRUE(again) << again.error().message;
    fakes = std::move(*again);
    ASSERT_NE(fakes->microsoft_port(), was);
    auto o = *extcal_services(app->states()).origins;
    o.microsoft_login = o.microsoft_graph = fmt::format("http://127.0.0.1:{}", fakes->microsoft_port());
    o.google_accounts = o.google_oauth = o.google_api = fmt::format("http://127.0.0.1:{}", fakes->google_port());
    extcal_services(app->states()).origins = o;
  }
  static Json event(const std::string& subject, const std::string& day) {
    return {{"subject", subject},
            {"start", {{"dateTime", day + "T09:00:00"}, {"timeZone", "UTC"}}},
            {"end", {{"dateTime", day + "T10:00:00"}, {"timeZone", "UTC"}}}};
  }
  std::int64_t titled(const std::string& title) {
    return number("SELECT COUNT(*) FROM calendar_entries WHERE title = '" + title + "'");
  }
};

TEST_F(OutlookLinkTest, ASavedDeltaLinkToAnOldOriginGivesWayToOneFullRead) {
  link_ms();
  mput(event("Before the restart", "2024-03-11"));
  EXPECT_EQ(pulled(), 1u);
  const auto link = setting(testing::kWs, "sync_cursor");
  // Makes sure the saved link names the old port before the restart, as the rest of the test rests
  // on that.
  ASSERT_TRUE(link && link->find(fmt::format(":{}/", fakes->microsoft_port())) != std::string::npos) << *link;

  restart_fakes_elsewhere();
  mput(event("After the restart", "2024-03-12"));
  LogCapture log;
  auto r = pull();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(titled("After the restart"), 1);
  // The full read meets this event a second time. A count of exactly one shows that it was matched
  // to its row and not stored twice.
  EXPECT_EQ(titled("Before the restart"), 1);
  EXPECT_TRUE(log.contains("delta link refused - not the Microsoft Graph origin; the link is dropped"));
  const auto fresh = setting(testing::kWs, "sync_cursor");
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->find(fmt::format(":{}/", fakes->microsoft_port())), std::string::npos) << *fresh;
  // From then on the new link is used as it is.
  mput(event("Later", "2024-03-13"));
  EXPECT_EQ(pulled(), 1u);
  EXPECT_EQ(titled("Later"), 1);

  // A pull that fails says so on the link, when and why, instead of the last good pull's
  // time, until one comes through.
  fault({{"route", "GET /v1.0/me/calendars/{cal}/calendarView/delta"}, {"status", 503}, {"times", 1},
         {"json", {{"error", {{"code", "ServiceUnavailable"}}}}}});
  // A cursor of a foreign origin is dropped, which sends the pull to the calendar's delta route,
  // where the fault waits.
  put(testing::kWs, "sync_cursor", std::string("https://graph.example/stale"));
  // Moves the time on by a minute, so the failure's time cannot be mistaken for that of the last
  // good pull.
  clock.advance_ms(60'000);
  ASSERT_FALSE(pull());
  const Json rows = ok("extcal_connections_all", Json::object());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["failedAt"], clock.now_ms() / 1000);
  EXPECT_EQ(rows[0]["failedWhy"], "Outlook was not available (HTTP 503)") << rows[0].dump();
  // The fault was set for one request, so this pull comes through and both failure fields return
  // to null.
  EXPECT_EQ(pulled(), 0u);
  const Json after = ok("extcal_connections_all", Json::object());
  EXPECT_EQ(after[0]["failedAt"], nullptr);
  EXPECT_EQ(after[0]["failedWhy"], nullptr);
}

// Four different statuses all mean that the stored link is of no more use. Each must lead to one
// full read within the same pull, with the log naming the status.
TEST_F(MsPullTest, ALinkThatStopsWorkingIsDroppedAndTheCalendarReadInFullOnce) {
  const std::string g = graph.origin();
  struct Case {
    const char* what;
    int status;
    Json body;
  } cases[] = {
      {"expired", 410, {{"error", {{"code", "syncStateNotFound"}, {"message", "The sync state is gone"}}}}},
      {"lost sync state", 409, {{"error", {{"code", "resyncRequired"}}}}},
      {"unreadable", 400, {{"error", {{"code", "BadRequest"}, {"message", "Invalid $deltatoken"}}}}},
      {"not found", 404, {{"error", {{"code", "ErrorItemNotFound"}}}}},
  };
  // The number keeps links and event ids apart between the rounds, so each full read brings one
  // event not stored before.
  int n = 0;
  for (const auto& c : cases) {
    const std::string old = fmt::format("/v1.0/delta?token=old{}", n), fresh = fmt::format("/v1.0/delta?token=new{}", n);
    put(testing::kWs, "sync_cursor", g + old);
    put(testing::kWs, "attfix", "1");
    put(testing::kWs, "msmasterfix", "1");
    graph.on(old, c.status, c.body);
    graph.on(delta_path(), 200,
             {{"value", Json::array({single(fmt::format("e{}", n), c.what, "2024-03-10T09:00:00Z")})},
              {"@odata.deltaLink", g + fresh}});
    LogCapture log;
    auto r = pull();
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    EXPECT_EQ(*r, 1u) << c.what;
    EXPECT_EQ(setting(testing::kWs, "sync_cursor"), g + fresh) << c.what;
    EXPECT_TRUE(log.contains(fmt::format("delta link gone (HTTP {}); the link is dropped", c.status))) << c.what;
    const auto seen = graph.seen();
    // Searches from the back for the latest request of the old link. In a reverse range std::prev
    // steps towards later requests, so *std::prev(asked) is the request sent right after it. That
    // is why asked must not be rbegin(): the old link would then be the last request, with nothing
    // after it.
    const auto asked = std::find(seen.rbegin(), seen.rend(), old);
    ASSERT_NE(asked, seen.rend()) << c.what;
    ASSERT_NE(asked, seen.rbegin()) << c.what;
    EXPECT_EQ(*std::prev(asked), GraphStandIn::sorted_query(delta_path())) << c.what;
    ++n;
  }

  // Once: when the full read's own next link is gone too, the pull fails, says so on the
  // link, and no stale link is left to be asked again.
  graph.on("/v1.0/delta?token=new3", 410, {{"error", {{"code", "syncStateNotFound"}}}});
  // new3 is the cursor left by the fourth round (n = 3). Its 410 uses up the one restart, so the
  // second 410, on the full read's own page 2, has to end the pull instead of starting over again.
  graph.on(delta_path(), 200, {{"value", Json::array()}, {"@odata.nextLink", g + "/v1.0/next?page=2"}});
  graph.on("/v1.0/next?page=2", 410, {{"error", {{"code", "syncStateNotFound"}}}});
  auto r = pull();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("graph delta HTTP 410: ")) << r.error().message;
  EXPECT_FALSE(setting(testing::kWs, "sync_cursor"));
  EXPECT_TRUE(setting(testing::kWs, "failed_at"));
  EXPECT_EQ(setting(testing::kWs, "failed_why"), "Outlook refused the request (HTTP 410)");
  // The next pull reads in full from the start and, when it comes through, clears the failure.
  graph.on(delta_path(), 200, {{"value", Json::array()}, {"@odata.deltaLink", g + "/v1.0/delta?token=last"}});
  EXPECT_EQ(pulled(), 0u);
  EXPECT_EQ(setting(testing::kWs, "sync_cursor"), g + "/v1.0/delta?token=last");
  EXPECT_FALSE(setting(testing::kWs, "failed_at"));
  EXPECT_FALSE(setting(testing::kWs, "failed_why"));
}

// A 403 is treated as missing permission: besides failing the pull it sets the link to
// needs_reauth, since asking again with the same consent would not help.
TEST_F(MsPullTest, RefusalsAndPermission) {
  graph.on(delta_path(), 403, {{"error", {{"code", "Authorization_RequestDenied"}, {"message", "no"}}}});
  auto r = pull();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("graph delta HTTP 403: ")) << r.error().message;
  EXPECT_EQ(setting(testing::kWs, "status"), "needs_reauth");
}

// A removal in the delta is a claim to be checked, because an event also leaves a calendar's view
// when it moves elsewhere. An entry is deleted once both the calendar and the mailbox say it is
// gone.
TEST_F(MsPullTest, RemovedItemsGoOnlyWhenBothProbesSayGone) {
  const std::string g = graph.origin();
  graph.on(delta_path(), 200,
           {{"value", Json::array({single("gone1", "A", "2024-03-10T09:00:00Z"), single("kept1", "B", "2024-03-10T10:00:00Z")})},
            {"@odata.deltaLink", g + "/v1.0/delta?token=1"}});
  EXPECT_EQ(pulled(), 2u);
  // An override that hangs on the entry, to show that the removal takes it along and leaves no
  // orphan row.
  sql("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) SELECT 'o1', id, 1, 'cancelled'"
      " FROM calendar_entries WHERE external_id = 'gone1'");
  graph.on("/v1.0/delta?token=1", 200,
           {{"value", Json::array({{{"id", "gone1"}, {"@removed", {{"reason", "deleted"}}}},
                                   {{"id", "kept1"}, {"@removed", {{"reason", "deleted"}}}}})},
            {"@odata.deltaLink", g + "/v1.0/delta?token=2"}});
  // Index 0 is gone1 and index 1 is kept1, in the order of the delta. kept1 is missing from the
  // calendar (404) but found in the mailbox (200), so it stays.
  graph.on("/v1.0/$batch", 200,
           {{"responses", Json::array({{{"id", "0c"}, {"status", 404}},
                                       {{"id", "0m"}, {"status", 410}},
                                       {{"id", "1c"}, {"status", 404}},
                                       {{"id", "1m"}, {"status", 200}}})}});
  LogCapture log;
  EXPECT_EQ(pulled(), 1u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE external_id = 'gone1'"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_overrides"), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE external_id = 'kept1'"), 1);
  // One removal unconfirmed: the pull was incomplete, the next one is full.
  EXPECT_EQ(setting(testing::kWs, "msmasterfix"), "try0");
  // Two ids with two kinds each make four sub-requests. Their urls are relative and carry no
  // version, as the batch endpoint expects.
  const Json sent = Json::parse(graph.batch_body());
  EXPECT_EQ(sent["requests"].size(), 4u);
  EXPECT_EQ(sent["requests"][0]["url"], "/me/calendars/cal1/events/gone1?$select=id");

  // A rate-limited probe ends the pull and keeps the cursor.
  graph.on("/v1.0/delta?token=2", 200,
           {{"value", Json::array({{{"id", "kept1"}, {"@removed", {{"reason", "deleted"}}}}})},
            {"@odata.deltaLink", g + "/v1.0/delta?token=3"}});
  // The mark stood at try0, which would make the next pull full and leave token=2 unasked. Setting
  // it back to "1" brings the pull to the removal again.
  put(testing::kWs, "msmasterfix", "1");
  graph.on("/v1.0/$batch", 429, Json::object());
  ASSERT_FALSE(pull());
  // The cursor must not move on: Graph reports a removal once per link, so keeping token=2 is what
  // lets the next pull see it again after the cooldown.
  EXPECT_EQ(setting(testing::kWs, "sync_cursor"), g + "/v1.0/delta?token=2");
  EXPECT_GT(rate_limit_registry().rate_limit_cooldown_left(testing::kWs), 0);
}

// A weekly meeting at 09:00 in London is at 09:00Z on 24 March and at 08:00Z on 31 March, when
// summer time began. Storing the occurrences Graph worked out, one entry each, keeps both right
// without computing a rule here.
TEST_F(MsPullTest, ALondonSeriesAcrossTheClockChange) {
  const std::string g = graph.origin();
  graph.on(delta_path(), 200,
           {{"value", Json::array({{{"id", "m1"}, {"type", "seriesMaster"}, {"subject", "Weekly"}, {"attendees", Json::array()}}})},
            {"@odata.deltaLink", g + "/v1.0/delta?token=1"}});
  Json o1 = single("m1_1", "Weekly", "2024-03-24T09:00:00.0000000");
  Json o2 = single("m1_2", "Weekly", "2024-03-31T08:00:00.0000000");
  for (Json* o : {&o1, &o2}) {
    // Without a subject of its own the occurrence has to take the title from the master, which the
    // check on 'Weekly' relies on.
    o->erase("subject");
    (*o)["type"] = "occurrence";
    (*o)["seriesMasterId"] = "m1";
  }
  graph.on("/v1.0/me/calendars/cal1/events/m1/instances?" + window, 200, {{"value", Json::array({o1, o2})}});
  // Two, not three: the master lends its data but gets no entry of its own, which would show the
  // first meeting twice.
  EXPECT_EQ(pulled(), 2u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries"), 2);
  EXPECT_EQ(number("SELECT start_unix FROM calendar_entries WHERE external_id = 'm1_1'"), 1711270800);  // 09:00Z
  EXPECT_EQ(number("SELECT start_unix FROM calendar_entries WHERE external_id = 'm1_2'"), 1711872000);  // 08:00Z
  EXPECT_EQ(text("SELECT prov_series FROM calendar_entries WHERE external_id = 'm1_2'"), "m1");
  EXPECT_EQ(text("SELECT title FROM calendar_entries WHERE external_id = 'm1_2'"), "Weekly");
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE recurrence_rule IS NOT NULL"), 0);
}

// The steps before the apply need the whole listing: here a series' occurrence comes on the
// first page and its master, with the data the occurrence lacks, only on the second.
TEST_F(MsPullTest, AMasterOnALaterPageThanItsOccurrenceStillLendsItsData) {
  const std::string g = graph.origin();
  // An older pull stored the master itself; its row is settled once the occurrences are in.
  sql("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id,"
      " start_unix, end_unix) VALUES ('old-master', 'local', '" + std::string(testing::kWs) +
      "', 'event', 'Weekly sync', 'ms', 'm1', 1710061200, 1710064800)");
  auto occurrence = [](const std::string& id, const std::string& start) {
    Json o = single(id, "", start);
    o.erase("subject");
    o["type"] = "occurrence";
    o["seriesMasterId"] = "m1";
    return o;
  };
  // o1 is delivered twice, in the delta and again among the series' instances, and must still end
  // up as one entry.
  const Json o1 = occurrence("m1_1", "2024-03-10T09:00:00.0000000"), o2 = occurrence("m1_2", "2024-03-17T09:00:00.0000000");
  graph.on(delta_path(), 200, {{"value", Json::array({o1})}, {"@odata.nextLink", g + "/v1.0/next?page=2"}});
  graph.on("/v1.0/next?page=2", 200,
           {{"value", Json::array({{{"id", "m1"},
                                    {"type", "seriesMaster"},
                                    {"subject", "Weekly sync"},
                                    {"bodyPreview", "Agenda"},
                                    {"attendees", Json::array({{{"emailAddress", {{"address", "Bob@Example.com"}}}}})}}})},
            {"@odata.deltaLink", g + "/v1.0/delta?token=1"}});
  graph.on("/v1.0/me/calendars/cal1/events/m1/instances?" + window, 200, {{"value", Json::array({o1, o2})}});
  LogCapture log;
  EXPECT_EQ(pulled(), 3u);  // two occurrences stored, the old master row settled
  for (const char* id : {"m1_1", "m1_2"}) {
    const std::string where = std::string(" FROM calendar_entries WHERE external_id = '") + id + "'";
    EXPECT_EQ(text("SELECT title" + where), "Weekly sync") << id;
    EXPECT_EQ(text("SELECT notes" + where), "Agenda") << id;
    // The addresses are lowercased and stored as the text of a JSON array.
    EXPECT_EQ(text("SELECT attendee_emails" + where), R"(["bob@example.com"])") << id;
    EXPECT_EQ(text("SELECT prov_series" + where), "m1") << id;
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries WHERE external_id = 'm1'"), 0);
  // The master came with the delta, attendees included, so no request of its own may be spent on
  // it.
  for (const auto& target : graph.seen()) EXPECT_FALSE(target.starts_with("/v1.0/me/events/")) << "fetched " << target;
  EXPECT_EQ(setting(testing::kWs, "sync_cursor"), g + "/v1.0/delta?token=1");
  // Pages are parked in this table while the listing is still running and have to be cleared once
  // the pull is through.
  EXPECT_EQ(number("SELECT COUNT(*) FROM extcal_pull_pages"), 0);
}

// A pull that fails on its second page, or whose link changes while it pages, stores
// nothing and keeps its cursor; no page is left behind.
TEST_F(MsPullTest, APullCutShortPartWayWritesNothing) {
  const std::string g = graph.origin();
  struct Case {
    const char* name;
    bool relink;  // the link moves to another calendar while page 2 is asked for
  };
  for (const Case c : {Case{"page 2 refused", false}, Case{"link changed", true}}) {
    // The second round's hook moves the link to cal2, so each round sets the calendar itself and
    // depends on no other.
    put(testing::kWs, "calendar_id", "cal1");
    graph.on(delta_path(), 200,
             {{"value", Json::array({single("e1", "One", "2024-03-10T09:00:00.0000000")})},
              {"@odata.nextLink", g + "/v1.0/next?page=2"}});
    if (c.relink) {
      graph.on("/v1.0/next?page=2", 200,
               {{"value", Json::array({single("e2", "Two", "2024-03-11T09:00:00.0000000")})},
                {"@odata.deltaLink", g + "/v1.0/delta?token=1"}});
      // The hook changes the link while the pull waits for page 2, so the pull can notice it only
      // by looking at the link again before it writes.
      graph.before("/v1.0/next?page=2", [this] { put(testing::kWs, "calendar_id", "cal2"); });
    } else {
      graph.on("/v1.0/next?page=2", 500, {{"error", {{"code", "ErrorInternalServerError"}}}});
    }
    LogCapture log;
    auto r = pull();
    if (c.relink) {
      // A changed link is no failure: the pull succeeds with a count of zero, because its events
      // belong to a calendar that is no longer linked.
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      EXPECT_EQ(*r, 0u) << c.name;
      EXPECT_EQ(log.count("extcal: ms pull " + std::string(testing::kWs) + " discarded - the link changed during the round"), 1)
          << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_TRUE(r.error().message.starts_with("graph delta HTTP 500: ")) << r.error().message;
    }
    EXPECT_EQ(number("SELECT COUNT(*) FROM calendar_entries"), 0) << c.name;
    EXPECT_FALSE(setting(testing::kWs, "sync_cursor")) << c.name;
    // The repair mark must stay unset as well. Set by a pull that stored nothing, it would call a
    // repair done that never ran.
    EXPECT_FALSE(setting(testing::kWs, "attfix")) << c.name;
    EXPECT_EQ(number("SELECT COUNT(*) FROM extcal_pull_pages"), 0) << c.name;
    graph.before("/v1.0/next?page=2", {});
  }
}

TEST_F(MsPullTest, ALoopingNextLinkEndsAfterAThousandPages) {
  const std::string g = graph.origin();
  graph.on(delta_path(), 200, {{"value", Json::array()}, {"@odata.nextLink", g + "/v1.0/loop"}});
  graph.on("/v1.0/loop", 200, {{"value", Json::array()}, {"@odata.nextLink", g + "/v1.0/loop"}});
  auto r = pull();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "graph delta: more than 1000 pages");
  // The first page and 999 rounds of the loop make 1000 requests; the limit strikes before another
  // one is sent.
  EXPECT_EQ(graph.seen().size(), 1000u);
  // The mark of a running round has to be released on failure too, or it would stay set for this
  // workspace.
  EXPECT_FALSE(extcal_round_running(testing::kWs));
}

TEST_F(MsPullTest, ASeriesMadeHereThatIsGoneDoesNotHoldThePullBack) {
  const std::string g = graph.origin();
  put(testing::kWs, "msseries", R"(["m1","m2"])");
  sql("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id,"
      " external_origin, recurrence_rule, notes) VALUES ('mine', 'local', '" + std::string(testing::kWs) +
      "', 'event', 'Ours', 'ms', 'm1', 'local', 'FREQ=WEEKLY', 'keep')");
  graph.on(delta_path(), 200, {{"value", Json::array()}, {"@odata.deltaLink", g + "/v1.0/delta?token=1"}});
  LogCapture log;
  EXPECT_EQ(pulled(), 0u);
  bool gone = false;
  for (const auto& l : log.lines()) gone = gone || l.find("a series made from an entry here is gone in Outlook") != std::string::npos;
  EXPECT_TRUE(gone);
  // A series that is gone counts as dealt with, not as a failed read. The pull is therefore
  // complete, and the list is cleared; otherwise the same 404 would force full pulls again and
  // again.
  EXPECT_EQ(setting(testing::kWs, "msmasterfix"), "1");
  EXPECT_FALSE(setting(testing::kWs, "msseries"));
}

// The delta itself always succeeds, but the series' instances answer 500, so no pull here is
// complete. The test follows the mark to show that the repeated full pulls come to an end.
TEST_F(MsPullTest, IncompletePullsHealThroughFullOnes) {
  const std::string g = graph.origin();
  graph.on(delta_path(), 200,
           {{"value", Json::array({{{"id", "m1"}, {"type", "seriesMaster"}, {"subject", "S"}, {"attendees", Json::array()}}})},
            {"@odata.deltaLink", g + "/v1.0/delta?token=1"}});
  // The incremental answer names the master without any occurrence, so the series has to be read
  // there too and fails again. The link leads to itself, so the number of pulls does not matter.
  graph.on("/v1.0/delta?token=1", 200,
           {{"value", Json::array({{{"id", "m1"}, {"type", "seriesMaster"}, {"subject", "S"}, {"attendees", Json::array()}}})},
            {"@odata.deltaLink", g + "/v1.0/delta?token=1"}});
  graph.on("/v1.0/me/calendars/cal1/events/m1/instances?" + window, 500, {{"error", "down"}});
  LogCapture log;
  std::vector<std::string> marks;
  // Round by round: no mark and a full pull give try1, the second full pull try2, and the third
  // gives up with "1". That lets the fourth go by the stored link; it is incomplete as well, and
  // as it was not full the count starts anew at try0.
  for (int i = 0; i < 4; ++i) {
    pulled();
    marks.push_back(setting(testing::kWs, "msmasterfix").value_or("none"));
  }
  // The first full pull that fails starts the count; after three more the heal gives up.
  EXPECT_EQ(marks, (std::vector<std::string>{"try1", "try2", "1", "try0"}));
  bool stopped = false;
  for (const auto& l : log.lines()) stopped = stopped || l.find("stopped after 3 incomplete full pulls") != std::string::npos;
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace zv::extcal
