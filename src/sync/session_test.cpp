#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/test_support.h"
#include "platform/headless/headless_shell.h"
#include "sync/account_test_support.h"
#include "sync/converters.h"
#include "sync/loop.h"

namespace zv::sync {
namespace {

using testing::AccountWorld;

// ---- the stored session ------------------------------------------------------------------------

TEST(StoredSession, RowsFileAndCache) {
  register_sync_schema_steps();
  auto db = store::open_memory_account_db();
  ASSERT_TRUE(db);
  EXPECT_FALSE(restore_session(*db));
  ASSERT_TRUE(store_session_rows(*db, {"tok", "acc", "a@b.test"}));
  auto s = restore_session(*db);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->token, "tok");
  // Without "account_email" there is no session.
  ASSERT_TRUE(db->execute("DELETE FROM sync_state WHERE key = 'account_email'"));
  EXPECT_FALSE(restore_session(*db));
  ASSERT_TRUE(store_session_rows(*db, {"tok", "acc", ""}));
  clear_saved_session(*db);
  for (const char* k : {"session_token", "account_id", "account_email"}) EXPECT_FALSE(sync_state_get(*db, k)) << k;
  // A NULL value reads as absent.
  ASSERT_TRUE(db->execute("INSERT INTO sync_state(key, value) VALUES('n', NULL)"));
  EXPECT_FALSE(sync_state_get(*db, "n"));

  zv::testing::TempDir dir;
  EXPECT_EQ(read_last_account(dir.path), "");
  zv::testing::write_file(dir.path / kLastAccountFile, "  abc-123\n");
  EXPECT_EQ(read_last_account(dir.path), "abc-123");
  write_last_account(dir.path, "def");
  EXPECT_EQ(zv::testing::read_file(dir.path / kLastAccountFile), "def");
  remove_last_account(dir.path);
  remove_last_account(dir.path);  // a missing file is fine
  EXPECT_EQ(read_last_account(dir.path), "");

  MembershipCache cache;
  EXPECT_FALSE(cache.ready());
  EXPECT_FALSE(cache.role("w1"));
  cache.replace({{"w1", "admin"}, {"w2", "member"}});
  EXPECT_TRUE(cache.ready());
  EXPECT_EQ(cache.role("w1"), "admin");
  EXPECT_FALSE(cache.role("w3"));
  cache.clear();
  EXPECT_FALSE(cache.ready());
}

TEST(SyncSessionReaders, PoisonedLockReadsAsNobody) {
  SyncSession s;
  EXPECT_FALSE(current_session_token(s));
  {
    auto l = s.slot.lock();
    **l = ServerSession{"t", "a", "e"};
  }
  EXPECT_EQ(current_session_token(s), "t");
  EXPECT_EQ(current_account_id(s), "a");
  auto snap = session_snapshot(s);
  ASSERT_TRUE(snap && *snap);
  EXPECT_EQ((*snap)->email, "e");
  s.slot.lock()->poison();
  EXPECT_FALSE(current_session_token(s));
  EXPECT_FALSE(current_account_id(s));
  auto poisoned = session_snapshot(s);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().message, "poisoned lock: another task failed inside");
}

// ---- converters -----------------------------------------------------------------------------------

TEST(Converters, ColumnValuesAsJson) {
  auto db = store::Db::open_memory();
  ASSERT_TRUE(db);
  struct Case {
    const char* sql;
    std::string expected;  // the JSON text; floats keep their type
    bool is_float = false;
  } cases[] = {
      {"SELECT NULL", "null"},
      {"SELECT -1", "-1"},
      {"SELECT -9223372036854775808", "-9223372036854775808"},
      {"SELECT 9223372036854775807", "9223372036854775807"},
      {"SELECT 2.5", "2.5", true},
      {"SELECT 3.0", "3.0", true},
      {"SELECT 1e999", "null"},
      {"SELECT -1e999", "null"},
      {"SELECT ''", "\"\""},
      {"SELECT CAST(x'FF' AS TEXT)", "\"\xEF\xBF\xBD\""},
      {"SELECT CAST(x'E28241' AS TEXT)", "\"\xEF\xBF\xBD" "A\""},
      {"SELECT CAST(x'C3A9' AS TEXT)", "\"\xC3\xA9\""},
      {"SELECT x'0102'", "null"},
      {"SELECT x''", "null"},
  };
  for (const auto& c : cases) {
    auto st = db->prepare(c.sql);
    ASSERT_TRUE(st) << c.sql;
    ASSERT_TRUE(*st->step());
    const Json v = sqlite_value_to_json(st->raw(), 0);
    EXPECT_EQ(v.dump(), c.expected) << c.sql;
    if (c.is_float) {
      EXPECT_TRUE(v.is_number_float()) << c.sql;
    }
  }
  EXPECT_EQ(utf8_replace_invalid("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate: three
  EXPECT_EQ(utf8_replace_invalid("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

// ---- the sync thread ---------------------------------------------------------------------------------

TEST(SyncLoop, StartsOnceRunsTheBodyAndStopsWhenAsked) {
  commands::testing::TestApp app;
  zv::testing::LogCapture log;
  set_sync_loop_body({});
  ASSERT_TRUE(spawn_sync_loop_thread(app));
  EXPECT_TRUE(log.contains("sync: no sync round is built in"));
  std::atomic<int> runs{0};
  set_sync_loop_body([&](commands::AppHandle&, std::stop_token stop) {
    ++runs;
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(spawn_sync_loop_thread(app));
  ASSERT_TRUE(spawn_sync_loop_thread(app));  // once per run
  stop_sync_loop_thread();
  EXPECT_EQ(runs.load(), 1);
  stop_sync_loop_thread();
  set_sync_loop_body({});
}

}  // namespace
}  // namespace zv::sync
