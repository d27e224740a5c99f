#include "app/diagnostics.h"

#include <source_location>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/clock.h"

namespace zv::app {
namespace {

TEST(RecentEventsTest, KeepsTheNewestEightOldestFirstWithWholeSecondAges) {
  ManualClock clock;
  Diagnostics d(clock);
  EXPECT_EQ(d.recent_events_summary(), "");
  for (int i = 1; i <= 9; ++i) {
    d.note_recent_event(fmt::format("event {}", i));
    clock.advance_ms(1000);
  }
  clock.advance_ms(1999);  // the last event is now 2999 ms old
  EXPECT_EQ(d.recent_events_summary(),
            "event 2 (9s ago) | event 3 (8s ago) | event 4 (7s ago) | event 5 (6s ago) | event 6 (5s ago) | "
            "event 7 (4s ago) | event 8 (3s ago) | event 9 (2s ago)");
}

TEST(DbLockHolderTest, RecordsWhereAndWhoUntilCleared) {
  ManualClock clock;
  Diagnostics d(clock);
  auto none = d.try_read_db_lock_holder();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  const auto here = std::source_location::current();
  std::thread([&] {
    set_current_thread_name("sync worker");
    d.note_db_lock_holder(here);
  }).join();
  auto held = d.try_read_db_lock_holder();
  ASSERT_TRUE(held && *held);
  EXPECT_EQ(**held, (DbLockHolder{here.file_name(), here.line(), "sync worker", clock.now_ms()}));

  std::thread([&] { d.note_db_lock_holder(); }).join();
  held = d.try_read_db_lock_holder();
  ASSERT_TRUE(held && *held);
  EXPECT_EQ((*held)->thread_name, "unnamed thread");

  d.clear_db_lock_holder();
  none = d.try_read_db_lock_holder();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(DbLockHolderTest, ScopedHolderFeedsTheProcessWideRecord) {
  {
    ScopedDbLockHolder mark;
    auto held = try_read_db_lock_holder();
    ASSERT_TRUE(held && *held);
    EXPECT_EQ((*held)->file, std::source_location::current().file_name());
  }
  auto none = try_read_db_lock_holder();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace zv::app
