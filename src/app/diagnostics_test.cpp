#include "app/diagnostics.h"

#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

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

// The full name is kept for our own reports; the system's thread list, which the store's
// database lock record reads, gets what fits in its 15 bytes.
TEST(ThreadNameTest, FullNameKeptAndSystemNameCutToFifteenBytes) {
  struct Case {
    std::string name;
    std::string system_name;
  };
  const std::vector<Case> cases = {
      {"sync worker", "sync worker"},
      {"fifteen-bytes-x", "fifteen-bytes-x"},
      {"workspace importer 2", "workspace impor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string kept;
    std::string system;
    std::thread([&] {
      set_current_thread_name(c.name);
      kept = current_thread_name();
      char buf[16] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      system = buf;
    }).join();
    EXPECT_EQ(kept, c.name);
    EXPECT_EQ(system, c.system_name);
  }
}

TEST(ThreadNameTest, ThreadThatNeverNamedItselfIsUnnamed) {
  std::string kept;
  std::thread([&] { kept = current_thread_name(); }).join();
  EXPECT_EQ(kept, "unnamed thread");
}

}  // namespace
}  // namespace zv::app
