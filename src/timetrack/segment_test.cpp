#include "timetrack/segment.h"

#include <gtest/gtest.h>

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
  odd["duration_seconds"] = 1.5;
  odd["closed"] = 0;
  odd["note"] = 3;
  odd["account"] = nullptr;
  odd["extra"] = "ignored";
  auto t = parse_pulled_segment(odd);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->duration_seconds, 0);
  EXPECT_TRUE(t->closed);
  EXPECT_FALSE(t->note);
  EXPECT_FALSE(t->account);
  odd["duration_seconds"] = -30;
  EXPECT_EQ(parse_pulled_segment(odd)->duration_seconds, -30);
}

}  // namespace
}  // namespace zv::timetrack
