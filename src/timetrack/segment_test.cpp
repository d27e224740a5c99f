#include "timetrack/segment.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include <fmt/format.h>

namespace zv::timetrack {
namespace {

TimeSegment sample() {
  TimeSegment s;
  s.id = "seg-1";
  s.workspace_id = "ws-1";
  s.category_id = "cat-1";
  s.started_at_unix = -5;
  s.duration_seconds = 3600;
  s.closed = false;
  s.close_reason = "";
  s.note = "Pairing";
  s.account = "acc-1";
  return s;
}

TEST(SegmentTest, PayloadCarriesElevenKeysAndReadsBackMarkedSynced) {
  const TimeSegment s = sample();
  const Json p = segment_payload(s);
  EXPECT_EQ(p.size(), 11u);
  EXPECT_FALSE(p.contains("synced"));
  EXPECT_EQ(p["invoice_id"], nullptr);
  EXPECT_EQ(p["project_id"], nullptr);
  EXPECT_EQ(p["close_reason"], "");
  EXPECT_EQ(p["started_at_unix"], -5);
  auto back = parse_pulled_segment(p);
  ASSERT_TRUE(back);
  TimeSegment want = s;
  want.synced = true;
  EXPECT_EQ(*back, want);
  // Through text as it travels, too.
  auto again = parse_pulled_segment(Json::parse(p.dump()));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, want);
}

TEST(SegmentTest, PayloadsThatCannotBeRead) {
  const Json good = segment_payload(sample());
  auto with = [&](const char* key, const Json& v) {
    Json p = good;
    p[key] = v;
    return p;
  };
  auto without = [&](const char* key) {
    Json p = good;
    p.erase(key);
    return p;
  };
  const std::pair<const char*, Json> cases[] = {
      {"null", nullptr},
      {"array", Json::array({1, 2})},
      {"string", "seg"},
      {"id a number", with("id", 7)},
      {"no workspace", without("workspace_id")},
      {"category null", with("category_id", nullptr)},
      {"start with a point", Json::parse(R"({"id":"a","workspace_id":"w","category_id":"c","started_at_unix":12.0})")},
      {"start with an exponent", Json::parse(R"({"id":"a","workspace_id":"w","category_id":"c","started_at_unix":1e3})")},
      {"start above 64 bits", Json::parse(R"({"id":"a","workspace_id":"w","category_id":"c","started_at_unix":9223372036854775808})")},
      {"start as text", with("started_at_unix", "12")},
      {"no start", without("started_at_unix")},
  };
  for (const auto& [name, payload] : cases) EXPECT_FALSE(parse_pulled_segment(payload)) << name;
}

TEST(SegmentTest, MembersThatFallBack) {
  const Json minimal = Json::parse(R"({"id":"a","workspace_id":"w","category_id":"c","started_at_unix":9223372036854775807})");
  auto s = parse_pulled_segment(minimal);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->started_at_unix, 9223372036854775807);
  EXPECT_EQ(s->duration_seconds, 0);
  EXPECT_TRUE(s->closed);
  EXPECT_FALSE(s->note);
  EXPECT_TRUE(s->synced);

  Json odd = minimal;
  odd["account"] = nullptr;
  odd["extra"] = "ignored";
  auto t = parse_pulled_segment(odd);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->account);
  odd["duration_seconds"] = -30;
  EXPECT_EQ(parse_pulled_segment(odd)->duration_seconds, -30);
}

// A member given with the wrong kind is no member left out: the record is refused, and says
// which field.
TEST(SegmentTest, AMemberOfTheWrongKindRefusesTheRecord) {
  const Json good = segment_payload(sample());
  const std::pair<const char*, Json> cases[] = {
      {"duration_seconds", 1.5}, {"duration_seconds", "60"}, {"closed", 0},       {"closed", nullptr},
      {"note", 3},               {"account", false},         {"close_reason", Json::array()},
      {"invoice_id", 7},         {"project_id", Json::object()},
  };
  for (const auto& [key, value] : cases) {
    Json p = good;
    p[key] = value;
    auto read = parse_pulled_segment(p);
    ASSERT_FALSE(read) << key << " " << value.dump();
    EXPECT_NE(read.error().message.find(fmt::format("`{}`", key)), std::string::npos) << read.error().message;
  }
}

