// The push records as they go out and the push replies as they are read.
#include "sync/wire.h"

#include <gtest/gtest.h>

#include "commands/test_app_handle.h"
#include "core/test_support.h"
#include "sync/push.h"

namespace zv::sync {
namespace {

// The payload goes in as workspace_id, Name, id and must come out as Name, id, workspace_id:
// nested objects are sorted like the outer one, and an upper-case N (0x4E) comes before any
// lower-case letter in byte order.
TEST(WireTest, AChangeIsWrittenWithItsKeysInByteOrder) {
  PushChange c{"stickies", "s1", "W", 1700000000123, false, Json{{"workspace_id", "W"}, {"Name", 1}, {"id", "s1"}}};
  EXPECT_EQ(push_request_body({c}).dump(),
            R"({"changes":[{"collection":"stickies","deleted":false,"id":"s1","payload":{"Name":1,"id":"s1",)"
            R"("workspace_id":"W"},"updatedAt":1700000000123,"workspaceId":"W"}]})");
  // The byte 0xFF cannot occur in UTF-8, so the id goes out with the three bytes EF BF BD (U+FFFD)
  // in its place. An absent workspace id is written as null, not left out, and a time before 1970
  // keeps its sign.
  PushChange gone{"tabs", "bad\xff", std::nullopt, -1000, true, nullptr};
  EXPECT_EQ(push_change_json(gone).dump(),
            "{\"collection\":\"tabs\",\"deleted\":true,\"id\":\"bad\xEF\xBF\xBD\",\"payload\":null,\"updatedAt\":-1000,"
            "\"workspaceId\":null}");
  EXPECT_EQ(push_request_body({}).dump(), R"({"changes":[]})");
}

TEST(WireTest, CollectionCountsInByteOrder) {
  EXPECT_TRUE(format_collection_counts({}).empty());
  // Byte order, not dictionary order: Z (0x5A) sorts before c (0x63), whatever order the counts
  // were given in.
  EXPECT_EQ(format_collection_counts({{"tabs", 20}, {"calendar_entries", 5}, {"Z", 1}}),
            (std::vector<std::string>{"Z 1", "calendar_entries 5", "tabs 20"}));
}

TEST(WireTest, ReplyTextsFallBackToAQuestionMark) {
  EXPECT_EQ(reply_text(Json{{"id", "a"}}, "id"), "a");
  EXPECT_EQ(reply_text(Json{{"id", 5}}, "id"), "?");
  EXPECT_EQ(reply_text(Json{{"id", "a"}}, "reason"), "?");
  EXPECT_EQ(reply_text(Json(5), "id"), "?");
  // The array holds the text "id" as a value, which must not be mistaken for a member of that
  // name.
  EXPECT_EQ(reply_text(Json::array({"id"}), "id"), "?");
}

TEST(WireTest, TimeSegmentRepliesAreGroupedByReasonPerPass) {
  std::vector<std::string> ten;
  Json stale = Json::array();
  for (int i = 0; i < 10; ++i) {
    ten.push_back("t" + std::to_string(i));
    // Each element brings a reason of its own, so the expected items show that members of the
    // stale list are filed under "stale" regardless.
    stale.push_back({{"id", ten.back()}, {"reason", "own reason"}});
  }
  struct Case {
    const char* name;
    Json reply;
    int lines;
    Json items;  // null: no event
  };
  // Brace depth decides the shape of the JSON here. A list made only of pairs that begin with a
  // string becomes an object, so {{"id", "r"}} is one object, while one more pair of braces makes
  // an array holding that object.
  const std::vector<Case> cases = {
      {"neither list", Json{{"accepted", 3}}, 0, nullptr},
      {"not JSON", nullptr, 0, nullptr},
      {"empty lists", Json{{"rejected", Json::array()}, {"stale", Json::array()}}, 0, nullptr},
      {"reasons sorted, ids in reply order",
       Json{{"rejected", {{{"id", "a"}, {"reason", "read_only"}}, {{"id", "b"}, {"reason", "no_access"}},
                          {{"id", "c"}, {"reason", "read_only"}}}}},
       3,
       Json::parse(R"([{"collection":"time_segments","reason":"no_access","count":1,"ids":["b"]},
                       {"collection":"time_segments","reason":"read_only","count":2,"ids":["a","c"]}])")},
      {"ten stale: eight samples, stale whatever the element says", Json{{"stale", stale}}, 10,
       Json::array({Json{{"collection", "time_segments"}, {"reason", "stale"}, {"count", 10},
                         {"ids", std::vector<std::string>(ten.begin(), ten.begin() + 8)}}})},
      {"a rejection called stale and a stale element stay two items",
       Json{{"rejected", {{{"id", "r"}, {"reason", "stale"}}}}, {"stale", {{{"id", "s"}}}}}, 2,
       Json::parse(R"([{"collection":"time_segments","reason":"stale","count":1,"ids":["r"]},
                       {"collection":"time_segments","reason":"stale","count":1,"ids":["s"]}])")},
      {"rejected as an object is skipped, stale still read",
       Json{{"rejected", {{"id", "r"}}}, {"stale", {{{"id", "s"}}}}}, 1,
       Json::parse(R"([{"collection":"time_segments","reason":"stale","count":1,"ids":["s"]}])")},
      {"elements that are not objects", Json{{"rejected", {5, {{"reason", 1}}}}}, 2,
       Json::parse(R"([{"collection":"time_segments","reason":"?","count":2,"ids":["?","?"]}])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app and log for each case keep the events and lines of one reply out of the counts
    // of the next.
    commands::testing::TestApp app;
    zv::testing::LogCapture log;
    handle_push_result(app, c.reply);
    // Lines are counted per element, not per group: three rejections under two reasons give 3
    // lines but 2 items.
    EXPECT_EQ(log.count("sync: time entry "), c.lines);
    auto events = app.events("sync-rejected-telemetry");
    if (c.items.is_null()) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0], (Json{{"items", c.items}}));
    }
  }
  commands::testing::TestApp app;
  zv::testing::LogCapture log;
  // The stale element's own reason, "mine", must not reach the log, while the rejected one is
  // logged with the reason it carries.
  handle_push_result(app, Json{{"stale", {{{"id", "x"}, {"reason", "mine"}}}}, {"rejected", {{{"id", "y"}, {"reason", "no_access"}}}}});
  EXPECT_TRUE(log.contains("sync: time entry x stale by the server - stale"));
  EXPECT_TRUE(log.contains("sync: time entry y rejected by the server - no_access"));
}

}  // namespace
}  // namespace zv::sync
