/*
 * Runs the download row functions against a fresh in-memory database for each test, then checks
 * progress_due on its own with a table of cases. The row tests write through the public functions
 * and read the stored columns back directly, so they check what the SQL left behind.
 */
#include "browsing/downloads.h"

#include <gtest/gtest.h>

#include "store/account_db.h"

namespace zv::browsing {
namespace {

class DownloadRowsTest : public ::testing::Test {
 protected:
  void SetUp() override { db = store::open_memory_account_db().value(); }
  // The cast to text lets integer and string columns share one helper, so numbers are compared as
  // strings such as "1234". It looks only at row 'd1', which is why the tests insert under that
  // id.
  std::string col(const char* name) {
    return db.query_value<std::string>(std::string("SELECT CAST(") + name + " AS TEXT) FROM downloads WHERE id = 'd1'")
        .value()
        .value_or("<none>");
  }
  store::Db db;
};

TEST_F(DownloadRowsTest, RowLifecycleKeepsFinalStateAndOnlyRaisesTheTotal) {
  ASSERT_TRUE(insert_download(db, "d1", "w1", "https://a.test/r.pdf", "r.pdf", "/dl/r.pdf", -1, 1234).has_value());
  EXPECT_EQ(col("user_id"), "local");
  EXPECT_EQ(col("state"), "in_progress");
  EXPECT_EQ(col("total_bytes"), "-1");
  EXPECT_EQ(col("started_at"), "1234");
  EXPECT_EQ(col("received_bytes"), "0");

  // The starting total of -1 gives way to the first real one, 10 << 20 or 10485760.
  ASSERT_TRUE(record_download_progress(db, "d1", 600000, 10 << 20).has_value());
  EXPECT_EQ(col("total_bytes"), std::to_string(10 << 20));
  ASSERT_TRUE(record_download_progress(db, "d1", 700000, 5).has_value());  // a smaller total never lowers it
  EXPECT_EQ(col("total_bytes"), std::to_string(10 << 20));
  EXPECT_EQ(col("received_bytes"), "700000");

  ASSERT_TRUE(finish_download(db, "d1", "completed", 10 << 20, "/dl/r (2).pdf").has_value());
  ASSERT_TRUE(record_download_progress(db, "d1", 1, 1).has_value());  // late progress: nothing
  EXPECT_EQ(col("state"), "completed");
  EXPECT_EQ(col("received_bytes"), std::to_string(10 << 20));
  EXPECT_EQ(col("path"), "/dl/r (2).pdf");

  // A final report overwrites any state: an interrupted download later completed is completed.
  ASSERT_TRUE(finish_download(db, "d1", "interrupted", 5, "/dl/x").has_value());
  ASSERT_TRUE(finish_download(db, "d1", "completed", 9, "/dl/y").has_value());
  EXPECT_EQ(col("state"), "completed");
}

TEST_F(DownloadRowsTest, ClockBeforeTheEpochStoresZero) {
  // The time passed in is -5, the only negative clock value in these tests.
  ASSERT_TRUE(insert_download(db, "d1", "w1", "u", "f", "p", 0, -5).has_value());
  EXPECT_EQ(col("started_at"), "0");
}

TEST(DownloadThrottleTest, WritesEvery512KiBAndAtTheTotal) {
  // The pairs sit on either side of each limit: 524287 bytes is one short of a step and 524288 is
  // exactly one. In {900, 1000, 1000} only 100 bytes are new, yet the write is due because the
  // total is reached. Totals of 0 and -1 can never count as reached.
  struct Case {
    std::int64_t last, received, total;
    bool due;
  } cases[] = {
      {0, 300 * 1024, 10 << 20, false}, {0, 600 * 1024, 10 << 20, true}, {0, 524287, -1, false},
      {0, 524288, -1, true},            {0, 100, 100, true},             {0, 100, 0, false},
      {900, 1000, 1000, true},          {0, 5, -1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_due(c.last, c.received, c.total), c.due) << c.received;
}

}  // namespace
}  // namespace zv::browsing
