// The strict reader of pull replies.
#include <gtest/gtest.h>

#include "sync/wire.h"

namespace zv::sync {
namespace {

// Three replies go through read_pull_resp in turn: the smallest object, a full object that mixes
// the ways a change may be written, and a reply given as a bare array.
TEST(PullReadTest, AcceptedReplies) {
  auto r = read_pull_resp(R"({"changes":[],"cursor":0,"hasMore":false})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->changes.empty());
  EXPECT_FALSE(r->server_max_seq);

  // Keys may come in any order, unknown ones such as "extra" and "stamp" are passed over, and an
  // explicit null serverMaxSeq reads like an absent one. A change is either an object or an array
  // holding collection, id, deleted, payload and, optionally, updatedAt.
  r = read_pull_resp(R"( {"serverMaxSeq":null,"extra":{"a":[1,{"b":2}]},"hasMore":true,"cursor":-5,
      "changes":[{"collection":"contacts","id":"c1","deleted":false,"updatedAt":1700000000001,"stamp":"x",
                  "payload":{"id":"c1","n":[1,2,{"deep":true}],"big":18446744073709551615,"r":1.5,"s":"t"}},
                 ["contacts","c2",true,null],
                 ["tabs","t",false,{"id":"t"},null],
                 {"collection":"x","id":"y","deleted":true,"payload":7,"updatedAt":null}]} )");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->cursor, -5);
  EXPECT_TRUE(r->has_more);
  EXPECT_FALSE(r->server_max_seq);
  ASSERT_EQ(r->changes.size(), 4u);
  const auto& c = r->changes[0];
  EXPECT_EQ(c.collection, "contacts");
  EXPECT_EQ(c.id, "c1");
  EXPECT_FALSE(c.deleted);
  EXPECT_EQ(c.updated_at, 1700000000001);
  // The payload is carried as it came: its "big" is 2^64 - 1, which a signed 64-bit cursor could
  // not hold.
  EXPECT_EQ(c.payload, Json::parse(R"({"id":"c1","n":[1,2,{"deep":true}],"big":18446744073709551615,"r":1.5,"s":"t"})"));
  EXPECT_EQ(r->changes[1].collection, "contacts");
  EXPECT_TRUE(r->changes[1].deleted);
  EXPECT_TRUE(r->changes[1].payload.is_null());
  EXPECT_FALSE(r->changes[1].updated_at);
  EXPECT_EQ(r->changes[2].payload, Json::parse(R"({"id":"t"})"));
  // Nothing ties the payload to an object or to the deleted flag: a deletion carrying a bare 7 is
  // read too.
  EXPECT_EQ(r->changes[3].payload, 7);
  EXPECT_FALSE(r->changes[3].updated_at);

  // By position: changes, cursor, hasMore, serverMaxSeq, so 12 is the cursor and 40 the server's
  // highest.
  r = read_pull_resp(R"([[], 12, false, 40])");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->cursor, 12);
  EXPECT_EQ(r->server_max_seq, 40);
}

TEST(PullReadTest, RefusedReplies) {
  struct Case {
    const char* body;
    // Matched as a substring of the error. An empty one is found in every message, so those cases
    // check the refusal alone.
    const char* says;
  };
  // Whole values written as 12.0 or 1e3 are still refused as a cursor, and 9223372036854775808 is
  // one above the largest signed 64-bit number.
  const Case cases[] = {
      {R"({"changes":[],"cursor":12.0,"hasMore":false})", "floating point"},
      {R"({"changes":[],"cursor":1e3,"hasMore":false})", "floating point"},
      {R"({"changes":[],"cursor":"12","hasMore":false})", "string"},
      {R"({"changes":[],"cursor":9223372036854775808,"hasMore":false})", "i64"},
      {R"({"changes":[],"cursor":1})", "missing field `hasMore`"},
      {R"({"changes":[],"cursor":1,"hasMore":null})", "expected a boolean"},
      {R"({"changes":[],"cursor":1,"cursor":2,"hasMore":false})", "duplicate field `cursor`"},
      {R"({"changes":[],"cursor":1,"hasMore":false} x)", ""},
      {R"({"changes":{},"cursor":1,"hasMore":false})", "expected a sequence"},
      {R"({"changes":[{"collection":"a","id":"b","deleted":false}],"cursor":1,"hasMore":false})", "missing field `payload`"},
      {R"({"changes":[{"collection":"a","id":"b","id":"c","deleted":false,"payload":null}],"cursor":1,"hasMore":false})",
       "duplicate field `id`"},
      {R"({"changes":[{"collection":1,"id":"b","deleted":false,"payload":null}],"cursor":1,"hasMore":false})",
       "expected a string"},
      {R"({"changes":[{"collection":"a","id":"b","deleted":false,"payload":null,"updatedAt":1.5}],"cursor":1,"hasMore":false})",
       "floating point"},
      {R"({"changes":[["a","b",false]],"cursor":1,"hasMore":false})", "invalid length 3"},
      {R"({"changes":[["a","b",false,null,1,2]],"cursor":1,"hasMore":false})", "invalid length 6"},
      {R"({"changes":[5],"cursor":1,"hasMore":false})", "expected struct PullChange"},
      {R"([[],1])", "invalid length 2"},
      {R"([[],1,false,null,5])", "invalid length 5"},
      {R"(7)", "expected struct PullResp"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = read_pull_resp(c.body);
    // Ends the whole test at the first body wrongly accepted, since there is no error to read
    // below.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find(c.says), std::string::npos) << r.error().message;
  }
  // Nesting: 256 levels are read, one more refuses the whole body.
  auto nested = [](int levels) {
    // The reply object, the changes array and the change object take three levels, so 256 levels
    // means 253 arrays in the payload. Brackets stay balanced, leaving depth as the sole reason to
    // refuse.
    return R"({"changes":[{"collection":"a","id":"b","deleted":false,"payload":)" + std::string(levels - 3, '[') +
           std::string(levels - 3, ']') + R"(}],"cursor":1,"hasMore":false})";
  };
  EXPECT_TRUE(read_pull_resp(nested(256)));
  auto deep = read_pull_resp(nested(257));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message.find("nested deeper than 256"), std::string::npos);
}

}  // namespace
}  // namespace zv::sync