// The time table: an entry from another computer, recorded or typed by hand, by how far
// its end lies after this computer's clock and how long it lasts. Within the minute of clock
// difference it is written; a recorded one up to a day ahead is held until the clock passes
// its end (one typed by hand is written at once, however far ahead: it was typed for that
// day); one further ahead, longer than seven days, ending before it starts or past any clock
// is set aside. A running one has no end yet.
TEST(SegmentTest, TheTimeTableOfAnEntryFromElsewhere) {
  constexpr std::int64_t now = 1'767'000'000;
  constexpr std::int64_t day = 86'400;
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  enum Fate { written, held, aside };
  struct Case {
    const char* name;
    std::int64_t start, seconds;
    Fate recorded, typed;
    bool closed = true;
  };
  const Case cases[] = {
      {"ended an hour ago", now - 7200, 3600, written, written},
      {"ends now", now - 60, 60, written, written},
      {"ends 30 s ahead", now - 60, 90, written, written},
      {"ends 60 s ahead, at the leeway", now - 60, 120, written, written},
      {"ends 61 s ahead, past the leeway", now - 60, 121, held, written},
      {"ends 90 s ahead", now - 60, 150, held, written},
      // A clock is off by five minutes at most: a recorded entry past them never was.
      {"ends 299 s ahead", now - 60, 359, held, written},
      {"ends five minutes ahead", now - 60, 360, held, written},
      {"ends five minutes and a second ahead", now - 60, 361, aside, written},
      {"ends ten minutes ahead", now - 60, 660, aside, written},
      {"ends 23 h ahead", now - 60, 23 * 3600 + 60, aside, written},
      {"ends a day ahead", now + day - 3600, 3600, aside, written},
      {"ends a day and a second ahead", now + day - 3600, 3601, aside, written},
      {"ends 2 days ahead", now + 2 * day - 3600, 3600, aside, written},
      {"ends 95 years ahead", now + 95 * 365 * day, 3600, aside, written},
      {"lasts seven days", now - 7 * day, 7 * day, written, written},
      {"lasts seven days and a second", now - 7 * day - 1, 7 * day + 1, aside, aside},
      {"lasts 9e18 s", now - 60, 9'000'000'000'000'000'000, aside, aside},
      {"an end past 64 bits", max - 10, 3600, aside, aside},
      {"ends before it starts", now - 600, -30, aside, aside},
      {"ends a second before it starts", now - 600, -1, aside, aside},
      {"runs now, started an hour ago", now - 3600, 3600, written, written, false},
  };
  for (const auto& c : cases) {
    for (const bool by_hand : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, by_hand ? "typed by hand" : "recorded"));
      TimeSegment s = sample();
      s.started_at_unix = c.start;
      s.duration_seconds = c.seconds;
      s.closed = c.closed;
      s.close_reason = by_hand ? std::optional<std::string>("manual") : std::optional<std::string>("user");
      const Fate want = by_hand ? c.typed : c.recorded;
      const bool fits = check_pulled_segment_times(s, now).has_value();
      const bool ahead = pulled_segment_ends_ahead(s, now);
      const Fate got = !fits ? aside : ahead ? held : written;
      EXPECT_EQ(got, want);
    }
  }
  // The reasons, as the log tells them.
  TimeSegment s = sample();
  s.closed = true;
  const auto why = [&](std::int64_t start, std::int64_t seconds) {
    s.started_at_unix = start;
    s.duration_seconds = seconds;
    auto r = check_pulled_segment_times(s, now);
    return r ? std::string() : r.error().message;
  };
  EXPECT_EQ(why(now - 600, -30), "it ends before it starts");
  EXPECT_EQ(why(now - 8 * day, 8 * day), "it lasts longer than seven days");
  EXPECT_EQ(why(max - 10, 3600), "its end lies beyond any clock");
  EXPECT_EQ(why(now + 2 * day, 60), "it ends more than a day after this computer's clock");
  EXPECT_EQ(why(now, 23 * 3600), "it ends more than five minutes after this computer's clock");
}

