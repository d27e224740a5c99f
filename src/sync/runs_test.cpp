/*
 * Checks with real threads that runs of one account are kept apart, that queued callers share a
 * run, and that a failed run does not block the next. The first test holds a pull open behind a
 * gate, so the order in which the pushes queue is fixed before any of them can run.
 */
#include "sync/runs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace zv::sync {
namespace {

// Waits for a condition another thread makes true; the deadline only stops a broken build.
template <typename F>
bool eventually(F f) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!f()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(AccountRunsTest, RunsOfOneAccountNeverOverlapAndQueuedCallersShareTheNextRun) {
  AccountRuns runs;
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  std::atomic<int> inside{0}, most_inside{0}, push_bodies{0};
  auto enter = [&] {
    // Records the highest number of bodies inside at once; it stays 1 when no two runs overlap.
    most_inside = std::max(most_inside.load(), ++inside);
  };

  Result<int> pulled = 0, pushed_a = 0, pushed_b = 0;
  std::thread pull([&] {
    pulled = runs.run<int>("acc", "pull", [&]() -> Result<int> {
      enter();
      gate.wait();
      --inside;
      return 1;
    });
  });
  // The pull must hold the account before a push starts, or the push would run at once instead of
  // queueing.
  ASSERT_TRUE(eventually([&] { return runs.busy("acc"); }));
  auto push_body = [&]() -> Result<int> {
    enter();
    --inside;
    return 10 * ++push_bodies;
  };
  std::thread a([&] { pushed_a = runs.run<int>("acc", "push", push_body); });
  ASSERT_TRUE(eventually([&] { return runs.waiting("acc") == 1; }));
  std::thread b([&] { pushed_b = runs.run<int>("acc", "push", push_body); });
  // The running pull is no longer counted as waiting, so 2 means that both pushes wait: `b` has
  // joined the run `a` queued before the gate opens.
  ASSERT_TRUE(eventually([&] { return runs.waiting("acc") == 2; }));

  // Another account is not held up.
  EXPECT_EQ(runs.run<int>("other", "push", [] { return Result<int>(7); }).value(), 7);

  open_gate.set_value();
  pull.join();
  a.join();
  b.join();
  EXPECT_EQ(pulled.value(), 1);
  // One body served both callers, so each got 10 * 1; the later call below runs the body a second
  // time and gets 20.
  EXPECT_EQ(push_bodies.load(), 1);
  EXPECT_EQ(pushed_a.value(), 10);
  EXPECT_EQ(pushed_b.value(), 10);
  EXPECT_EQ(most_inside.load(), 1);
  EXPECT_FALSE(runs.busy("acc"));
  EXPECT_EQ(runs.waiting("acc"), 0);
  // A later call runs again.
  EXPECT_EQ(runs.run<int>("acc", "push", push_body).value(), 20);
}

TEST(AccountRunsTest, ARunThatThrowsFreesTheAccount) {
  AccountRuns runs;
  EXPECT_THROW(runs.run<int>("acc", "pull", []() -> Result<int> { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_FALSE(runs.busy("acc"));
  // A returned failure is an ordinary result: its own message reaches the caller, and the account
  // is free afterwards.
  auto failed = runs.run<int>("acc", "pull", [] { return Result<int>(fail("offline")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "offline");
  EXPECT_EQ(runs.run<int>("acc", "pull", [] { return Result<int>(3); }).value(), 3);
}

}  // namespace
}  // namespace zv::sync
