/*
 * Checks origin parsing and zoom steps as pure functions through case tables, then the stored
 * factors against an in-memory account database. Each ZoomStoreTest test opens its own database,
 * so no rows carry over. The last test moves that database into a DbState, where get_url_zoom
 * finds it; the fixture's db must not be used after that.
 */
#include "store/zoom.h"

#include <gtest/gtest.h>

#include "store/account_db.h"

namespace zv::store {
namespace {

TEST(ZoomOriginTest, OnlyLowerCaseHttpSchemesWithAnAuthority) {
  struct Case {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://Example.COM:8443/a/b?q=1#frag", "https://Example.COM:8443"},
      {"http://host?x=1", "http://host"},
      {"http://host#top", "http://host"},
      {"https://user:pw@host:81", "https://user:pw@host:81"},
      {"HTTPS://example.com/", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://", std::nullopt},
      {"file:///home/a.html", std::nullopt},
      {"zorvane://newtab", std::nullopt},
      {"about:blank", std::nullopt},
      {"example.com/https://x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;
}

// 1.04 snaps to 1.0 before stepping, so "in" gives 1.1. Factors outside the range snap to an end
// first: 9.0 becomes 3.0 and stays there, 0.01 becomes 0.25 and steps up to 0.33.
TEST(ZoomStepTest, StepsFromTheNearestStep) {
  struct Case {
    double current;
    const char* action;
    double expected;
  } cases[] = {
      {1.0, "in", 1.1},   {1.0, "out", 0.9},  {1.04, "in", 1.1},     {2.25, "in", 2.5},
      {2.25, "out", 1.75}, {3.0, "in", 3.0},  {2.5, "in", 3.0},      {0.25, "out", 0.25},
      {0.33, "out", 0.25}, {1.7, "reset", 1.0}, {1.0, "sideways", 0.9}, {1.0, "", 0.9},
      {9.0, "in", 3.0},   {0.01, "in", 0.33},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(next_zoom_factor(c.current, c.action), c.expected) << c.current << " " << c.action;
}

class ZoomStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { db = open_memory_account_db().value(); }
  std::int64_t rows() { return db.query_value<std::int64_t>("SELECT COUNT(*) FROM zoom_levels").value().value_or(0); }
  Db db;
};

TEST_F(ZoomStoreTest, SaveReadAndForget) {
  EXPECT_EQ(read_zoom_level(db, "w1", "https://a.com"), 1.0);
  save_zoom_level(db, "w1", "https://a.com", 1.25);
  // Saving the same key again takes the ON CONFLICT branch, so the count stays at 1.
  save_zoom_level(db, "w1", "https://a.com", 1.25);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(read_zoom_level(db, "w1", "https://a.com"), 1.25);
  EXPECT_EQ(db.query_value<std::string>("SELECT user_id FROM zoom_levels").value(), "local");

  save_zoom_level(db, "w2", "https://a.com", 0.5);
  EXPECT_EQ(read_zoom_level(db, "w1", "https://a.com"), 1.25);
  EXPECT_EQ(read_zoom_level(db, "w2", "https://a.com"), 0.5);

  // 0.0005 away from 1.0 counts as the default, so w1's row goes; the one still counted is w2's.
  save_zoom_level(db, "w1", "https://a.com", 1.0005);
  EXPECT_EQ(read_zoom_level(db, "w1", "https://a.com"), 1.0);
  EXPECT_EQ(rows(), 1);
  save_zoom_level(db, "w2", "https://a.com", 1.0);
  EXPECT_EQ(rows(), 0);

  // Without the table both statements fail: the save drops its error and the read falls back to
  // 1.0.
  ASSERT_TRUE(db.exec("DROP TABLE zoom_levels"));
  save_zoom_level(db, "w1", "https://a.com", 2.0);  // ignored, no crash
  EXPECT_EQ(read_zoom_level(db, "w1", "https://a.com"), 1.0);
}

TEST_F(ZoomStoreTest, UrlZoomReadsTheOriginOfTheAddress) {
  save_zoom_level(db, "w1", "https://a.com:8443", 1.5);
  DbState state(std::move(db));
  struct Case {
    const char* workspace;
    const char* url;
    double expected;
  } cases[] = {
      {"w1", "https://a.com:8443/some/page?x#y", 1.5},
      {"w1", "https://a.com/", 1.0},
      {"w2", "https://a.com:8443/", 1.0},
      {"w1", "file:///a.com:8443", 1.0},
  };
  for (const auto& c : cases) EXPECT_EQ(get_url_zoom(state, c.workspace, c.url).value(), c.expected) << c.url;

  // Poisoned last, because get_url_zoom can return no factor from here on.
  state.lock("test: poison").value().poison();
  EXPECT_EQ(get_url_zoom(state, "w1", "https://a.com:8443").error().message,
            "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace zv::store