// One person's minutes once: the later of two overlapping entries counts only what lies
// after the earlier one, whoever recorded them; another person's entries trim nothing.
TEST(SegmentTest, OnePersonsOverlappingEntriesCountEachSecondOnce) {
  constexpr std::int64_t h10 = 36'000;  // 10:00 of some day, in seconds
  const auto at = [](std::int64_t minutes) { return h10 + minutes * 60; };
  const auto entry = [](std::string id, std::int64_t start, std::int64_t minutes,
                        std::optional<std::string> account = "me") {
    TimeSegment e;
    e.id = std::move(id);
    e.started_at_unix = start;
    e.duration_seconds = minutes * 60;
    e.account = std::move(account);
    return e;
  };
  const auto typed = [&](std::string id, std::int64_t start, std::int64_t minutes) {
    auto e = entry(std::move(id), start, minutes);
    e.close_reason = "manual";
    return e;
  };
  struct Case {
    const char* name;
    std::vector<TimeSegment> entries;
    std::vector<CountedSpan> counted;  // per entry, in the order given
    std::int64_t total_minutes;
  };
  const std::vector<Case> cases{
      {"partial: 10:38-10:44 and 10:40-10:45",
       {entry("a", at(38), 6), entry("b", at(40), 5)},
       {{at(38), 360}, {at(44), 60}},
       7},
      {"partial, listed later first", {entry("b", at(40), 5), entry("a", at(38), 6)}, {{at(44), 60}, {at(38), 360}}, 7},
      {"nested", {entry("a", at(0), 30), entry("b", at(10), 5)}, {{at(0), 1800}, {at(10), 0}}, 30},
      {"touching", {entry("a", at(0), 10), entry("b", at(10), 10)}, {{at(0), 600}, {at(10), 600}}, 20},
      {"identical: the smaller id keeps it", {entry("b", at(0), 10), entry("a", at(0), 10)}, {{at(0), 0}, {at(0), 600}}, 10},
      {"same start: the longer keeps it", {entry("a", at(0), 5), entry("b", at(0), 10)}, {{at(0), 0}, {at(0), 600}}, 10},
      {"apart", {entry("a", at(0), 5), entry("b", at(30), 5)}, {{at(0), 300}, {at(30), 300}}, 10},
      {"three in a chain",
       {entry("a", at(0), 10), entry("b", at(5), 10), entry("c", at(12), 10)},
       {{at(0), 600}, {at(10), 300}, {at(15), 420}},
       22},
      {"another person's entry is not merged",
       {entry("a", at(38), 6), entry("t", at(40), 5, "teammate")},
       {{at(38), 360}, {at(40), 300}},
       11},
      {"no account is the signed-in person's",
       {entry("a", at(38), 6, std::nullopt), entry("b", at(40), 5)},
       {{at(38), 360}, {at(44), 60}},
       7},
      {"typed by hand: counts whole and trims nothing",
       {entry("a", at(0), 30), typed("b", at(10), 5), entry("c", at(20), 20)},
       {{at(0), 1800}, {at(10), 300}, {at(30), 600}},
       45},
      {"an empty entry counts nothing", {entry("a", at(0), 0), entry("b", at(0), 5)}, {{at(0), 0}, {at(0), 300}}, 5},
  };
  // An entry from another computer never hides one recorded here, whenever it started: it
  // counts only the seconds those leave (and earlier pulled ones), from the first of them.
  {
    struct Pulled {
      const char* name;
      std::vector<TimeSegment> entries;
      std::set<std::string> elsewhere;
      std::vector<CountedSpan> counted;
      std::int64_t total_minutes;
      std::vector<TimeSegment> before = {};
    };
    const Pulled pulled[] = {
        {"starting first, over one recorded here", {entry("p", at(0), 30), entry("a", at(10), 5)}, {"p"},
         {{at(0), 1500}, {at(10), 300}}, 30},
        {"inside one recorded here", {entry("a", at(0), 30), entry("p", at(10), 5)}, {"p"}, {{at(0), 1800}, {at(10), 0}}, 30},
        {"ending within the leeway over the user's minutes", {entry("p", at(-1), 12), entry("a", at(0), 10)}, {"p"},
         {{at(-1), 120}, {at(0), 600}}, 12},
        {"two pulled ones over one recorded here",
         {entry("p1", at(0), 20), entry("p2", at(10), 20), entry("a", at(5), 10)}, {"p1", "p2"},
         {{at(0), 600}, {at(20), 600}, {at(5), 600}}, 30},
        {"another person's pulled entry", {entry("t", at(0), 30, "teammate"), entry("a", at(10), 5)}, {"t"},
         {{at(0), 1800}, {at(10), 300}}, 35},
        {"a pulled one before the list hides nothing recorded here", {entry("a", at(0), 10)}, {"q"}, {{at(0), 600}}, 10,
         {entry("q", at(-10), 20)}},
        {"one recorded here before the list still trims a pulled one", {entry("p", at(0), 10)}, {"p"}, {{at(5), 300}}, 5,
         {entry("b", at(-10), 15)}},
    };
    for (const auto& c : pulled) {
      SCOPED_TRACE(c.name);
      const auto counted = counted_spans(c.entries, std::string("me"), c.before, c.elsewhere);
      EXPECT_EQ(counted, c.counted);
      std::int64_t sum = 0;
      for (const auto& span : counted) sum += span.seconds;
      EXPECT_EQ(sum, c.total_minutes * 60);
    }
  }
  // A span past 64 bits counts the most they hold, never a negative figure.
  {
    auto huge = typed("h", -10, 0);
    huge.duration_seconds = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(counted_spans({huge}, std::string("me")),
              (std::vector<CountedSpan>{{-10, std::numeric_limits<std::int64_t>::max()}}));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto counted = counted_spans(c.entries, std::string("me"));
    EXPECT_EQ(counted, c.counted);
    std::int64_t sum = 0;
    for (const auto& span : counted) sum += span.seconds;
    EXPECT_EQ(sum, c.total_minutes * 60);
  }

  // An entry that started before the listed ones still covers what it ran over.
  const auto after_midnight = counted_spans({entry("b", at(0), 10)}, std::string("me"), {entry("a", at(-20), 30)});
  EXPECT_EQ(after_midnight, (std::vector<CountedSpan>{{at(0), 0}}));
  // ... but only for its own person.
  EXPECT_EQ(counted_spans({entry("b", at(0), 10)}, std::string("me"), {entry("t", at(-20), 30, "teammate")}),
            (std::vector<CountedSpan>{{at(0), 600}}));
}

TEST(SegmentTest, CoveredSecondsCountEachSecondOnceFromTheGivenMoment) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    std::int64_t since;
    std::int64_t covered;
  };
  const std::vector<Case> cases{
      {"none", {}, 0, 0},
      {"partial overlap", {{100, 360}, {220, 300}}, 0, 420},
      {"nested", {{100, 600}, {200, 60}}, 0, 600},
      {"identical", {{100, 60}, {100, 60}}, 0, 60},
      {"touching", {{100, 60}, {160, 60}}, 0, 120},
      {"across the moment", {{50, 100}, {120, 60}}, 100, 80},
      {"wholly before the moment", {{0, 50}}, 100, 0},
      {"a negative length counts nothing", {{100, -50}, {100, 10}}, 0, 10},
      // Entries typed here keep whatever they were given: the total stops at what 64 bits
      // hold rather than wrapping round into a negative figure.
      {"two huge spans", {{-kMax, kMax}, {0, kMax}}, -kMax, kMax},
      {"one span longer than 64 bits reach", {{-10, kMax}}, -10, kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(covered_seconds_since(c.spans, c.since), c.covered);
  }
}

}  // namespace
}  // namespace zv::timetrack
